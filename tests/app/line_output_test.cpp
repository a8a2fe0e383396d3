// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Lines from many programs in one pipe: the JSON lines of follow, beats and
// analyze are each written with one write, so 15 runs writing into one pipe
// at once give every line of every run whole (stdio's 4096-byte blocks cut
// lines anywhere, and the pieces of different runs interleave).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/program_run.h"

namespace {

constexpr int kWriters = 15;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));  // an unfinished last line
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The output of `kWriters` runs of `args`, all started at once with their
// standard output on one pipe.
std::string sharedPipeOutput(const std::string& args) {
  const std::string command = "for i in $(seq " + std::to_string(kWriters) + "); do QT_QPA_PLATFORM=offscreen '" +
                              TUNING_PROGRAM + "' " + args + " 2>/dev/null & done; wait";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  pclose(pipe);
  return out;
}

struct SharedPipe {
  const char* name;
  std::string args;  // the command's arguments; SOUND stands for the sound file
  double seconds;    // of the sound
};

void PrintTo(const SharedPipe& c, std::ostream* os) { *os << c.name; }

class LinesInOnePipe : public testing::TestWithParam<SharedPipe> {};

TEST_P(LinesInOnePipe, EveryLineOfEveryRunArrivesWhole) {
  const std::string sound = testDataPath("a4.wav");
  writeToneFile("A4,beats=1.5", sound, GetParam().seconds);
  std::string args = GetParam().args;
  for (size_t at; (at = args.find("SOUND")) != std::string::npos;) args.replace(at, 5, "'" + sound + "'");

  const ProgramRun alone = runProgram(args);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::vector<std::string> one = linesOf(alone.out);
  // Enough output for stdio to have cut it into several blocks.
  ASSERT_GT(alone.out.size(), 2u * 4096u) << "too little output to test";

  const std::vector<std::string> lines = linesOf(sharedPipeOutput(args));
  int broken = 0;
  for (const std::string& line : lines) {
    if (!nlohmann::json::accept(line)) ++broken;
  }
  EXPECT_EQ(broken, 0) << "of " << lines.size() << " lines";
  // Each run's lines, each as often as there were runs.
  std::map<std::string, int> want;
  for (const std::string& line : one) want[line] += kWriters;
  std::map<std::string, int> got;
  for (const std::string& line : lines) ++got[line];
  EXPECT_EQ(lines.size(), one.size() * kWriters);
  EXPECT_TRUE(got == want) << "the lines differ from " << kWriters << " copies of one run's";
  std::printf("[one pipe] %s: %d runs, %zu lines, %d broken\n", GetParam().name, kWriters, lines.size(), broken);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LinesInOnePipe,
    testing::Values(SharedPipe{"follow", "follow --json SOUND", 6.0},
                    SharedPipe{"beats", "beats --json SOUND", 200.0},
                    SharedPipe{"analyze", "analyze --json SOUND SOUND SOUND SOUND SOUND SOUND SOUND SOUND", 2.0}),
    [](const testing::TestParamInfo<SharedPipe>& info) { return std::string(info.param.name); });

}  // namespace
