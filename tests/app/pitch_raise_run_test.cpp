// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The window's pitch raise, driven as a technician drives it: p in the Tune
// view, then each key the pass names struck (a test tone on the virtual
// grand's string, the piano 30 cents flat in the bass rising to 50 in the
// treble); after C8 the Tune view tunes with the overpull, says so on its
// top line, and a key held on its raised target is kept with its overpull.
// `curve --raise` then gives every key the overpull the help page's rule
// gives the piano's true deficit.
#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "piano/pitch_raise.h"
#include "platform/wavein_sources.h"
#include "tests/app/tuner_run.h"
#include "tests/live/virtual_piano.h"
#include "tests/piano/documented_overpull.h"
#include "tests/support/program_run.h"
#include "views/strike_pass_view.h"
#include "views/tune_view.h"

namespace {

// How far the piano lies from its targets: 30 cents flat at A0, 50 at C8.
double flatBy(int key) { return -(30.0 + 20.0 * key / 87.0); }

std::string pianoFile() {
  const std::string file = testDataPath("piano.json");
  std::filesystem::remove(file);
  EXPECT_EQ(writePianoFile(file, virtual_piano::sampledGrand()), "");
  return file;
}

// A harmonic tone whose partial 1 lies `off` cents from `key`'s target.
std::string toneOn(const TuningCurve& curve, int key, double off) {
  char text[96];
  std::snprintf(text, sizeof text, "tone:%s,b=0,beats=0,cents=%.4f", keyName(key).c_str(),
                curve.keys[static_cast<size_t>(key)].centsFromEqual + off);
  return text;
}

TEST(PitchRaiseRun, MeasuresTheTwentyTwoKeysThenTunesWithTheOverpull) {
  const std::string piano = pianoFile();
  const TuningCurve curve = pianoTargets(*readPianoFile(piano).piano).curve;
  const std::vector<int>& keys = pitchRaiseKeys();
  TunerRun tuner({"--input", toneOn(curve, keys[0], flatBy(keys[0])), "--view", "tune", "--piano", piano});
  size_t struck = 0;          // keys whose tone has sounded
  long long raisedAt = -1;    // the pass the raise began
  std::string raisedLine;
  bool keptRaised = false;
  std::string switchError;
  tuner.onPass([&](long long pass) {
    if (pass == 3) TuneViewPressKey(panelHandle, Qt::Key_P);
    if (pass < 5) return;
    if (raisedAt < 0 && StrikePassShown(panelHandle)) {
      const StrikePassState s = StrikePassLastState(panelHandle);
      int taken = 0;
      for (const StrikePassKey& k : s.keys) taken += k.taken ? 1 : 0;
      // The key named was taken: on to the next, as the technician does.
      if (taken == static_cast<int>(struck) + 1 && struck + 1 < keys.size()) {
        ++struck;
        if (!waveInSwitchSource(toneOn(curve, keys[struck], flatBy(keys[struck])), &switchError)) return;
      }
      return;
    }
    if (raisedAt < 0 && struck + 1 == keys.size()) {
      raisedAt = pass;
      // A4 struck on its raised target: 25 % of its deficit above it.
      const double overpull = -documentedShare(kKeyA4) * flatBy(kKeyA4);
      waveInSwitchSource(toneOn(curve, kKeyA4, overpull), &switchError);
    }
    if (raisedAt >= 0 && pass == raisedAt + 100) raisedLine = TuneViewLastState(panelHandle).origin;
    if (raisedAt >= 0 && pass > raisedAt + 100) {
      const PianoFileResult read = readPianoFile(piano);
      keptRaised = read.piano && !read.piano->readings.empty();
      if (keptRaised || pass > raisedAt + 3000) TunerRun::click(PANEL_QUIT_BUTTON);
    }
  });
  tuner.finishAfter(40000, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(switchError, "");
  ASSERT_GE(raisedAt, 0) << "the raise began after " << struck + 1 << " keys";
  std::printf("[pitch raise] 22 keys measured in %lld passes\n", raisedAt);
  EXPECT_EQ(raisedLine.rfind("pitch raise: +10.3 c overpull here (p: end it)  |  grand: A4 = 440.0 Hz", 0), 0u)
      << raisedLine;

  const PianoFileResult read = readPianoFile(piano);
  ASSERT_TRUE(read.piano) << read.error;
  ASSERT_EQ(read.piano->pitchRaise.measured.size(), 22u);
  ASSERT_TRUE(keptRaised) << "A4 on its raised target was not kept";
  const TunedReading& kept = read.piano->readings.front();
  EXPECT_EQ(kept.key, kKeyA4);
  ASSERT_TRUE(kept.overpullCents.has_value());
  EXPECT_NEAR(*kept.overpullCents, -documentedShare(kKeyA4) * flatBy(kKeyA4), 0.1);

  // Every key's overpull, from what the pass measured, against the rule on
  // the piano's true deficit.
  const ProgramRun curveRun = runProgram("curve --raise --json --piano '" + piano + "'");
  ASSERT_EQ(curveRun.status, 0) << curveRun.err;
  const nlohmann::json json = nlohmann::json::parse(curveRun.out);
  ASSERT_EQ(json["keys"].size(), 88u);
  double worst = 0.0;
  for (int key = 0; key < kKeyCount; ++key) {
    const double expected = -documentedShare(key) * flatBy(std::clamp(key, 3, 87));
    const double got = json["keys"][static_cast<size_t>(key)]["overpull_cents"].get<double>();
    EXPECT_NEAR(got, expected, 0.1) << keyName(key);
    worst = std::max(worst, std::abs(got - expected));
  }
  std::printf("[pitch raise] measured in the window: worst overpull %.4f cents off the rule\n", worst);
  EXPECT_EQ(json["pitch_raise"]["measured_keys"], 22);
}

}  // namespace
