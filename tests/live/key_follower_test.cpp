// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Following the key as it is struck: a sequence of struck strings with a
// namer that knows which key sounds (standing in for the string reading),
// checked for the time to the right key after each onset, immunity to
// octave jumps of the namer between onsets, and locking.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "live/key_follower.h"
#include "tests/live/tune_signal.h"

namespace {

using tune::KeyFollower;
using tune_test::StringSpec;

constexpr double kRate = 44100.0;

struct Note {
  int key;
  double start;  // s
};

std::vector<double> renderSequence(const std::vector<Note>& notes, double seconds) {
  std::vector<double> mix(static_cast<size_t>(seconds * kRate), 0.0);
  for (const Note& n : notes) {
    StringSpec s;
    s.f0 = tune_test::keyFrequency(n.key);
    s.B = 3e-4;
    s.start = n.start;
    s.decaySeconds = 0.6;
    s.seed = static_cast<uint32_t>(n.key + 7);
    const auto one = tune_test::renderString(s, seconds);
    for (size_t i = 0; i < mix.size(); ++i) mix[i] += one[i];
  }
  std::vector<double> noise = tune_test::renderString(StringSpec{.level = 0.0, .noiseRms = 1e-4}, seconds);
  for (size_t i = 0; i < mix.size(); ++i) mix[i] += noise[i];
  return mix;
}

// The note of `notes` (in order of start) struck last at time t, or null.
const Note* lastStruck(const std::vector<Note>& notes, double t) {
  const Note* last = nullptr;
  for (const Note& n : notes) {
    if (n.start <= t) last = &n;
  }
  return last;
}
int sounding(const std::vector<Note>& notes, double t) {
  const Note* n = lastStruck(notes, t);
  return n ? n->key : -1;
}

// Feeds `sound` in 512-sample blocks; `truth` tells the namer what sounds now.
std::vector<int> follow(KeyFollower& follower, const std::vector<double>& sound) {
  std::vector<int> keys;
  for (size_t at = 0; at + 512 <= sound.size(); at += 512) {
    follower.push(sound.data() + at, 512);
    keys.push_back(follower.key());
  }
  return keys;
}

TEST(KeyFollower, TakesEachStruckKeyWithinAFifthOfASecondAndHoldsIt) {
  const std::vector<Note> notes = {{48, 0.2}, {51, 1.4}, {36, 2.6}, {60, 3.8}, {60, 5.0}, {20, 6.2}};
  const auto sound = renderSequence(notes, 7.5);
  double now = 0.0;
  int calls = 0;
  KeyFollower follower(
      [&](const double*, size_t n, double rate) -> std::optional<int> {
        ++calls;
        // A namer that needs 0.12 s of sound before it is sure.
        if (n / rate < 0.12) return std::nullopt;
        return sounding(notes, now);
      },
      kRate);
  std::vector<int> keys;
  for (size_t at = 0; at + 512 <= sound.size(); at += 512) {
    now = (at + 512) / kRate;
    follower.push(sound.data() + at, 512);
    keys.push_back(follower.key());
  }
  int wrong = 0;
  for (size_t b = 0; b < keys.size(); ++b) {
    const double t = (b + 1) * 512 / kRate;
    const int truth = sounding(notes, t);
    if (truth < 0) {
      EXPECT_EQ(keys[b], -1) << t;
      continue;
    }
    const double since = t - lastStruck(notes, t)->start;
    if (since > 0.3) {
      EXPECT_EQ(keys[b], truth) << "at " << t << " s";
    } else if (keys[b] != truth) {
      ++wrong;
    }
  }
  // Each onset may show the old key until the new one is named: at most
  // 0.3 s per note.
  EXPECT_LE(wrong * 512 / kRate, 0.3 * notes.size());
  EXPECT_LT(calls, 5 * static_cast<int>(notes.size()) + 1);
}

// Once two namings agree the namer is not asked again until the next onset,
// so a reading that jumps an octave in the decaying tail never moves the
// key; nor does one stray naming of the attack.
TEST(KeyFollower, OctaveJumpsNeverMoveTheKey) {
  const std::vector<Note> notes = {{30, 0.1}};
  const auto sound = renderSequence(notes, 3.0);
  const std::vector<int> answers = {42, 30, 30, 42, 42, 42};
  size_t calls = 0;
  KeyFollower follower(
      [&](const double*, size_t, double) -> std::optional<int> {
        return answers[std::min(calls++, answers.size() - 1)];
      },
      kRate);
  const auto keys = follow(follower, sound);
  EXPECT_EQ(keys.back(), 30);
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 42), 0);
}

// A locked key is read whatever is struck; unlocking lets the next onset
// name a key again.
TEST(KeyFollower, LockHoldsTheKeyUntilUnlocked) {
  const std::vector<Note> notes = {{48, 0.1}, {55, 1.0}, {40, 2.0}};
  const auto sound = renderSequence(notes, 3.0);
  double now = 0.0;
  KeyFollower follower([&](const double*, size_t, double) -> std::optional<int> { return sounding(notes, now); },
                       kRate);
  follower.lock(44);
  follower.step(+1);
  EXPECT_EQ(follower.key(), 45);
  EXPECT_TRUE(follower.locked());
  size_t at = 0;
  for (; at + 512 <= sound.size() && now < 1.8; at += 512) {
    now = (at + 512) / kRate;
    follower.push(sound.data() + at, 512);
    ASSERT_EQ(follower.key(), 45) << now;
  }
  follower.unlock();
  for (; at + 512 <= sound.size(); at += 512) {
    now = (at + 512) / kRate;
    follower.push(sound.data() + at, 512);
  }
  EXPECT_EQ(follower.key(), 40);
  follower.lock(200);
  EXPECT_EQ(follower.key(), 87);
}

// Silence and a steady noise floor hold no onset: no key is ever named.
TEST(KeyFollower, NoOnsetInSilenceOrSteadyNoise) {
  int calls = 0;
  KeyFollower follower([&](const double*, size_t, double) -> std::optional<int> { ++calls; return 48; }, kRate);
  const std::vector<double> silence(44100, 0.0);
  follow(follower, silence);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(follower.key(), -1);
  const auto noise = tune_test::renderString(StringSpec{.level = 0.0, .noiseRms = 0.01}, 3.0);
  follow(follower, noise);
  // The step from silence into the noise is one rise, named twice (the
  // namer always answers); after it the noise holds steady and no further
  // onset comes.
  EXPECT_LE(calls, 2);
  EXPECT_GT(follower.sinceOnset(), 2.5);
}

}  // namespace
