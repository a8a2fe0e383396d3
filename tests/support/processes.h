// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Programs a test starts beside itself (servers, players, the tuner): found
// on PATH, run in the background in a process group of their own, waited
// for, and what they print.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

inline bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// What `command` prints on stdout.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// Runs `command` through sh in a process group of its own, so that it and
// everything it starts can be ended together.
inline pid_t startInBackground(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Waits for `pid` to end, polling; its exit status, or -1 while it runs on.
inline int waitUpTo(pid_t pid, double seconds) {
  for (int i = 0; i <= static_cast<int>(seconds * 20); ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    if (i < static_cast<int>(seconds * 20)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

