// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The unison check on the test tone: strings struck together a little apart
// are told from a string alone, over the keyboard, with the noises of a
// real strike. Drawn at random (fixed seeds), so the share is a figure over
// many unisons rather than a few chosen ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/sources/tone.h"
#include "reading/string_reading.h"
#include "reading/unison.h"

namespace {

constexpr double kRate = 44100.0;

// `length` samples of `tone` from `skip` samples after its strike: by
// default the record a sample takes, from 1000 samples after the strike.
std::vector<int16_t> toneRecord(const std::string& tone, uint64_t skip = 1000, size_t length = 65536) {
  ToneSpec spec;
  std::string error;
  EXPECT_TRUE(parseToneSpec(tone, &spec, &error)) << error;
  ToneGenerator g(spec, kRate);
  g.skip(skip);
  std::vector<int16_t> x(length);
  g.render(x.data(), x.size());
  return x;
}

struct Heard {
  bool found = false;
  UnisonCheck check;
  // Not sampled: more than one string heard, or no string at all.
  bool refused() const { return check.severalStrings || !found; }
};

Heard hear(const std::vector<int16_t>& x) {
  const StringReading r = readString(std::span<const int16_t>(x), kRate);
  return {r.found, checkUnison(std::span<const int16_t>(x), kRate, r)};
}

std::string keyText(int key) {
  static const char* names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  return std::string(names[key % 12]) + std::to_string((key + 9) / 12);
}

// The sounds of a real strike around the strings: room noise, the hammer's
// knock, now and then an aftersound.
std::string strikeNoises(std::mt19937& rng) {
  std::uniform_real_distribution<double> noise(-75.0, -50.0), hammer(-35.0, -15.0), after(-14.0, -6.0);
  std::string text = ",noise=" + std::to_string(noise(rng)) + ",hammer=" + std::to_string(hammer(rng)) +
                     ",seed=" + std::to_string(rng() % 1000 + 1);
  if (rng() % 3 == 0) text += ",after=" + std::to_string(after(rng));
  return text;
}

// A unison of two (or three) strings 0.3 to 3 Hz apart at partial 1, the
// second string up to 3 dB quieter, on a key drawn from the whole keyboard.
std::string randomUnison(std::mt19937& rng, int strings) {
  std::uniform_int_distribution<int> key(0, 87);
  std::uniform_real_distribution<double> logBeat(std::log(0.3), std::log(3.0)), quieter(-3.0, 0.0);
  std::string text = keyText(key(rng)) + ",strings=" + std::to_string(strings) +
                     ",beats=" + std::to_string(std::exp(logBeat(rng))) + ",gains=0:" + std::to_string(quieter(rng));
  if (strings == 3) text += ":" + std::to_string(quieter(rng));
  return text + strikeNoises(rng);
}

// One string alone: strings=1, or two in exact unison.
std::string randomString(std::mt19937& rng) {
  std::uniform_int_distribution<int> key(0, 87);
  std::uniform_real_distribution<double> weak(-25.0, 0.0);
  const int k = key(rng);
  std::string text = keyText(k) + (rng() % 2 ? ",strings=1" : ",beats=0");
  if (rng() % 3 == 0) text += ",p1=" + std::to_string(weak(rng));
  if (k < 20 && rng() % 2) text += ",wound=4:2:1";
  return text + strikeNoises(rng);
}

struct UnisonCase {
  const char* name;
  int strings;
  unsigned seed;
};

class UnisonHeard : public testing::TestWithParam<UnisonCase> {};

// Goal: a two-string unison 0.3-3 Hz apart is refused for sampling in 95 %
// of tries or more; the record as `sample` and the sampling pass take it.
TEST_P(UnisonHeard, InNineteenOfTwentyRecordsAfterTheStrike) {
  std::mt19937 rng(GetParam().seed);
  constexpr int kTries = 240;
  int refused = 0;
  std::string missed;
  for (int i = 0; i < kTries; ++i) {
    const std::string tone = randomUnison(rng, GetParam().strings);
    if (hear(toneRecord(tone)).refused()) {
      ++refused;
    } else if (missed.size() < 600) {
      missed += "\n  " + tone;
    }
  }
  const double share = static_cast<double>(refused) / kTries;
  std::printf("%s: %d of %d refused (%.1f %%)\n", GetParam().name, refused, kTries, 100.0 * share);
  EXPECT_GE(share, 0.95) << "not refused:" << missed;
}

// In pitch mode the record lies anywhere in the note, up to its damper and
// the next strike: measured and said, not held to the goal (late in a short
// treble note little of the beat is left to hear).
TEST(UnisonCheck, AnywhereInTheNoteMostAreStillHeard) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<uint64_t> anywhere(1000, static_cast<uint64_t>(3.9 * kRate));
  constexpr int kTries = 120;
  int refused = 0;
  for (int i = 0; i < kTries; ++i) refused += hear(toneRecord(randomUnison(rng, 2), anywhere(rng))).refused();
  std::printf("anywhere in the note: %d of %d refused (%.1f %%)\n", refused, kTries, 100.0 * refused / kTries);
  EXPECT_GE(refused, kTries * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Unisons, UnisonHeard,
                         testing::Values(UnisonCase{"TwoStrings", 2, 11}, UnisonCase{"ThreeStrings", 3, 12}),
                         [](const testing::TestParamInfo<UnisonCase>& info) { return info.param.name; });

// Goal: a string alone is never refused, wherever the record lies in its
// note (in pitch mode it starts anywhere, and may hold the damper's fall
// and the next strike).
TEST(UnisonCheck, AStringAloneIsNeverTakenForSeveral) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<uint64_t> anywhere(1000, static_cast<uint64_t>(3.9 * kRate));
  constexpr int kTries = 200;
  for (int i = 0; i < kTries; ++i) {
    const std::string tone = randomString(rng);
    const uint64_t skip = i % 2 == 0 ? 1000 : anywhere(rng);
    const Heard heard = hear(toneRecord(tone, skip));
    EXPECT_FALSE(heard.check.severalStrings)
        << tone << " from sample " << skip << ": partial " << heard.check.partial << " came back by "
        << heard.check.reboundDb << " dB, " << heard.check.split << " partials split";
  }
}

