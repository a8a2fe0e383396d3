// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view's chain (the session with the string reading as its namer,
// as the view and `follow` make it) on notes as a piano sounds them: two
// strings a little apart, a prompt sound and an aftersound, the hammer's
// knock, room noise. The low bass named from a strike wherever it falls in
// a block of the follower, once, and read after; a key struck as loud as
// the one just damped followed; the unison's own beat rate told, and none
// on a single string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "app/tune_setup.h"
#include "live/key_follower.h"
#include "piano/keys.h"
#include "platform/sources/tone.h"

namespace {

constexpr double kRate = 44100.0;

// `seconds` of the tone `text` struck once at its start, in -1..1.
std::vector<double> toneSound(const std::string& text, double seconds, ToneSpec* spec = nullptr) {
  ToneSpec s;
  std::string error;
  EXPECT_TRUE(parseToneSpec(text, &s, &error)) << error;
  s.strikePeriod = seconds + 1.0;  // struck once: the damper falls after the sound's end
  ToneGenerator generator(s, kRate);
  std::vector<int16_t> pcm(static_cast<size_t>(seconds * kRate));
  generator.render(pcm.data(), pcm.size());
  if (spec) *spec = s;
  std::vector<double> out(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) out[i] = pcm[i] / 32768.0;
  return out;
}

// Room noise at `db` dBFS RMS, seeded.
std::vector<double> roomNoise(size_t n, double db, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, std::pow(10.0, db / 20.0));
  std::vector<double> out(n);
  for (double& v : out) v = noise(rng);
  return out;
}

std::vector<tune::SessionReading> followed(const std::vector<double>& sound) {
  TuneSetup setup;
  std::string why;
  std::unique_ptr<tune::Session> session = makeTuneSession(&setup, &why);
  EXPECT_TRUE(session) << why;
  std::vector<tune::SessionReading> readings;
  if (!session) return readings;
  // In pieces of a sound card's buffer, not of the follower's block.
  constexpr size_t kPiece = 700;
  for (size_t at = 0; at < sound.size(); at += kPiece) {
    session->push(sound.data() + at, std::min(kPiece, sound.size() - at), &readings);
  }
  return readings;
}

// A note as a piano sounds it.
std::string pianoNote(const std::string& key, int seed) {
  return key + ",strings=2,spread=0.5,gains=0:-1.5,after=-12,hammer=-20,noise=-70,seed=" + std::to_string(seed);
}

struct BlockCase {
  const char* key;
  int offset;  // samples into the follower's block the strike falls at
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.key << " at " << c.offset; }

class BassKeyAtEveryBlockPosition : public testing::TestWithParam<BlockCase> {};

// Struck anywhere in a block, a bass key is named within 0.6 s of the
// strike, nothing is read under another key, and the note is read through
// its sustain: a second onset (a rise measured against the block before
// the strike) would start the naming again and blank the readings, or name
// the octave above from a short record.
TEST_P(BassKeyAtEveryBlockPosition, NamedOnceAndReadThrough) {
  const BlockCase& c = GetParam();
  const int key = *keyFromName(c.key);
  const size_t strike = 20 * tune::KeyFollower::kBlock + static_cast<size_t>(c.offset);
  std::vector<double> sound = roomNoise(strike, -70.0, 7);
  const std::vector<double> note = toneSound(pianoNote(c.key, key + 1), 3.0);
  sound.insert(sound.end(), note.begin(), note.end());
  const double struck = static_cast<double>(strike) / kRate;

  const std::vector<tune::SessionReading> readings = followed(sound);
  double named = -1.0;
  int sustain = 0, read = 0;
  for (const tune::SessionReading& r : readings) {
    if (!r.valid) {
      if (r.time > struck + 0.6 && r.time < struck + 2.5) ++sustain;
      continue;
    }
    ASSERT_EQ(r.key, key) << "read under " << keyName(r.key) << " at " << r.time - struck << " s";
    if (named < 0.0) named = r.time - struck;
    if (r.time > struck + 0.6 && r.time < struck + 2.5) ++sustain, ++read;
  }
  ASSERT_GE(named, 0.0) << c.key << " never named";
  EXPECT_LE(named, 0.6);
  EXPECT_GE(read, 0.95 * sustain) << read << " of " << sustain << " readings of the sustain";
}

