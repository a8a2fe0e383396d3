// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A tuning session over a sequence of struck strings: each key taken on its
// onset and read against its own target, with extra bands agreeing with the
// listened partial, and a locked key read whatever is struck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "live/session.h"
#include "tests/live/tune_signal.h"

namespace {

using tune::KeyTarget;
using tune::Session;
using tune::SessionReading;
using tune_test::StringSpec;

constexpr double kRate = 44100.0;
constexpr double kB = 3e-4;

struct Struck {
  int key;
  double start;
  double cents;
};

std::vector<double> render(const std::vector<Struck>& notes, double seconds) {
  std::vector<double> mix(static_cast<size_t>(seconds * kRate), 0.0);
  for (const Struck& n : notes) {
    StringSpec s;
    s.f0 = tune_test::keyFrequency(n.key) * std::exp2(n.cents / 1200.0) / std::sqrt(1.0 + kB);
    s.B = kB;
    s.start = n.start;
    s.decaySeconds = 1.5;
    s.seed = static_cast<uint32_t>(n.key);
    const auto one = tune_test::renderString(s, seconds);
    for (size_t i = 0; i < mix.size(); ++i) mix[i] += one[i];
  }
  return mix;
}

// Equal temperament at A4 = 440 Hz with the strings' B, listening to
// partial 2 below C3 and partial 1 above.
KeyTarget equalTarget(int key) {
  return {key < 27 ? 2 : 1, tune_test::keyFrequency(key), kB};
}

TEST(TuneSession, EachStruckKeyIsReadAgainstItsOwnTarget) {
  const std::vector<Struck> notes = {{48, 0.1, 1.5}, {20, 1.6, -3.0}, {60, 3.1, 0.4}};
  const auto sound = render(notes, 4.6);
  double now = 0.0;
  auto namer = [&](const double*, size_t, double) -> std::optional<int> {
    int key = -1;
    for (const Struck& n : notes) {
      if (n.start <= now) key = n.key;
    }
    return key;
  };
  Session session(equalTarget, namer, {.extraBands = 2});
  std::vector<SessionReading> readings;
  for (size_t at = 0; at < sound.size(); at += 512) {
    now = at / kRate;
    session.push(sound.data() + at, std::min<size_t>(512, sound.size() - at), &readings);
  }
  for (const Struck& n : notes) {
    std::vector<double> cents;
    for (const SessionReading& r : readings) {
      if (r.time < n.start + 0.5 || r.time > n.start + 1.4 || !r.valid) continue;
      EXPECT_EQ(r.key, n.key);
      EXPECT_EQ(r.partial, n.key < 27 ? 2 : 1);
      cents.push_back(r.cents);
      ASSERT_EQ(r.bands.size(), 3u);
      for (const auto& b : r.bands) {
        if (b.valid) {
          EXPECT_NEAR(b.cents, n.cents, 0.1) << "key " << n.key << " partial " << b.partial;
        }
      }
    }
    ASSERT_GT(cents.size(), 30u) << n.key;
    std::sort(cents.begin(), cents.end());
    EXPECT_NEAR(cents[cents.size() / 2], n.cents, 0.05) << n.key;
  }
}

TEST(TuneSession, ALockedKeyIsReadWhateverIsStruck) {
  const std::vector<Struck> notes = {{48, 0.1, 0.2}, {55, 1.5, 0.0}};
  const auto sound = render(notes, 3.0);
  Session session(equalTarget, [](const double*, size_t, double) -> std::optional<int> { return 55; });
  session.lock(48);
  std::vector<SessionReading> readings;
  session.push(sound.data(), sound.size(), &readings);
  bool validOnA4 = false;
  for (const SessionReading& r : readings) {
    EXPECT_EQ(r.key, 48);
    EXPECT_TRUE(r.locked);
    if (r.time > 0.6 && r.time < 1.4 && r.valid) {
      validOnA4 = true;
      EXPECT_NEAR(r.cents, 0.2, 0.1);
    }
    // E5 struck over the dying A4: E5's partials lie far from A4's targets.
    if (r.time > 2.2) EXPECT_FALSE(r.valid && std::abs(r.cents) > 1.0) << r.time;
  }
  EXPECT_TRUE(validOnA4);
}

}  // namespace

namespace {

// The user picks the partial and asks for more bands while the string
// sounds: both take effect at the next reading, and every band agrees.
TEST(TuneSession, PartialAndBandsChosenWhileTheStringSounds) {
  const auto sound = render({{36, 0.0, -1.2}}, 3.0);
  Session session(equalTarget, [](const double*, size_t, double) -> std::optional<int> { return 36; });
  session.lock(36);
  std::vector<SessionReading> first;
  session.push(sound.data(), 44100, &first);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back().partial, 1);
  EXPECT_EQ(first.back().bands.size(), 1u);
  session.setPartial(3);
  session.setExtraBands(2);
  std::vector<SessionReading> later;
  session.push(sound.data() + 44100, 44100, &later);
  ASSERT_FALSE(later.empty());
  for (const SessionReading& r : later) {
    EXPECT_EQ(r.partial, 3);
    ASSERT_EQ(r.bands.size(), 3u);
    EXPECT_EQ(r.bands[1].partial, 1);
    EXPECT_EQ(r.bands[2].partial, 2);
    for (const auto& b : r.bands) {
      ASSERT_TRUE(b.valid) << r.time << " partial " << b.partial;
      EXPECT_NEAR(b.cents, -1.2, 0.05) << b.partial;
    }
  }
  session.setExtraBands(0);
  session.setPartial(0);
  std::vector<SessionReading> back;
  session.push(sound.data() + 88200, 4096, &back);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.back().bands.size(), 1u);
  EXPECT_EQ(back.back().partial, 1);
}

}  // namespace
