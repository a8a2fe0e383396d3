// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sound card's calibration, end to end: `calibrate` on a simulated
// capture device whose clock runs 100 ppm fast (tone:...,clock=100: its
// frames come 100 ppm faster than the program's clock, each handed over up
// to 2 ms late, and its tone sampled as such a card samples it) measures
// the rate and keeps it; the Tune view and the pitch mode's string reading
// of that device then read the tone where it is, and say so; a recording
// made by such a card is never corrected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "calibration/calibration_store.h"
#include "reading/string_reading.h"
#include "tests/app/tuner_run.h"
#include "tests/support/program_run.h"
#include "views/tune_view.h"

namespace {

// What a card 100 ppm fast does to a reading taken at 44100 Hz.
const double kUncorrectedCents = -1200.0 * std::log2(1.0 + 100e-6);  // -0.173

const char* kFastCard = "tone:A4,b=0,beats=0,clock=100";

void forgetCalibration() { std::filesystem::remove(calibrationFile()); }

struct Readings {
  double tuneCents = 0.0;
  bool tuneValid = false;
  std::string line;
  double stringCents = 0.0;
  bool stringRead = false;
};

// The tone in the Tune view, then in pitch mode.
Readings readTone(const std::string& input) {
  Readings r;
  TunerRun tuner({"--input", input, "--view", "tune"});
  tuner.onPass([&](long long pass) {
    if (pass == 700) {
      const TuneViewState s = TuneViewLastState(panelHandle);
      r.tuneValid = s.reading;
      r.tuneCents = s.cents;
      r.line = s.origin;
      TunerRun::click(PANEL_TUNE);  // back to pitch mode
    }
  });
  tuner.finishAfter(703, [&] {
    StringReading latest;
    r.stringRead = lastStringReading(&latest);
    r.stringCents = latest.cents;
  });
  EXPECT_EQ(tuner.run(), 0);
  return r;
}

TEST(Calibration, ACardHundredPpmFastIsMeasuredWithinTwoPpmAndKept) {
  forgetCalibration();
  const ProgramRun run = runProgram("calibrate --input 'tone:A4,clock=100' --fast --seconds 60");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("capture device \"simulated capture device (clock +100 ppm)\": +"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("stored in "), std::string::npos) << run.out;
  const std::optional<StoredCalibration> kept = loadCalibration();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->device, "simulated capture device (clock +100 ppm)");
  EXPECT_NEAR(kept->ppm, 100.0, 2.0);
  EXPECT_LE(2.0 * kept->uncertaintyPpm, 5.0);
  std::printf("[calibration] simulated card: %+.2f ppm +/- %.2f in 60 s\n", kept->ppm, kept->uncertaintyPpm);
}

TEST(Calibration, ARunTooShortToPinTheRateSaysSoAndKeepsNothing) {
  forgetCalibration();
  const ProgramRun run = runProgram("calibrate --input 'tone:A4,clock=100' --fast --seconds 10");
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_NE(run.out.find("not pinned to 5 ppm in 10 s"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("nothing stored"), std::string::npos) << run.out;
  EXPECT_FALSE(loadCalibration().has_value());
  EXPECT_FALSE(std::filesystem::exists(calibrationFile()));
}

// A file or a tone at the program's own clock has no card to calibrate: a
// command line the program cannot use.
TEST(Calibration, AFileOrAPlainToneHasNoClockToMeasure) {
  const std::string wav = testDataPath("a4.wav");
  writeToneFile("tone:A4", wav, 1.0);
  for (const std::string& input : {wav, std::string("tone:A4")}) {
    const ProgramRun run = runProgram("calibrate --fast --input '" + input + "'");
    EXPECT_EQ(run.status, 2) << input;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("piano-tuning calibrate: --input: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nsee piano-tuning calibrate --help\n"), std::string::npos) << run.err;
  }
}

TEST(Calibration, TheCalibratedCardReadsItsToneWhereItIs) {
  forgetCalibration();
  ASSERT_EQ(runProgram("calibrate --input 'tone:A4,clock=100' --fast").status, 0);
  const Readings r = readTone(kFastCard);
  ASSERT_TRUE(r.tuneValid);
  EXPECT_NEAR(r.tuneCents, 0.0, 0.03);
  EXPECT_EQ(r.line.rfind("calibrated +", 0), 0u) << r.line;
  EXPECT_NE(r.line.find(" ppm  |  Equal temperament"), std::string::npos) << r.line;
  ASSERT_TRUE(r.stringRead);
  EXPECT_NEAR(r.stringCents, 0.0, 0.03) << "the pitch mode's string reading";
  std::printf("[calibration] corrected: Tune view %+.3f c, string reading %+.3f c (uncorrected %+.3f c)\n",
              r.tuneCents, r.stringCents, kUncorrectedCents);
}

TEST(Calibration, WithoutItTheFastCardReadsFlat) {
  forgetCalibration();
  const Readings r = readTone(kFastCard);
  ASSERT_TRUE(r.tuneValid);
  EXPECT_NEAR(r.tuneCents, kUncorrectedCents, 0.03);
  EXPECT_EQ(r.line.find("calibrated"), std::string::npos) << r.line;
  ASSERT_TRUE(r.stringRead);
  EXPECT_NEAR(r.stringCents, kUncorrectedCents, 0.03);
}

// The card's recording, played from its file: a file holds its samples at
// the rate it names, whatever card made it; nothing corrects it.
TEST(Calibration, AFileIsNeverCorrected) {
  forgetCalibration();
  ASSERT_EQ(runProgram("calibrate --input 'tone:A4,clock=100' --fast").status, 0);
  const std::string wav = testDataPath("fast-card.wav");
  writeToneFile(kFastCard, wav, 8.0);
  const Readings r = readTone(wav);
  ASSERT_TRUE(r.tuneValid);
  EXPECT_NEAR(r.tuneCents, kUncorrectedCents, 0.03);
  EXPECT_EQ(r.line.find("calibrated"), std::string::npos) << r.line;
}

}  // namespace
