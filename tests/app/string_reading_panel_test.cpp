// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading beside the note, as a user sees it in pitch mode: the
// real loop, the real panel offscreen, the simulated clock and the test tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "reading/string_reading.h"
#include "tests/app/tuner_run.h"

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tone's partial 1 is its fundamental stretched by sqrt(1 + B), its B
// at A4 being 4e-4: 3 cents + 0.35 cent. 0.05 cent is far above the
// reading's error on the clean tone and far below the stretch.
const double kA4ThreeCentsPartial1 = 3.0 + 600.0 * std::log2(1.0004);

}  // namespace

TEST(StringReadingPanel, ShowsKeyCentsInharmonicityAndA4) {
  TunerRun tuner({"--input", "tone:A4,cents=3"});
  std::string reading, caption, partialCents;
  bool shown = false, captionShown = false, kept = false;
  StringReading latest;
  tuner.finishAfter(1, [&] {
    reading = TunerRun::text(PANEL_STRING_READING);
    caption = TunerRun::text(PANEL_STRING_CAPTION);
    shown = uiControlVisible(panelHandle, PANEL_STRING_READING);
    captionShown = uiControlVisible(panelHandle, PANEL_STRING_CAPTION);
    partialCents = TunerRun::text(PANEL_PARTIAL_CENT_1);
    kept = lastStringReading(&latest);
  });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_TRUE(startsWith(reading, "A4  +3.3")) << reading;  // +3.35 on this tone
  EXPECT_TRUE(contains(reading, " \xC2\xB1 0.0")) << reading;
  EXPECT_TRUE(contains(reading, " c\nB 4.0e-4\non A4 = 440.0 Hz")) << reading;
  EXPECT_TRUE(contains(caption, "A4 = 440 Hz")) << "the partials' cents are on A4 = 440 Hz: " << caption;
  EXPECT_TRUE(shown);
  EXPECT_TRUE(captionShown);
  EXPECT_EQ(partialCents, "3.2") << "the partials' own display unchanged";
  ASSERT_TRUE(kept);
  EXPECT_EQ(latest.key, "A4");
  EXPECT_EQ(latest.keyNumber, 48);
  EXPECT_NEAR(latest.cents, kA4ThreeCentsPartial1, 0.05);
  EXPECT_NEAR(latest.B, 4e-4, 0.2e-4);  // the fit's B on the clean tone, within 5 %
}

// The reading follows the tuner's --a4; the partials' cents stay on 440 Hz.
TEST(StringReadingPanel, ReadsAgainstTheChosenA4) {
  TunerRun tuner({"--input", "tone:A4,cents=3", "--a4", "442"});
  std::string reading, partialCents;
  StringReading latest;
  bool kept = false;
  tuner.finishAfter(1, [&] {
    reading = TunerRun::text(PANEL_STRING_READING);
    partialCents = TunerRun::text(PANEL_PARTIAL_CENT_1);
    kept = lastStringReading(&latest);
  });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_TRUE(startsWith(reading, "A4  -4.5")) << reading;  // 3.35 - 7.85 cents
  EXPECT_TRUE(contains(reading, "on A4 = 442.0 Hz")) << reading;
  EXPECT_EQ(partialCents, "3.2");
  ASSERT_TRUE(kept);
  EXPECT_NEAR(latest.cents, kA4ThreeCentsPartial1 + 1200.0 * std::log2(440.0 / 442.0), 0.05);
  EXPECT_EQ(latest.a4, 442.0);
}

TEST(StringReadingPanel, BeatModeHidesItAndPitchModeBlanksItFirst) {
  TunerRun tuner({"--input", "tone:A4"});
  bool hiddenInBeat = false, shownAgain = false;
  std::string textAgain;
  std::vector<std::string> log;
  tuner.onPass([&](long long pass) {
    if (pass == 1) {
      TunerRun::click(PANEL_MODE);  // to beat mode, after one measurement
    } else if (pass == 3) {
      hiddenInBeat = !uiControlVisible(panelHandle, PANEL_STRING_READING) &&
                     !uiControlVisible(panelHandle, PANEL_STRING_CAPTION);
      uiCallLogClear();
      TunerRun::click(PANEL_MODE);  // back to pitch mode
    }
  });
  tuner.finishAfter(5, [&] {
    log = uiCallLog();
    shownAgain = uiControlVisible(panelHandle, PANEL_STRING_READING) &&
                 uiControlVisible(panelHandle, PANEL_STRING_CAPTION);
    textAgain = TunerRun::text(PANEL_STRING_READING);
  });
  uiCallLogEnable(true);
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_TRUE(hiddenInBeat);
  EXPECT_TRUE(shownAgain);
  EXPECT_TRUE(startsWith(textAgain, "A4  +0.3")) << textAgain;  // the tone's stretch alone
  // Back in pitch mode the reading of the record from before is blanked
  // before the display is shown again.
  const auto at = [&](const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) - log.begin();
  };
  const auto blanked = at("SetCtrlVal " + std::to_string(PANEL_STRING_READING) + " ");
  const auto shown = at("SetCtrlAttribute " + std::to_string(PANEL_STRING_READING) + " " +
                        std::to_string(kAttrVisible) + " 1");
  ASSERT_LT(shown, static_cast<long>(log.size()));
  EXPECT_LT(blanked, shown);
}

// A mode change forgets the latest reading: it read a record that is gone.
TEST(StringReadingPanel, ClearingForgetsTheLatestReading) {
  TunerRun tuner({"--input", "tone:A4"});
  bool keptBefore = false, keptAfter = true;
  std::string text = "unset";
  tuner.finishAfter(1, [&] {
    StringReading r;
    keptBefore = lastStringReading(&r);
    clearStringReading();
    keptAfter = lastStringReading(&r);
    text = TunerRun::text(PANEL_STRING_READING);
  });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_TRUE(keptBefore);
  EXPECT_FALSE(keptAfter);
  EXPECT_EQ(text, "");
}

// A record with no string in it: the display says so and nothing is kept.
TEST(StringReadingPanel, SilentRecordReadsNoString) {
  TunerRun tuner({"--input", "tone:A4"});
  std::string reading;
  bool keptBefore = false, keptAfter = true;
  tuner.finishAfter(1, [&] {
    StringReading r;
    keptBefore = lastStringReading(&r);
    std::fill(std::begin(waveIn), std::end(waveIn), short{0});
    stringReadingCycle();
    reading = TunerRun::text(PANEL_STRING_READING);
    keptAfter = lastStringReading(&r);
  });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_TRUE(keptBefore);
  EXPECT_TRUE(startsWith(reading, "no string")) << reading;
  EXPECT_TRUE(contains(reading, "on A4 = 440.0 Hz")) << reading;
  EXPECT_FALSE(keptAfter);
}
