// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch raise's overpull against the rule the help page states, on
// virtual pianos measured at the raise's 22 keys, and the raise's place in
// the piano file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "piano/pitch_raise.h"
#include "synthetic_piano.h"
#include "tests/piano/documented_overpull.h"

namespace fs = std::filesystem;

namespace {

// Plans a pitch raise on made-up pianos and checks the resulting overpull, then checks how the
// raise is stored in the piano file. The planning tests turn a target curve from grandCurve into
// measurements with measuredAt, pass both to planPitchRaise and compare presentCents and
// overpullCents key by key. Keys are indices from 0 (A0) to 87 (C8), and a negative deviation
// means flat, which calls for a positive overpull. The file tests write a piano to a ScratchFile,
// read it back and compare fields, or damage one value in the text first and expect the reader to
// name that field.
TuningCurve grandCurve() {
  Piano piano;
  piano.strings = sampleStrings(kGrandCurve, {3, 10, 20, 27, 30, 39, 48, 55, 63, 70, 78, 84}, 0.0, 1);
  return pianoTargets(piano).curve;
}

// A piano whose every key lies `off(key)` cents from its target, measured
// at the raise's keys.
std::vector<PresentPitch> measuredAt(const TuningCurve& curve, const std::function<double(int)>& off) {
  std::vector<PresentPitch> measured;
  for (const int key : pitchRaiseKeys()) {
    // 1200 cents make an octave, so a deviation becomes a frequency ratio through a power of two:
    // -24 cents gives 2^(-0.02), about 0.9862 of the target.
    const double hz = curve.keys[static_cast<size_t>(key)].partial1Hz * std::exp2(off(key) / 1200.0);
    // Every measurement carries the same time, so no test built on this helper can tell two
    // readings of a key apart by their time.
    measured.push_back({key, hz, 0.05, "2026-12-31T08:00:00Z"});
  }
  return measured;
}

// C1 is index 3 and C8 is 87. Seven octaves of three keys make 21, and C8 alone completes the 22,
// which is why G7 must sit at index 20, right before the last.
TEST(PitchRaise, TheKeysAreCEAndGOfEveryOctaveAndC8) {
  const std::vector<int>& keys = pitchRaiseKeys();
  ASSERT_EQ(keys.size(), 22u);
  EXPECT_EQ(keyName(keys.front()), "C1");
  EXPECT_EQ(keyName(keys[1]), "E1");
  EXPECT_EQ(keyName(keys[2]), "G1");
  EXPECT_EQ(keyName(keys[20]), "G7");
  EXPECT_EQ(keyName(keys.back()), "C8");
}

// The goal: 30 cents flat in the bass rising to 50 in the treble. Between
// measured keys the deficit is the straight line the piano itself follows;
// below C1 it is C1's.
TEST(PitchRaise, APianoThirtyToFiftyCentsFlatGetsTheDocumentedOverpullAtEveryKey) {
  const TuningCurve curve = grandCurve();
  const auto flat = [](int key) { return -(30.0 + 20.0 * key / 87.0); };
  const PitchRaisePlan plan = planPitchRaise(curve, measuredAt(curve, flat), PitchRaiseSettings{});
  EXPECT_EQ(plan.measuredKeys, 22);
  double most = 0.0;
  for (int key = 0; key < kKeyCount; ++key) {
    // The minus turns a flat deviation into an upward pull. The clamp to 3 gives A0, A#0 and B0
    // the deficit of C1, the lowest measured key, while each still uses its own share.
    const double expected = -documentedShare(key) * flat(std::max(key, 3));
    EXPECT_NEAR(plan.overpullCents[static_cast<size_t>(key)], expected, 0.1) << keyName(key);
    most = std::max(most, std::abs(plan.overpullCents[static_cast<size_t>(key)] - expected));
  }
  std::printf("[pitch raise] worst overpull off the rule: %.2e cents; A0 %+.2f c, A4 %+.2f c, C8 %+.2f c\n", most,
              plan.overpullCents[0], plan.overpullCents[kKeyA4], plan.overpullCents[87]);
  // A4 lies between the measured G4 and C5, so its deficit is interpolated: 30 + 20 * 48 / 87 is
  // about 41.03 cents, and a quarter of that is about 10.26.
  EXPECT_NEAR(plan.overpullCents[kKeyA4], 0.25 * (30.0 + 20.0 * 48 / 87.0), 1e-6);
}

// Keys already within 2 cents get nothing, the others their share.
TEST(PitchRaise, KeysWithinTwoCentsOfTheirTargetGetNoOverpull) {
  const TuningCurve curve = grandCurve();
  // Flat bass and treble, the middle tuned lately: -1.5 cents from C3 to C6.
  const auto off = [](int key) { return key >= 27 && key <= 63 ? -1.5 : -24.0; };
  const PitchRaisePlan plan = planPitchRaise(curve, measuredAt(curve, off), PitchRaiseSettings{});
  int zero = 0;
  for (int key = 0; key < kKeyCount; ++key) {
    const size_t k = static_cast<size_t>(key);
    // The expectation starts from the plan's own deviation, not from off(key), because the two
    // differ where the step falls between measured keys. C6 is at -1.5 and E6 at -24, so key 64
    // comes out at -7.125 and does get an overpull.
    const double d = plan.presentCents[k];
    if (std::abs(d) <= 2.0) {
      EXPECT_EQ(plan.overpullCents[k], 0.0) << keyName(key) << " at " << d << " c";
      ++zero;
    } else {
      EXPECT_NEAR(plan.overpullCents[k], -documentedShare(key) * d, 1e-9) << keyName(key);
    }
  }
  // C3 to C6 are indices 27 to 63, which is 37 keys, all interpolated between measurements of
  // -1.5.
  EXPECT_GE(zero, 37);
  EXPECT_EQ(plan.overpullCents[kKeyA4], 0.0);
  // G1 is itself a measured key, 24 cents flat, and takes the bass share of 20 percent: 4.8 cents.
  EXPECT_NEAR(plan.overpullCents[10], 0.2 * 24.0, 1e-9);
}

// A piano less than 2 cents off in every register gets no overpull at all.
class NearPitch : public testing::TestWithParam<std::function<double(int)>> {};

// Zero is compared exactly: inside the dead band the overpull must be dropped altogether, not
// merely be a small share of a small deviation.
TEST_P(NearPitch, GetsNoOverpull) {
  const TuningCurve curve = grandCurve();
  const PitchRaisePlan plan = planPitchRaise(curve, measuredAt(curve, GetParam()), PitchRaiseSettings{});
  for (int key = 0; key < kKeyCount; ++key) EXPECT_EQ(plan.overpullCents[static_cast<size_t>(key)], 0.0) << key;
}

// The constant cases sit just inside the 2 cent band on either side. The alternating one puts E1
// (7) at -1.9 and G1 (10) at +1.9, so interpolation crosses zero between neighbours without
// leaving the band.
INSTANTIATE_TEST_SUITE_P(Pianos, NearPitch,
                         testing::Values([](int) { return 0.0; }, [](int) { return -1.99; },
                                         [](int) { return 1.99; },
                                         [](int key) { return key % 2 == 0 ? 1.9 : -1.9; },
                                         [](int key) { return -1.9 + 3.8 * key / 87.0; }));

// A sharp piano is pulled the other way, by the same shares.
TEST(PitchRaise, ASharpPianoIsTunedBelowItsTargets) {
  // At 12 cents sharp the shares show directly: 25 percent at A4 gives -3.0, 20 percent at A0
  // gives -2.4 and 30 percent at C8 gives -3.6.
  const TuningCurve curve = grandCurve();
  const PitchRaisePlan plan = planPitchRaise(curve, measuredAt(curve, [](int) { return 12.0; }), PitchRaiseSettings{});
  EXPECT_NEAR(plan.overpullCents[kKeyA4], -3.0, 1e-9);
  EXPECT_NEAR(plan.overpullCents[0], -2.4, 1e-9);
  EXPECT_NEAR(plan.overpullCents[87], -3.6, 1e-9);
}

TEST(PitchRaise, SettingsMoveTheSharesAndTheDeadBand) {
  const TuningCurve curve = grandCurve();
  PitchRaiseSettings s;
  // The order is bass, middle, treble. With the upper keys 20 cents flat, 40 percent gives 8 at A4
  // and 50 percent gives 10 at key 80.
  s.shares = {10.0, 40.0, 50.0};
  s.deadBandCents = 5.0;
  const auto off = [](int key) { return key < 40 ? -4.0 : -20.0; };
  const PitchRaisePlan plan = planPitchRaise(curve, measuredAt(curve, off), s);
  EXPECT_EQ(plan.overpullCents[10], 0.0) << "4 cents flat lies inside a dead band of 5";
  EXPECT_NEAR(plan.overpullCents[kKeyA4], 8.0, 1e-9);
  EXPECT_NEAR(plan.overpullCents[80], 10.0, 1e-9);
  // Only some of the keys measured, one of them twice: the later counts.
  std::vector<PresentPitch> few = measuredAt(curve, [](int) { return -10.0; });
  // Leaves C1, E1 and G1, so everything above G1 has no measurement of its own.
  few.resize(3);
  // The copy keeps the time of the first C1, so what makes it the later one is its place in the
  // list. Four entries then count as three measured keys.
  few.push_back(few[0]);
  few.back().partial1Hz *= std::exp2(-10.0 / 1200.0);  // C1 again, now 20 flat
  const PitchRaisePlan some = planPitchRaise(curve, few, PitchRaiseSettings{});
  EXPECT_EQ(some.measuredKeys, 3);
  EXPECT_NEAR(some.presentCents[3], -20.0, 1e-9);
  EXPECT_NEAR(some.presentCents[5], -15.0, 1e-9) << "halfway from C1 to E1";
  EXPECT_NEAR(some.presentCents[87], -10.0, 1e-9) << "G1's above the last measured key";
  EXPECT_TRUE(some.measured[3]);
  EXPECT_FALSE(some.measured[5]);
}

TEST(PitchRaise, NothingMeasuredIsNoRaise) {
  // An empty list is a valid input with a plan of zeros, not an error; only bad settings make the
  // planner throw.
  const PitchRaisePlan plan = planPitchRaise(grandCurve(), {}, PitchRaiseSettings{});
  EXPECT_EQ(plan.measuredKeys, 0);
  for (const double o : plan.overpullCents) EXPECT_EQ(o, 0.0);
}

TEST(PitchRaise, SettingsOutOfRangeAreRefused) {
  PitchRaiseSettings s;
  // The check returns a value when it has a complaint, so an empty result means the settings are
  // accepted.
  EXPECT_FALSE(checkPitchRaiseSettings(s).has_value());
  s.shares.treble = 101.0;
  EXPECT_TRUE(checkPitchRaiseSettings(s).has_value());
  EXPECT_THROW(planPitchRaise(grandCurve(), {}, s), std::invalid_argument);
  // Back to the defaults, so that the negative dead band is the only thing left to refuse.
  s = {};
  s.deadBandCents = -1.0;
  EXPECT_TRUE(checkPitchRaiseSettings(s).has_value());
}

// For a refused text, expected is not looked at and stays empty.
struct SharesCase {
  const char* text;
  bool good;
  OverpullShares expected;
};

class SharesText : public testing::TestWithParam<SharesCase> {};

TEST_P(SharesText, ReadsOrRefuses) {
  // The starting values 1, 2, 3 show what the reader leaves alone. Registers not named keep them,
  // as in "treble=40" giving 1, 2, 40, and "bass=20," must not leave 20 behind although its first
  // part is well formed.
  OverpullShares shares{1.0, 2.0, 3.0};
  const bool read = readOverpullShares(GetParam().text, &shares);
  EXPECT_EQ(read, GetParam().good);
  const OverpullShares expected = GetParam().good ? GetParam().expected : OverpullShares{1.0, 2.0, 3.0};
  EXPECT_EQ(shares, expected) << "untouched when refused";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SharesText,
    testing::Values(SharesCase{"bass=20,middle=25,treble=30", true, {20.0, 25.0, 30.0}},
                    SharesCase{"treble=40", true, {1.0, 2.0, 40.0}},
                    SharesCase{"middle=12.5,bass=0", true, {0.0, 12.5, 3.0}},
                    SharesCase{"", false, {}}, SharesCase{"bass", false, {}}, SharesCase{"bass=", false, {}},
                    SharesCase{"bass=20,", false, {}}, SharesCase{"tenor=20", false, {}},
                    SharesCase{"bass=101", false, {}}, SharesCase{"bass=-1", false, {}},
                    SharesCase{"bass=20%", false, {}}, SharesCase{"bass=nan", false, {}}));

TEST(PitchRaise, SharesTextRoundTrips) {
  OverpullShares back;
  ASSERT_TRUE(readOverpullShares(overpullSharesText({20.0, 25.0, 30.0}), &back));
  EXPECT_EQ(back, (OverpullShares{20.0, 25.0, 30.0}));
}

// However far the piano lies off, a strike is given to the raise's key it
// belongs to.
TEST(PitchRaise, AStrikeIsTakenAsTheNearestKeyOfTheRaise) {
  const TuningCurve curve = grandCurve();
  const std::vector<int>& keys = pitchRaiseKeys();
  for (const int key : keys) {
    // The closest raise keys, E and G, are three semitones or about 300 cents apart, so 140 stays
    // just short of the halfway point at 150 and the strike still has one nearest key.
    for (const double off : {-140.0, -50.0, 0.0, 49.0, 140.0}) {
      const double hz = curve.keys[static_cast<size_t>(key)].partial1Hz * std::exp2(off / 1200.0);
      EXPECT_EQ(nearestKeyOf(curve, keys, hz), key) << keyName(key) << " " << off;
    }
  }
  // A D or an F# lies between the raise's keys: no key of the raise.
  EXPECT_EQ(nearestKeyOf(curve, keys, curve.keys[5 + 12 * 3].partial1Hz), -1);
  // Zero hertz has no place on a logarithmic pitch scale, so it gets the same answer as D4 (41),
  // which lies two semitones from both C4 and E4.
  EXPECT_EQ(nearestKeyOf(curve, keys, 0.0), -1);
}

// ------------------------------------------------------------ piano file

std::string slurp(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Declared first in a test, it removes the file even when an ASSERT returns early. The process id
// keeps parallel test processes apart, but two objects in one process would share the path, so use
// one at a time.
struct ScratchFile {
  fs::path path = fs::temp_directory_path() / ("pitch-raise-" + std::to_string(::getpid()) + ".json");
  ~ScratchFile() { fs::remove(path); }
};

// One reading has an overpull and the other has none, so the tests can tell an absent value from a
// stored one. The refusal cases search for these numbers in the written text, so changing them
// here means changing them there.
Piano raisedPiano() {
  Piano piano;
  piano.name = "raised";
  piano.pitchRaise.settings.shares = {15.0, 22.5, 35.0};
  piano.pitchRaise.settings.deadBandCents = 1.5;
  piano.pitchRaise.measured = {{3, 32.5, 0.04, "2026-12-31T08:00:00Z"}, {87, 4100.25, 0.02, "2026-12-31T08:01:00Z"}};
  TunedReading kept{48, 1, 0.2, 446.0, "2026-12-31T08:10:00Z"};
  kept.overpullCents = 6.25;
  piano.readings = {kept, {50, 1, -0.1, 493.9, "2026-12-31T08:11:00Z"}};
  return piano;
}

TEST(PitchRaiseFile, TheRaiseAndTheOverpullOfAKeptKeyRoundTrip) {
  ScratchFile file;
  // The writer reports failure as a message, and an empty string means success.
  ASSERT_EQ(writePianoFile(file.path, raisedPiano()), "");
  const PianoFileResult back = readPianoFile(file.path);
  ASSERT_TRUE(back.piano) << back.error;
  EXPECT_EQ(back.piano->pitchRaise.settings, raisedPiano().pitchRaise.settings);
  ASSERT_EQ(back.piano->pitchRaise.measured.size(), 2u);
  EXPECT_EQ(back.piano->pitchRaise.measured[1].key, 87);
  EXPECT_EQ(back.piano->pitchRaise.measured[1].partial1Hz, 4100.25);
  EXPECT_EQ(back.piano->pitchRaise.measured[1].uncertaintyCents, 0.02);
  EXPECT_EQ(back.piano->pitchRaise.measured[1].when, "2026-12-31T08:01:00Z");
  ASSERT_EQ(back.piano->readings.size(), 2u);
  EXPECT_EQ(back.piano->readings[0].overpullCents, 6.25);
  // A reading without an overpull must come back without one, not with 0.
  EXPECT_FALSE(back.piano->readings[1].overpullCents.has_value());
  const std::string text = slurp(file.path);
  EXPECT_NE(text.find("\"overpull_cents\": 6.25"), std::string::npos) << text;
  EXPECT_NE(text.find("\"pitch_raise\": {"), std::string::npos) << text;
}

// A piano that never had a raise is written as before.
TEST(PitchRaiseFile, APianoWithoutARaiseWritesNoneOfIt) {
  ScratchFile file;
  Piano piano;
  piano.readings = {{48, 1, 0.2, 440.0, "2026-12-31T08:10:00Z"}};
  ASSERT_EQ(writePianoFile(file.path, piano), "");
  const std::string text = slurp(file.path);
  EXPECT_EQ(text.find("pitch_raise"), std::string::npos) << text;
  // The bare word covers both the per-reading overpull_cents and the overpull_percent group of the
  // settings.
  EXPECT_EQ(text.find("overpull"), std::string::npos) << text;
  const PianoFileResult back = readPianoFile(file.path);
  ASSERT_TRUE(back.piano) << back.error;
  EXPECT_EQ(back.piano->pitchRaise.settings, PitchRaiseSettings{});
}

// One edit to a valid file: the text from is replaced by to, and field is the path the reader must
// report, with list positions counted from 0.
struct RaiseRefusal {
  const char* name;
  const char* from;
  const char* to;
  const char* field;
};

class PitchRaiseFileRefusal : public testing::TestWithParam<RaiseRefusal> {};

TEST_P(PitchRaiseFileRefusal, NamesTheField) {
  ScratchFile file;
  ASSERT_EQ(writePianoFile(file.path, raisedPiano()), "");
  std::string text = slurp(file.path);
  const size_t at = text.find(GetParam().from);
  // Stops the case if the writer's spacing or number format no longer matches, since replace would
  // throw at npos.
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::string(GetParam().from).size(), GetParam().to);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read again.
  std::ofstream(file.path, std::ios::trunc) << text;
  const PianoFileResult r = readPianoFile(file.path);
  EXPECT_FALSE(r.piano.has_value());
  EXPECT_EQ(r.field, GetParam().field) << r.error;
}

// The last argument names each case after its name member, which must therefore be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, PitchRaiseFileRefusal,
    testing::Values(RaiseRefusal{"share", "\"bass\": 15.0", "\"bass\": 150.0", "pitch_raise.overpull_percent.bass"},
                    RaiseRefusal{"deadBand", "\"dead_band_cents\": 1.5", "\"dead_band_cents\": -1",
                                 "pitch_raise.dead_band_cents"},
                    RaiseRefusal{"key", "\"key\": 87", "\"key\": 88", "pitch_raise.measured[1].key"},
                    RaiseRefusal{"time", "\"when\": \"2026-12-31T08:01:00Z\"", "\"when\": \"soon\"",
                                 "pitch_raise.measured[1].when"},
                    RaiseRefusal{"overpull", "\"overpull_cents\": 6.25", "\"overpull_cents\": \"six\"",
                                 "readings[0].overpull_cents"}),
    [](const testing::TestParamInfo<RaiseRefusal>& tp) { return std::string(tp.param.name); });

