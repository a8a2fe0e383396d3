// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built program (or the tone generator) as a user would from a
// shell, with the offscreen platform, and keeps its status, stdout and
// stderr. For the tests of the headless subcommands.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
};

// A path in the test data folder that belongs to the running test alone.
inline std::string testDataPath(const std::string& name) {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = std::string(test->test_suite_name()) + "_" + test->name();
  for (char& c : prefix) {
    if (c == '/') c = '_';
  }
  return std::string(TUNING_TEST_DATA_DIR) + "/" + prefix + "_" + name;
}

// `EXECUTABLE ARGS` (ARGS as a shell would split them); with `seconds`,
// ended by timeout(1) after that long (status 124).
inline ProgramRun runExecutable(const std::string& executable, const std::string& args, int seconds = 0) {
  const std::string errPath = testDataPath("stderr.txt");
  const std::string within = seconds > 0 ? "timeout " + std::to_string(seconds) + " " : std::string();
  const std::string command = std::string("QT_QPA_PLATFORM=offscreen ") + within + "'" + executable + "' " + args +
                              " 2>'" + errPath + "'";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, got);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(errPath);
  std::stringstream text;
  text << err.rdbuf();
  run.err = text.str();
  return run;
}

// `piano-tuning ARGS`, within `seconds` when given.
inline ProgramRun runProgram(const std::string& args, int seconds = 0) {
  return runExecutable(TUNING_PROGRAM, args, seconds);
}

// Writes `tone` (as for tone:) to `path` with the tone generator.
inline void writeToneFile(const std::string& tone, const std::string& path, double seconds) {
  const std::string command = std::string("'") + TUNING_TONEGEN + "' '" + tone + "' '" + path +
                              "' --seconds " + std::to_string(seconds) + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}
