// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// When a key counts as tuned: a run of readings inside the tolerance for the
// hold time, broken by a gap, a reading outside or a new key; and kept once
// until it was out of tune.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "live/tolerance.h"

namespace {

using tune::Reading;
using tune::ToleranceKeeper;

Reading at(double time, double cents, bool valid = true) {
  Reading r;
  r.time = time;
  r.cents = cents;
  r.valid = valid;
  return r;
}

// Feeds readings every 1/43 s with cents from `centsAt`; returns the times
// at which the key was kept.
template <typename F>
std::vector<double> keptTimes(ToleranceKeeper& keeper, int key, double from, double to, F centsAt) {
  std::vector<double> kept;
  for (double t = from; t < to; t += 1024.0 / 44100.0) {
    const Reading r = centsAt(t);
    if (keeper.update(key, r).kept) kept.push_back(t);
  }
  return kept;
}

TEST(ToleranceKeeper, KeepsOnceAfterHoldingInsideForTheHoldTime) {
  ToleranceKeeper keeper;
  const auto kept = keptTimes(keeper, 48, 0.0, 4.0, [](double t) { return at(t, t < 1.0 ? 3.0 : 0.3); });
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NEAR(kept[0], 2.0, 0.05);
}

TEST(ToleranceKeeper, GapsReadingsOutsideAndNewKeysStartTheRunAfresh) {
  ToleranceKeeper keeper;
  // A gap (no clear reading) every 0.8 s: never green.
  EXPECT_TRUE(keptTimes(keeper, 48, 0.0, 5.0, [](double t) {
                return at(t, 0.1, std::fmod(t, 0.8) > 0.05);
              }).empty());
  // Wandering out of +/-0.5 every 0.9 s: never green.
  EXPECT_TRUE(keptTimes(keeper, 48, 5.0, 10.0, [](double t) {
                return at(t, std::fmod(t, 0.9) < 0.05 ? 0.7 : -0.2);
              }).empty());
  // A new key restarts the hold even when the old key was nearly green.
  keptTimes(keeper, 48, 10.0, 10.9, [](double t) { return at(t, 0.0); });
  EXPECT_TRUE(keptTimes(keeper, 50, 10.9, 11.5, [](double t) { return at(t, 0.0); }).empty());
}

// Struck again to check: a gap while the strike is named, a moment far off
// as the reader settles, then on target again. Green again, kept once.
TEST(ToleranceKeeper, AStringStruckAgainIsKeptOnceUntilItWasOutOfTune) {
  ToleranceKeeper keeper;
  const auto strike = [](double start) {
    return [start](double t) {
      const double since = t - start;
      if (since < 0.3) return at(t, 0.0, false);
      if (since < 0.4) return at(t, 40.0);
      return at(t, 0.3);
    };
  };
  EXPECT_EQ(keptTimes(keeper, 48, 0.0, 4.0, strike(0.0)).size(), 1u);
  EXPECT_TRUE(keptTimes(keeper, 48, 4.0, 8.0, strike(4.0)).empty()) << "the same tuning kept twice";
  // Out of tune for longer than the hold time, then tuned again: a tuning of its own.
  EXPECT_TRUE(keptTimes(keeper, 48, 8.0, 9.5, [](double t) { return at(t, 3.0); }).empty());
  const auto retuned = keptTimes(keeper, 48, 9.5, 12.0, [](double t) { return at(t, -0.2); });
  ASSERT_EQ(retuned.size(), 1u);
  EXPECT_NEAR(retuned[0], 10.5, 0.05);
  // Another key listened to in between: kept again when it comes back.
  keptTimes(keeper, 50, 12.0, 12.5, [](double t) { return at(t, 5.0); });
  EXPECT_EQ(keptTimes(keeper, 48, 12.5, 15.0, [](double t) { return at(t, 0.1); }).size(), 1u);
}

TEST(ToleranceKeeper, SettableToleranceAndHeldMean) {
  ToleranceKeeper keeper(0.5, 1.0);
  keeper.setTolerance(0.1);
  EXPECT_TRUE(keptTimes(keeper, 30, 0.0, 3.0, [](double t) { return at(t, 0.2); }).empty());
  keeper.setTolerance(0.25);
  tune::ToleranceState last;
  for (double t = 3.0; t < 4.5; t += 0.02) last = keeper.update(30, at(t, t < 3.5 ? 0.1 : 0.2));
  EXPECT_TRUE(last.green);
  EXPECT_GT(last.heldCents, 0.1);
  EXPECT_LT(last.heldCents, 0.2);
}

}  // namespace
