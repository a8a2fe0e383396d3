// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// "Sample this string" and "Remove" in pitch mode, as a technician uses them:
// the real loop, the real panel offscreen, the simulated clock and the test
// tone; the piano file on disk is what is checked.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <string>

#include "piano/piano_file.h"
#include "platform/uitest.h"
#include "tests/app/tuner_run.h"
#include "tests/support/program_run.h"

namespace {

// The status line's colours: news of what was done, and problems.
constexpr int kDoneColor = 0x205A28;
constexpr int kProblemColor = 0xA00000;

struct StatusLine {
  std::string text;
  int color = 0;  // the colour its text is drawn in
};

// One run of the tuner on `tone` with `--piano file`: after the first
// measurement the user clicks `control` (after `before`, when given), and
// the run ends a pass later.
StatusLine clickAfterAMeasurement(const std::string& tone, const std::string& file, int control,
                                  const std::function<void()>& before = {}) {
  TunerRun tuner({"--input", tone, "--piano", file});
  StatusLine status;
  tuner.onPass([&](long long pass) {
    if (pass != 1) return;
    if (before) before();
    TunerRun::click(control);
  });
  tuner.finishAfter(2, [&] {
    status.text = TunerRun::text(PANEL_STATUS);
    status.color = uiControlTextColor(panelHandle, PANEL_STATUS);
  });
  EXPECT_EQ(tuner.run(), 0);
  return status;
}

// Each test is one run of the tuner: the run-time starts once per process,
// and ctest gives each test its own.
TEST(SampleAction, AddsTheMeasuredStringToThePianoFile) {
  const std::string file = testDataPath("piano.json");
  std::filesystem::remove(file);
  Piano start;
  start.name = "workshop";
  ASSERT_EQ(writePianoFile(file, start), "");

  const StatusLine added = clickAfterAMeasurement("tone:A2,b=0.00013,beats=0", file, PANEL_SAMPLE);
  EXPECT_EQ(added.text, "A2 sampled: B 1.3e-4, 1 string");
  EXPECT_EQ(added.color, kDoneColor) << std::hex << added.color << ": news in the problems' red";
  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano) << read.error;
  ASSERT_EQ(read.piano->strings.size(), 1u);
  EXPECT_EQ(read.piano->strings[0].key, 24);
  EXPECT_NEAR(read.piano->strings[0].B, 0.00013, 0.00013 * 0.05);
  EXPECT_EQ(read.piano->name, "workshop") << "the rest of the file is kept";
}

TEST(SampleAction, RemovesTheMeasuredKeysStringAndKeepsTheOthers) {
  const std::string file = testDataPath("piano.json");
  Piano start;
  for (const int key : {24, 36}) {
    SampledString s;
    s.key = key;
    s.f0 = 440.0 * std::exp2((key - 48) / 12.0);
    s.B = 2e-4;
    s.centsUncertainty = 0.01;
    s.BUncertainty = 1e-6;
    s.when = "2026-12-31T08:00:00Z";
    start.strings.push_back(s);
  }
  ASSERT_EQ(writePianoFile(file, start), "");

  const StatusLine removed = clickAfterAMeasurement("tone:A2,b=0.00013,beats=0", file, PANEL_UNSAMPLE);
  EXPECT_EQ(removed.text, "A2 removed: 1 string");
  EXPECT_EQ(removed.color, kDoneColor) << std::hex << removed.color;
  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano) << read.error;
  ASSERT_EQ(read.piano->strings.size(), 1u);
  EXPECT_EQ(read.piano->strings[0].key, 36);
}

// A piano file named on the command line that does not exist yet is a new
// piano: the first sample creates it, named after the file.
TEST(SampleAction, ANewPianoFileIsCreatedByTheFirstSample) {
  const std::string file = testDataPath("new-grand.json");
  std::filesystem::remove(file);
  const StatusLine added = clickAfterAMeasurement("tone:A2,b=0.00013,beats=0", file, PANEL_SAMPLE);
  EXPECT_NE(added.text.find("A2 sampled"), std::string::npos) << added.text;
  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano) << read.error;
  EXPECT_EQ(read.piano->strings.size(), 1u);
  EXPECT_NE(read.piano->name.find("new-grand"), std::string::npos) << read.piano->name;
}

// The piano file spoilt while the program runs: the sample is refused, in red.
TEST(SampleAction, AFileThatCannotBeReadIsAProblemInRed) {
  const std::string file = testDataPath("piano.json");
  Piano start;
  ASSERT_EQ(writePianoFile(file, start), "");
  const StatusLine refused = clickAfterAMeasurement("tone:A2,b=0.00013,beats=0", file, PANEL_SAMPLE,
                                                    [&] { std::ofstream(file) << "{\"version\": 1, \"a4\": 44"; });
  EXPECT_NE(refused.text.find("Piano file not changed"), std::string::npos) << refused.text;
  EXPECT_EQ(refused.color, kProblemColor) << std::hex << refused.color;
}

// A read-only piano file is opened for the views, and Sample leaves it
// byte for byte, saying so in red.
TEST(SampleAction, AReadOnlyFileIsLeftAsItWasInRed) {
  const std::string file = testDataPath("piano.json");
  std::filesystem::remove(file);
  Piano start;
  start.name = "protected";
  ASSERT_EQ(writePianoFile(file, start), "");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  std::ifstream in(file);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const StatusLine refused = clickAfterAMeasurement("tone:A2,b=0.00013,beats=0", file, PANEL_SAMPLE);
  EXPECT_NE(refused.text.find("Piano file not changed: piano file \"" + file +
                              "\": read-only: left as it is; save under another name"),
            std::string::npos)
      << refused.text;
  EXPECT_EQ(refused.color, kProblemColor) << std::hex << refused.color;
  std::ifstream after(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), before);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