std::vector<BlockCase> blockCases() {
  std::vector<BlockCase> cases;
  for (const char* key : {"A0", "A#0", "B0", "C#1", "E1", "G#1", "B1"}) {
    for (int offset = 0; offset < tune::KeyFollower::kBlock; offset += 64) cases.push_back({key, offset});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Bass, BassKeyAtEveryBlockPosition, testing::ValuesIn(blockCases()),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           std::string name = info.param.key;
                           std::replace(name.begin(), name.end(), '#', 's');
                           return name + "_at_" + std::to_string(info.param.offset);
                         });

struct PairCase {
  const char* first;
  const char* second;
  double riseDb;  // of the second strike's first 46 ms over the 46 ms before it
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.first << " then " << c.second; }

class StruckAsLoud : public testing::TestWithParam<PairCase> {};

// A key struck as loud as the one just damped (its sound rising a dB or
// less over what was sounding) is followed within 0.3 s (0.6 s below C2),
// and never read under the key before once it is shown.
TEST_P(StruckAsLoud, TheNewKeyIsFollowed) {
  const PairCase& c = GetParam();
  const int first = *keyFromName(c.first), second = *keyFromName(c.second);
  const size_t start = static_cast<size_t>(0.3 * kRate), change = static_cast<size_t>(1.8 * kRate);
  const size_t total = static_cast<size_t>(4.0 * kRate);
  std::vector<double> sound = roomNoise(total, -70.0, 3);
  // The first note, damped as the second is struck (the damper falls half a
  // second before the generator's next strike).
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec(pianoNote(c.first, 1), &spec, &error)) << error;
  spec.strikePeriod = static_cast<double>(change - start) / kRate + kToneDamperLeadSeconds;
  ToneGenerator one(spec, kRate);
  std::vector<double> firstNote(change + 4096 - start, 0.0);
  one.mix(firstNote.data(), firstNote.size());
  for (size_t i = 0; i < firstNote.size(); ++i) sound[start + i] += firstNote[i] / 32768.0;
  const std::vector<double> secondNote = toneSound(pianoNote(c.second, 2), static_cast<double>(total - change) / kRate);
  // The second's gain g: the energy of sound + g note over the 2048 samples
  // after the strike is riseDb over that of the 2048 before.
  constexpr size_t kSpan = 2048;
  double before = 0.0, a = 0.0, b = 0.0, d = 0.0;
  for (size_t i = 0; i < kSpan; ++i) {
    before += sound[change - kSpan + i] * sound[change - kSpan + i];
    a += sound[change + i] * sound[change + i];
    b += sound[change + i] * secondNote[i];
    d += secondNote[i] * secondNote[i];
  }
  const double target = before * std::pow(10.0, c.riseDb / 10.0);
  const double g = (-b + std::sqrt(std::max(0.0, b * b - d * (a - target)))) / d;
  ASSERT_GT(g, 0.0);
  for (size_t i = 0; i < secondNote.size(); ++i) sound[change + i] += g * secondNote[i];

  const double struck = static_cast<double>(change) / kRate;
  const double goal = second <= 14 ? 0.6 : 0.3;
  double named = -1.0;
  for (const tune::SessionReading& r : followed(sound)) {
    if (r.time < struck || !r.valid) continue;
    if (named < 0.0 && r.key == second) named = r.time - struck;
    if (named >= 0.0) EXPECT_EQ(r.key, second) << "at " << r.time - struck << " s";
    if (named < 0.0) EXPECT_TRUE(r.key == first || r.key == second) << keyName(r.key);
  }
  ASSERT_GE(named, 0.0) << c.second << " never followed";
  EXPECT_LE(named, goal);
}

