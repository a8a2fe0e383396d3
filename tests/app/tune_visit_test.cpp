// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The order of a visit in the Tune view: "o" chooses the technician's
// order, which locks A4; once A4 is kept (with its measurement, into the
// piano file) the lock moves on to A3, and the line at the top names the
// key now and the next.
#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "piano/piano_file.h"
#include "tests/app/tuner_run.h"
#include "tests/live/virtual_piano.h"
#include "tests/support/program_run.h"
#include "views/tune_view.h"

namespace {

// The virtual grand with a dozen strings sampled: A4's target, whatever the
// B, is 440 Hz, where the harmonic test tone's partial 1 lies.
std::string pianoFile() {
  const std::string file = testDataPath("piano.json");
  std::filesystem::remove(file);
  EXPECT_EQ(writePianoFile(file, virtual_piano::sampledGrand()), "");
  return file;
}

TEST(TuneVisit, TheTechniciansOrderMovesTheLockOnOnceAKeyIsKept) {
  const std::string piano = pianoFile();
  TunerRun tuner({"--input", "tone:A4,b=0,beats=0", "--view", "tune", "--piano", piano});
  std::string chosen;
  TuneViewState last;
  tuner.onPass([&](long long pass) {
    if (pass == 3) TuneViewPressKey(panelHandle, Qt::Key_O);
    if (pass == 6) chosen = TuneViewLastState(panelHandle).origin;
  });
  tuner.finishAfter(800, [&] { last = TuneViewLastState(panelHandle); });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(chosen.rfind("Technician's order: now A4, next A3 (o: order)  |  grand: A4 = 440.0 Hz", 0), 0u)
      << chosen;
  EXPECT_EQ(last.keyNumber, 36);
  EXPECT_TRUE(last.locked);
  EXPECT_EQ(last.origin.rfind("Technician's order: now A3, next F3 (o: order)  |  ", 0), 0u) << last.origin;
  ASSERT_EQ(last.tuned.size(), 88u);
  EXPECT_TRUE(last.tuned[48]);
  const PianoFileResult read = readPianoFile(piano);
  ASSERT_TRUE(read.piano) << read.error;
  ASSERT_EQ(read.piano->readings.size(), 1u);
  EXPECT_EQ(read.piano->readings[0].key, 48);
  ASSERT_TRUE(read.piano->readings[0].measured.has_value());
  EXPECT_NEAR(1200.0 * std::log2(read.piano->readings[0].measured->partial1Hz / 440.0), 0.0, 0.05);
}

TEST(TuneVisit, TheOrderKeyGoesRoundFreeTechnicianChromatic) {
  TunerRun tuner({"--input", "tone:A4,b=0,beats=0", "--view", "tune"});
  std::vector<std::string> lines;
  std::vector<int> keys;
  tuner.onPass([&](long long pass) {
    if (pass == 3 || pass == 6 || pass == 9) TuneViewPressKey(panelHandle, Qt::Key_O);
    if (pass == 5 || pass == 8 || pass == 11) {
      lines.push_back(TuneViewLastState(panelHandle).origin.substr(0, 40));
      keys.push_back(TuneViewLastState(panelHandle).keyNumber);
    }
  });
  tuner.finishAfter(12, [] {});
  EXPECT_EQ(tuner.run(), 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Technician's order: now A4, next A3", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Chromatic from A0: now A0, next A#0", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("Equal temperament at A4", 0), 0u) << lines[2] << ": free, the line as before";
  EXPECT_EQ(keys[0], 48);
  EXPECT_EQ(keys[1], 0);
}

}  // namespace
