// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A real X server of the test's own (Xvfb on a display it picks) and the
// shell helpers that drive it: for tests whose input must come through the
// window system and Qt's own dispatcher, as a user's does. Xvfb and xdotool
// come with scripts/install-deps.sh test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/processes.h"

// Xvfb (1024x768 unless asked for another screen), running from start()
// until the object goes.
class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;
  ~XvfbDisplay() {
    if (server_ > 0) {
      kill(-server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // False with the reason when Xvfb or xdotool is missing or the server did
  // not come up within 10 s.
  bool start(std::string* why, const std::string& screen = "1024x768x24") {
    if (!onPath("Xvfb") || !onPath("xdotool")) {
      *why = "needs Xvfb and xdotool";
      return false;
    }
    dir_ = std::filesystem::temp_directory_path() / ("tuner-xvfb-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // -displayfd: the server picks a free display and writes its number.
    const std::filesystem::path number = dir_ / "display";
    server_ = startInBackground("exec Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp 3>'" + number.string() +
                                "' 2>'" + (dir_ / "xvfb.log").string() + "'");
    for (int i = 0; i < 200 && display_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(number);
      std::string n;
      if (in >> n) display_ = ":" + n;
    }
    if (display_.empty()) *why = "Xvfb did not start";
    return !display_.empty();
  }

  const std::string& display() const { return display_; }
  // Whether the server still runs.
  bool running() const { return server_ > 0 && waitUpTo(server_, 0) == -1; }
  // A folder of the display's own, removed with it; Xvfb's stderr is
  // xvfb.log in it.
  const std::filesystem::path& dir() const { return dir_; }
  // xdotool ARGS on this display; what it prints.
  std::string xdotool(const std::string& args) const {
    return commandOutput("DISPLAY=" + display_ + " xdotool " + args + " 2>/dev/null");
  }

 private:
  std::filesystem::path dir_;
  std::string display_;
  pid_t server_ = -1;
};
