// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A run that goes well says nothing on stderr: a batch of commands reads
// whatever the program writes there as its own trouble. Run as under cron,
// ssh or a service, with no desktop session's runtime folder, where Qt has
// notes of its own to make.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/support/program_run.h"

namespace fs = std::filesystem;

namespace {

struct QuietCase {
  const char* name;
  const char* args;  // after the program; SOUND, PIANO and PICTURE stand for files of the test's own
  bool display;      // the offscreen platform named; else no display and no platform at all
};
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

std::string replaced(std::string text, const std::string& word, const std::string& by) {
  for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), "'" + by + "'");
  return text;
}

// What the program wrote, without a leak checker's closing statistics of the
// suppressions it used (under AddressSanitizer).
std::string programsOwn(const std::string& err) {
  const size_t end = err.find("-----------------------------------------------------");
  return err.substr(0, end);
}

class QuietStderr : public testing::TestWithParam<QuietCase> {};

TEST_P(QuietStderr, HoldsNothingWhenAllGoesWell) {
  const QuietCase& c = GetParam();
  const std::string sound = testDataPath("a4.wav");
  // One string: `sample` refuses a unison (the tone's default is two strings).
  writeToneFile("A4,beats=0", sound, 3.0);
  const std::string picture = testDataPath("panel.png");
  const std::string piano = testDataPath("piano.json");
  fs::remove(piano);
  std::string args = replaced(replaced(replaced(c.args, "SOUND", sound), "PICTURE", picture), "PIANO", piano);
  const std::string err = testDataPath("stderr.txt");
  const std::string command = std::string("env -u XDG_RUNTIME_DIR ") +
                              (c.display ? "QT_QPA_PLATFORM=offscreen " : "-u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY ") +
                              "'" + TUNING_PROGRAM + "' " + args + " >/dev/null 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << text;
  EXPECT_EQ(programsOwn(text), "");
  if (std::string(c.args).find("PICTURE") != std::string::npos) EXPECT_TRUE(fs::is_regular_file(picture));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuietStderr,
    testing::Values(QuietCase{"analyze", "analyze SOUND", false},
                    QuietCase{"analyzePreciseJson", "analyze --json --precise SOUND", true},
                    QuietCase{"follow", "follow SOUND", false},
                    QuietCase{"beats", "beats --json SOUND", false},
                    QuietCase{"curve", "curve", false},
                    QuietCase{"sample", "sample --piano PIANO SOUND", false},
                    QuietCase{"snapshot", "--input tone:A4 --fast --quit-after 4 --snapshot PICTURE", true},
                    QuietCase{"snapshotBeatMode", "--input tone:A4 --fast --mode beat --quit-after 30 --snapshot PICTURE",
                              true},
                    QuietCase{"snapshotTuneView", "--input tone:A4 --fast --view tune --quit-after 8 --snapshot PICTURE",
                              true},
                    QuietCase{"snapshotPianoView",
                              "--input tone:A4 --fast --view piano --quit-after 8 --snapshot PICTURE", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