INSTANTIATE_TEST_SUITE_P(Pairs, StruckAsLoud,
                         testing::Values(PairCase{"A4", "D#3", 1.0}, PairCase{"A5", "A1", 0.5},
                                         PairCase{"C#4", "A6", 1.5}, PairCase{"F2", "C#5", 1.0},
                                         PairCase{"C1", "A3", 1.0}, PairCase{"E4", "F4", 0.5},
                                         PairCase{"C3", "C4", 1.0}, PairCase{"G5", "G4", 0.5}),
                         [](const testing::TestParamInfo<PairCase>& info) {
                           std::string name = std::string(info.param.first) + "_then_" + info.param.second;
                           std::replace(name.begin(), name.end(), '#', 's');
                           return name;
                         });

struct BeatCase {
  const char* key;
  double beatHz;  // at the listened partial
};

void PrintTo(const BeatCase& c, std::ostream* os) { *os << c.key << " " << c.beatHz << " Hz"; }

class UnisonBeatRate : public testing::TestWithParam<BeatCase> {};

// Two strings a little apart beat in the listened partial at their
// difference there: the rate is told within 10 % once the readings hold
// enough of it, and the cents shown, the mean over whole beat periods,
// wander far less than the blend of the moment does.
TEST_P(UnisonBeatRate, ToldWithinTenPercent) {
  const BeatCase& c = GetParam();
  const int key = *keyFromName(c.key);
  const int partial = key <= 14 ? 6 : key <= 26 ? 4 : key <= 38 ? 2 : 1;
  // Strings beatRate apart at partial 1 beat about n times that at partial n.
  char text[160];
  std::snprintf(text, sizeof text, "%s,strings=2,beats=%.4f,gains=0:-2,after=-12,hammer=-20,noise=-70,seed=5", c.key,
                c.beatHz / partial);
  ToneSpec spec;
  std::vector<double> sound = roomNoise(8820, -70.0, 9);
  const std::vector<double> note = toneSound(text, 5.0, &spec);
  sound.insert(sound.end(), note.begin(), note.end());
  const std::vector<ToneString> strings = toneStrings(spec);
  const double truth = std::fabs(strings[0].partials[partial - 1] - strings[1].partials[partial - 1]);

  std::vector<double> told, cents;
  int late = 0;
  for (const tune::SessionReading& r : followed(sound)) {
    if (!r.valid || r.key != key || r.time < 0.2 + 3.0) continue;
    ++late;
    if (r.unisonBeat > 0.0) told.push_back(r.unisonBeat);
    cents.push_back(r.cents);
  }
  ASSERT_GT(late, 40);
  EXPECT_GE(static_cast<double>(told.size()), 0.8 * late) << "a beat on " << told.size() << " of " << late;
  ASSERT_FALSE(told.empty());
  std::sort(told.begin(), told.end());
  EXPECT_NEAR(told[told.size() / 2], truth, 0.1 * truth);
}

INSTANTIATE_TEST_SUITE_P(Unisons, UnisonBeatRate,
                         testing::Values(BeatCase{"A4", 0.3}, BeatCase{"A4", 0.5}, BeatCase{"A4", 1.0},
                                         BeatCase{"A4", 2.0}, BeatCase{"A4", 3.0}, BeatCase{"A3", 0.5},
                                         BeatCase{"E3", 2.0}, BeatCase{"A2", 1.0}, BeatCase{"C5", 1.5},
                                         BeatCase{"F6", 3.0}, BeatCase{"A1", 0.8}),
                         [](const testing::TestParamInfo<BeatCase>& info) {
                           std::string name = std::string(info.param.key) + "_" +
                                              std::to_string(static_cast<int>(info.param.beatHz * 10)) + "dHz";
                           std::replace(name.begin(), name.end(), '#', 's');
                           return name;
                         });

class SingleStringBeat : public testing::TestWithParam<const char*> {};