// Keys struck one after the other inside one record (a technician going
// from key to key while the pitch record runs): the second strike is no
// second string of the first key.
TEST(UnisonCheck, AnotherKeyStruckInTheRecordIsNoSecondString) {
  const std::pair<const char*, const char*> pairs[] = {
      {"A3", "E4"}, {"E4", "A3"}, {"C4", "C5"}, {"C5", "C4"}, {"A2", "A3"}, {"F#5", "C#6"}, {"A0", "E1"}};
  for (const auto& [first, second] : pairs) {
    for (const size_t at : {size_t{20000}, size_t{40000}, size_t{56000}}) {
      const std::vector<int16_t> a = toneRecord(std::string(first) + ",strings=1,noise=-70", 1000, at);
      const std::vector<int16_t> b = toneRecord(std::string(second) + ",strings=1,noise=-70", 0, 65536 - at);
      std::vector<int16_t> x(a);
      // The first key's damper falls as the second is struck (40 ms).
      for (size_t t = 0; t < 2000 && t < x.size(); ++t) {
        x[x.size() - 1 - t] = static_cast<int16_t>(x[x.size() - 1 - t] * (t / 2000.0));
      }
      x.insert(x.end(), b.begin(), b.end());
      const Heard heard = hear(x);
      EXPECT_FALSE(heard.check.severalStrings) << first << " then " << second << " at sample " << at << ": partial "
                                               << heard.check.partial << " came back by " << heard.check.reboundDb;
    }
  }
}

// The evidence named: beating strings come back by tens of dB at their low
// partials; strings 3 Hz apart in the bass stand as split peaks.
TEST(UnisonCheck, SaysWhatShowedIt) {
  const Heard beating = hear(toneRecord("A4,beats=1.5"));
  EXPECT_TRUE(beating.found);
  EXPECT_TRUE(beating.check.severalStrings);
  EXPECT_EQ(beating.check.keyNumber, 48);
  EXPECT_GT(beating.check.reboundDb, 20.0);
  EXPECT_LE(beating.check.partial, 4);
  const Heard apart = hear(toneRecord("F#2,beats=3"));
  EXPECT_TRUE(apart.check.severalStrings);
  EXPECT_EQ(apart.check.keyNumber, 21) << "named from the record's start, where the strings do not part";
  EXPECT_GE(apart.check.split, 2);
  const Heard alone = hear(toneRecord("A4,beats=0"));
  EXPECT_FALSE(alone.check.severalStrings);
  EXPECT_EQ(alone.check.showing, 0);
  EXPECT_GT(alone.check.examined, 4);
}

// A record that is no string's (silence, a short one) says nothing.
TEST(UnisonCheck, NoStringNoVerdict) {
  const std::vector<int16_t> silence(65536, 0);
  const Heard none = hear(silence);
  EXPECT_FALSE(none.found);
  EXPECT_FALSE(none.check.severalStrings);
  EXPECT_EQ(none.check.keyNumber, -1);
  const std::vector<int16_t> shortRecord = toneRecord("A4,beats=1.5", 1000, 2048);
  EXPECT_FALSE(checkUnison(std::span<const int16_t>(shortRecord), kRate, StringReading{}).severalStrings);
}

}  // namespace