// A string kept overpulled is placed against where it is meant to settle.
TEST(PitchRaiseFile, AnOverpulledKeptStringCountsWhereItWillSettle) {
  Piano piano;
  StringMeasurement m;
  // Six cents above 440 Hz, about 441.53, matching the overpull set below, so the string should
  // settle at exactly 440.
  m.partial1Hz = 440.0 * std::exp2(6.0 / 1200.0);
  m.B = 4e-4;
  m.partials = {{1, m.partial1Hz, 0.01}, {2, 2.001 * m.partial1Hz, 0.01}};
  TunedReading kept{48, 1, 0.0, m.partial1Hz, "2026-12-31T08:10:00Z", m};
  kept.overpullCents = 6.0;
  piano.readings = {kept};
  // The visit is judged at 09:00, fifty minutes after the string was kept.
  const std::vector<TunedString> tuned = tunedThisVisit(piano, *parseIsoTime("2026-12-31T09:00:00Z"));
  ASSERT_EQ(tuned.size(), 1u);
  EXPECT_NEAR(tuned[0].string.partial1Hz, 440.0, 1e-9);
  // Taking the overpull off scales all partials by one ratio, so the second stays at 2.001 times
  // the first, 880.44 Hz, and B is unchanged.
  EXPECT_NEAR(tuned[0].string.partials[1].frequency, 2.001 * 440.0, 1e-9);
  EXPECT_EQ(tuned[0].string.B, 4e-4);
}

}  // namespace
