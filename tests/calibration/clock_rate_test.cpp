// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The capture clock's rate from frames counted against the monotonic clock,
// on a fake capture clock: a card whose crystal runs a known number of ppm
// off hands over its frames in blocks, each noted when the system gets
// round to it (a millisecond or so late, now and then tens of milliseconds
// held up, then the blocks behind it at once).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "calibration/clock_rate.h"

namespace {

constexpr double kNominal = 44100.0;

struct FakeCard {
  double ppm = 100.0;
  int block = 512;              // frames per delivery
  double jitterSeconds = 1e-3;  // each delivery noted this late on average (exponential)
  double stallShare = 0.01;     // deliveries held up 30 to 80 ms
  unsigned seed = 1;

  // The deliveries of `seconds` of the card's sound.
  std::vector<ClockPoint> run(double seconds) const {
    std::mt19937 random(seed);
    std::exponential_distribution<double> late(1.0 / jitterSeconds);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double rate = kNominal * (1.0 + ppm * 1e-6);
    std::vector<ClockPoint> points;
    double heldUntil = 0.0;  // a stall holds every delivery behind it
    const double start = 1234.5;  // the monotonic clock's own origin means nothing
    for (int64_t frames = block; frames / rate < seconds; frames += block) {
      const double ready = frames / rate;
      double noted = ready + late(random);
      if (uniform(random) < stallShare) heldUntil = ready + 0.03 + 0.05 * uniform(random);
      noted = std::max(noted, heldUntil);
      points.push_back({start + noted, frames});
    }
    return points;
  }
};

struct CardCase {
  const char* name;
  double ppm;
  int block;
};

class ClockRateOfACard : public testing::TestWithParam<CardCase> {};

// The goal: 60 s of a card 100 ppm fast give its rate within 2 ppm, pinned
// to 5 ppm; and so for cards slow and fast, in blocks large and small.
TEST_P(ClockRateOfACard, IsMeasuredWithinTwoPpmInSixtySeconds) {
  FakeCard card;
  card.ppm = GetParam().ppm;
  card.block = GetParam().block;
  const std::optional<ClockRate> rate = fitClockRate(card.run(60.0), kNominal);
  ASSERT_TRUE(rate.has_value());
  EXPECT_NEAR(rate->ppm, card.ppm, 2.0);
  EXPECT_TRUE(ratePinned(*rate)) << rate->uncertaintyPpm;

  // The uncertainty says how far off it is: within three of them.
  EXPECT_LE(std::abs(rate->ppm - card.ppm), 3.0 * rate->uncertaintyPpm + 0.05);
  std::printf("[calibration] %s: %+.3f ppm +/- %.3f measured, %+.0f true (%d deliveries, %d stretches, %d held up)\n",
              GetParam().name, rate->ppm, rate->uncertaintyPpm, card.ppm, rate->points, rate->windows, rate->late);
}

INSTANTIATE_TEST_SUITE_P(Cards, ClockRateOfACard,
                         testing::Values(CardCase{"fast100", 100.0, 512}, CardCase{"slow150", -150.0, 256},
                                         CardCase{"exact", 0.0, 1024}, CardCase{"fast37", 37.0, 441},
                                         CardCase{"fast200", 200.0, 2048}),
                         [](const testing::TestParamInfo<CardCase>& tp) { return std::string(tp.param.name); });

// Many runs of the card: the stated uncertainty is honest (about two runs
// in three within it).
TEST(ClockRate, TheUncertaintyCoversTheErrorAsOften) {
  int within = 0;
  constexpr int kRuns = 60;
  for (int run = 0; run < kRuns; ++run) {
    FakeCard card;
    card.seed = 100 + static_cast<unsigned>(run);
    const std::optional<ClockRate> rate = fitClockRate(card.run(20.0), kNominal);
    ASSERT_TRUE(rate.has_value());
    within += std::abs(rate->ppm - card.ppm) <= rate->uncertaintyPpm ? 1 : 0;
  }
  EXPECT_GE(within, kRuns * 45 / 100);
  EXPECT_LE(within, kRuns * 90 / 100);
}

// A short run with a restless system cannot pin the rate: not pinned.
TEST(ClockRate, AShortRestlessRunIsNotPinned) {
  FakeCard card;
  card.jitterSeconds = 8e-3;
  const std::optional<ClockRate> rate = fitClockRate(card.run(10.0), kNominal);
  ASSERT_TRUE(rate.has_value());
  EXPECT_FALSE(ratePinned(*rate)) << rate->uncertaintyPpm;
}

// The system slow for a second, every delivery in it 50 ms late: that
// stretch is left out, and the rate is as good as without it.
TEST(ClockRate, AStretchTheSystemWasBusyThroughoutIsLeftOut) {
  FakeCard card;
  card.stallShare = 0.0;
  std::vector<ClockPoint> points = card.run(60.0);
  for (ClockPoint& p : points) {
    const double t = p.seconds - 1234.5;
    if (t > 30.0 && t < 30.9) p.seconds += 0.05;
  }
  const std::optional<ClockRate> rate = fitClockRate(points, kNominal);
  ASSERT_TRUE(rate.has_value());
  EXPECT_GE(rate->late, 1);
  EXPECT_NEAR(rate->ppm, 100.0, 1.0);
}

TEST(ClockRate, TooLittleToFitIsNothing) {
  FakeCard card;
  EXPECT_FALSE(fitClockRate(card.run(0.5), kNominal).has_value()) << "under a second";
  std::vector<ClockPoint> few = card.run(60.0);
  few.resize(9);
  EXPECT_FALSE(fitClockRate(few, kNominal).has_value()) << "nine deliveries";
  EXPECT_FALSE(fitClockRate({}, kNominal).has_value());
}

TEST(ClockRate, PpmText) {
  EXPECT_EQ(ppmText(37.2), "+37 ppm");
  EXPECT_EQ(ppmText(-12.46, 1), "-12.5 ppm");
  EXPECT_EQ(ppmText(-0.2), "+0 ppm");
}

}  // namespace
