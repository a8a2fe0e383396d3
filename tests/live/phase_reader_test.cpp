// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live reading against synthetic strings whose every partial is known:
// steady strings at known offsets on several keys and partials, a glide, a
// string in noise, silence, noise alone, and a key far from the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "live/phase_reader.h"
#include "tests/live/tune_signal.h"

namespace {

using tune::PhaseReader;
using tune::Reading;
using tune_test::StringSpec;

constexpr double kRate = 44100.0;

std::vector<Reading> readAll(const std::vector<double>& sound, const tune::Target& target) {
  PhaseReader reader(kRate);
  reader.setTarget(target);
  std::vector<Reading> out;
  // Fed in the beat view's 512-sample blocks, as the live source hands them over.
  for (size_t at = 0; at < sound.size(); at += 512) {
    reader.push(sound.data() + at, std::min<size_t>(512, sound.size() - at), &out);
  }
  return out;
}

tune::Target targetFor(int key, int partial, double B) {
  const double f0 = tune_test::keyFrequency(key);
  return {key, partial, tune_test::partialFrequency(f0, B, partial), f0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

struct SteadyCase {
  const char* name;
  int key;
  int partial;
  double cents;     // the string's offset from its target
  double B;
  double noiseRms;
  double medianTolerance;  // cents
  double spreadTolerance;  // cents, 80 % of readings within it
};

void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

class SteadyString : public testing::TestWithParam<SteadyCase> {};

// After the first 0.5 s of the note the readings sit on the string's offset:
// the median within 0.1 cent and 80 % within 0.2 cent (the top octave,
// whose sound is short, within 0.5 cent), and at least 40 readings a second.
TEST_P(SteadyString, ReadsItsOffset) {
  const SteadyCase& c = GetParam();
  StringSpec s;
  s.f0 = tune_test::keyFrequency(c.key) * std::exp2(c.cents / 1200.0);
  s.B = c.B;
  s.partials = 10;
  s.noiseRms = c.noiseRms;
  s.decaySeconds = c.key >= 75 ? 0.8 : 3.0;
  const double seconds = c.key >= 75 ? 1.5 : 3.0;
  const auto readings = readAll(tune_test::renderString(s, seconds), targetFor(c.key, c.partial, c.B));

  std::vector<double> errors;
  int validAfterHalf = 0;
  for (const Reading& r : readings) {
    if (r.time < 0.5) continue;
    if (!r.valid) continue;
    ++validAfterHalf;
    errors.push_back(std::abs(r.cents - c.cents));
  }
  ASSERT_FALSE(errors.empty());
  EXPECT_GE(validAfterHalf / (seconds - 0.5), 40.0) << "readings per second";
  std::vector<double> signedErr;
  for (const Reading& r : readings) {
    if (r.time >= 0.5 && r.valid) signedErr.push_back(r.cents - c.cents);
  }
  EXPECT_LT(std::abs(median(signedErr)), c.medianTolerance);
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() * 8 / 10], c.spreadTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SteadyString,
    testing::Values(
        SteadyCase{"A0_partial6", 0, 6, -4.0, 2e-4, 0.0, 0.1, 0.2},
        SteadyCase{"A0_partial4", 0, 4, 1.3, 2e-4, 0.0, 0.1, 0.2},
        SteadyCase{"C2_partial2", 15, 2, 0.4, 1e-4, 0.0, 0.1, 0.2},
        SteadyCase{"A2_partial2_sharp", 24, 2, 7.5, 1.5e-4, 0.0, 0.1, 0.2},
        SteadyCase{"A4_partial1", 48, 1, 0.0, 4e-4, 0.0, 0.1, 0.2},
        SteadyCase{"A4_partial1_flat", 48, 1, -2.0, 4e-4, 0.0, 0.1, 0.2},
        SteadyCase{"A4_partial2", 48, 2, 2.0, 4e-4, 0.0, 0.1, 0.2},
        SteadyCase{"A4_in_noise", 48, 1, 0.8, 4e-4, 0.003, 0.1, 0.2},
        SteadyCase{"C6_partial1", 63, 1, -30.0, 1e-3, 0.0, 0.1, 0.2},
        SteadyCase{"A7_partial1", 84, 1, 3.0, 4e-3, 0.0, 0.5, 0.5},
        SteadyCase{"C8_partial1", 87, 1, -1.0, 6e-3, 0.0, 0.5, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// A string whose pitch glides 1 cent a second (a tuning pin turning) is
// followed with a lag of at most 100 ms: the reading trails the truth by no
// more than 0.1 cent.
TEST(PhaseReaderGlide, FollowsOneCentPerSecondWithinATenthOfASecond) {
  StringSpec s;
  s.f0 = tune_test::keyFrequency(48) * std::exp2(-2.0 / 1200.0);
  s.B = 4e-4;
  s.glideCentsPerSecond = 1.0;
  s.decaySeconds = 6.0;
  const auto readings = readAll(tune_test::renderString(s, 4.0), targetFor(48, 1, s.B));
  std::vector<double> lags;
  for (const Reading& r : readings) {
    if (r.time < 0.5 || !r.valid) continue;
    const double truth = -2.0 + 1.0 * r.time;  // cents at the end of the window
    lags.push_back((truth - r.cents) / 1.0);   // seconds behind
  }
  ASSERT_GT(lags.size(), 100u);
  EXPECT_LE(median(lags), 0.1);
  EXPECT_GE(median(lags), 0.0);
}

// In silence nothing is read; noise alone gives no reading either, and a
// key far from the target (a semitone off) gives none rather than a wrong one.
TEST(PhaseReaderClear, SilenceNoiseAndOtherKeysGiveNoReading) {
  const std::vector<double> silence(2 * 44100, 0.0);
  for (const Reading& r : readAll(silence, targetFor(48, 1, 4e-4))) EXPECT_FALSE(r.valid) << r.time;

  StringSpec quiet;
  quiet.level = 0.0;
  quiet.noiseRms = 0.05;
  const auto noise = tune_test::renderString(quiet, 3.0);
  for (const int key : {0, 24, 48, 75}) {
    int valid = 0;
    const auto readings = readAll(noise, targetFor(key, key < 24 ? 4 : 1, 4e-4));
    for (const Reading& r : readings) valid += r.valid;
    EXPECT_EQ(valid, 0) << "key " << key << ", of " << readings.size();
  }

  StringSpec other;
  other.f0 = tune_test::keyFrequency(49);  // A#4 struck, A4 listened for
  other.B = 4e-4;
  int valid = 0;
  for (const Reading& r : readAll(tune_test::renderString(other, 2.0), targetFor(48, 1, 4e-4))) {
    valid += r.valid;
  }
  EXPECT_EQ(valid, 0);
}

// When the note dies away the readings stop: no stale value is carried on.
TEST(PhaseReaderClear, ReadingsStopWhenTheNoteEnds) {
  StringSpec s;
  s.f0 = tune_test::keyFrequency(48);
  s.B = 4e-4;
  s.decaySeconds = 0.15;
  s.noiseRms = 1e-4;
  const auto readings = readAll(tune_test::renderString(s, 3.0), targetFor(48, 1, s.B));
  bool sawValid = false;
  for (const Reading& r : readings) {
    sawValid |= r.valid;
    if (r.time > 2.0) {
      EXPECT_FALSE(r.valid) << r.time;
      EXPECT_EQ(r.frequency, 0.0);
    }
  }
  EXPECT_TRUE(sawValid);
}

// Every partial of one string gives the same cents once its target carries
// the string's stretch.
TEST(PhaseReaderPartials, EveryPartialGivesTheSameCents) {
  StringSpec s;
  s.f0 = tune_test::keyFrequency(36) * std::exp2(3.0 / 1200.0);
  s.B = 3e-4;
  s.partials = 8;
  const auto sound = tune_test::renderString(s, 2.5);
  for (const int partial : {1, 2, 3, 4}) {
    std::vector<double> cents;
    for (const Reading& r : readAll(sound, targetFor(36, partial, s.B))) {
      if (r.time >= 0.5 && r.valid) cents.push_back(r.cents);
    }
    ASSERT_FALSE(cents.empty()) << partial;
    EXPECT_NEAR(median(cents), 3.0, 0.05) << "partial " << partial;
  }
}

}  // namespace
