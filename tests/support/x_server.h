// A real X server (Xvfb) for a test, with a window manager (openbox) when
// asked for, and xdotool to act on it as a user's mouse and keyboard do.
// Each test gets its own display, picked free by the server itself.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace xtest {

inline bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// A shell command in its own process group, so it and its children can be
// ended together.
inline pid_t startInBackground(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for `pid` to end, polling (looking once when `seconds` is 0); the
// exit status, or -1 while it runs on.
inline int waitUpTo(pid_t pid, double seconds) {
  for (int i = 0;; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    if (i >= static_cast<int>(seconds * 20)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { stop(); }

  // Starts the server (files in `dir`) with a screen of `screen` (width x
  // height x depth); "" on success, else what went wrong.
  std::string start(const std::filesystem::path& dir, bool windowManager,
                    const std::string& screen = "1024x768x24") {
    dir_ = dir;
    // -displayfd: the server picks a free display and writes its number.
    const std::filesystem::path number = dir / "display";
    server_ = startInBackground("exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp 3>'" + number.string() +
                                "' 2>'" + (dir / "xvfb.log").string() + "'");
    for (int i = 0; i < 200 && display_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(number);
      std::string n;
      if (in >> n) display_ = ":" + n;
    }
    if (display_.empty()) return "Xvfb did not start";
    if (windowManager) {
      manager_ = startInBackground("DISPLAY=" + display_ + " exec openbox >/dev/null 2>&1");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return "";
  }

  void stop() {
    for (pid_t* pid : {&manager_, &server_}) {
      if (*pid > 0) {
        kill(-*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
  }

  // Whether the server is still there (to explain a failure).
  bool running() const { return server_ > 0 && waitUpTo(server_, 0) == -1; }

  const std::string& display() const { return display_; }
  std::filesystem::path log() const { return dir_ / "xvfb.log"; }

  std::string xdotool(const std::string& args) const {
    return output("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null");
  }

 private:
  std::filesystem::path dir_;
  std::string display_;
  pid_t server_ = -1;
  pid_t manager_ = -1;
};

}  // namespace xtest