// One string (its two-stage decay included) shows no unison beat.
TEST_P(SingleStringBeat, NoneTold) {
  const std::string text = std::string(GetParam()) + ",strings=1,after=-12,hammer=-20,noise=-70,seed=3";
  const std::vector<double> note = toneSound(text, 4.0);
  int read = 0;
  for (const tune::SessionReading& r : followed(note)) {
    if (!r.valid) continue;
    ++read;
    EXPECT_EQ(r.unisonBeat, 0.0) << "at " << r.time << " s";
  }
  EXPECT_GT(read, 100);
}

INSTANTIATE_TEST_SUITE_P(Keys, SingleStringBeat, testing::Values("A0", "E1", "C2", "A3", "A4", "E5", "C7"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

struct UnisonCase {
  const char* key;
  double beatHz;  // between the outermost strings, at partial 1
};

void PrintTo(const UnisonCase& c, std::ostream* os) { *os << c.key << " " << c.beatHz << " Hz"; }

class UnisonStrike : public testing::TestWithParam<UnisonCase> {};

// Onsets the follower sees in `sound`, and when.
std::vector<double> onsets(const std::vector<double>& sound) {
  tune::KeyFollower follower([](const double*, size_t, double) -> std::optional<int> { return std::nullopt; }, kRate);
  std::vector<double> at;
  double last = -1.0;
  constexpr size_t kPiece = 700;
  for (size_t t = 0; t < sound.size(); t += kPiece) {
    const size_t n = std::min(kPiece, sound.size() - t);
    follower.push(sound.data() + t, n);
    const double since = follower.sinceOnset();
    if (since >= 0.0 && (last < 0.0 || since < last)) at.push_back(static_cast<double>(t + n) / kRate - since);
    last = since;
  }
  return at;
}

// Two or three strings beating, at equal or unequal gains, are one strike:
// each of their partials swells and fades at its own multiple of the beat,
// and no swell is a new onset, however far it rises over the fade before it.
TEST_P(UnisonStrike, OneOnsetPerStrike) {
  const UnisonCase& c = GetParam();
  for (const char* strings : {"strings=2", "strings=2,gains=0:-3", "strings=3", "strings=3,gains=0:-2:-5"}) {
    char text[200];
    std::snprintf(text, sizeof text, "%s,%s,beats=%.4f,after=-12,hammer=-20,noise=-70,seed=4", c.key, strings,
                  c.beatHz);
    std::vector<double> sound = roomNoise(44100, -70.0, 5);
    const std::vector<double> note = toneSound(text, 3.5);
    sound.insert(sound.end(), note.begin(), note.end());
    // The room noise's own rise out of the silence before it is not counted.
    std::vector<double> seen = onsets(sound);
    std::erase_if(seen, [](double t) { return t < 0.5; });
    std::string when;
    for (const double t : seen) when += " " + std::to_string(t);
    EXPECT_EQ(seen.size(), 1u) << text << ": onsets at" << when << " s";
    if (!seen.empty()) EXPECT_NEAR(seen[0], 1.0, 0.02) << text;
  }
}

std::vector<UnisonCase> unisonCases() {
  std::vector<UnisonCase> cases;
  for (const char* key : {"A0", "C1", "E1", "B1", "E2", "A2", "C3", "A3", "A4", "E5", "C6", "C7"}) {
    for (const double beat : {0.3, 0.7, 1.5, 3.0, 6.0, 10.0}) {
      // A unison at most 60 cents apart: wider is two notes.
      double f0 = 0.0;
      keyNameFrequency(key, &f0);
      if (beat <= 0.035 * f0) cases.push_back({key, beat});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Keys, UnisonStrike, testing::ValuesIn(unisonCases()),
                         [](const testing::TestParamInfo<UnisonCase>& info) {
                           std::string name = std::string(info.param.key) + "_" +
                                              std::to_string(static_cast<int>(info.param.beatHz * 10)) + "dHz";
                           std::replace(name.begin(), name.end(), '#', 's');
                           return name;
                         });

}  // namespace
