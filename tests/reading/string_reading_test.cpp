// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading on synthetic strings with known partials: tables across
// the keyboard (detuning, B, missing partials, noise, unisons), the bass
// without its fundamental, the top octave with one or two partials, records
// that hold no string, and input the reading cannot use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sources/tone.h"
#include "reading/string_reading.h"
#include "tests/reading/string_synth.h"

namespace {

constexpr size_t kRecord = 65536;
constexpr double kRate = 44100.0;

double centsBetween(double f, double g) { return 1200.0 * std::log2(f / g); }

// A key's name as a test name may spell it: "Cs4" for C#4.
std::string testName(int key) {
  std::string name = readingKeyName(key);
  if (name.size() > 1 && name[1] == '#') name.replace(1, 1, "s");
  return name;
}

StringReading read(const std::vector<double>& x, const ReadingOptions& options = {}) {
  return readString(std::span<const double>(x), kRate, options);
}

TEST(ReadingKeys, NamesAndPitchesOfTheKeyboard) {
  EXPECT_EQ(readingKeyName(0), "A0");
  EXPECT_EQ(readingKeyName(3), "C1");
  EXPECT_EQ(readingKeyName(48), "A4");
  EXPECT_EQ(readingKeyName(52), "C#5");
  EXPECT_EQ(readingKeyName(87), "C8");
  EXPECT_EQ(readingKeyName(-1), "");
  EXPECT_EQ(readingKeyName(88), "");
  EXPECT_DOUBLE_EQ(readingKeyFrequency(0, 440.0), 27.5);
  EXPECT_DOUBLE_EQ(readingKeyFrequency(48, 442.0), 442.0);
  for (int key = 0; key < kReadingKeys; key++) {
    // The reading's key names are the tone generator's: the same pitch.
    double hz = 0.0;
    ASSERT_TRUE(keyNameFrequency(readingKeyName(key), &hz)) << key;
    EXPECT_NEAR(readingKeyFrequency(key, 440.0), hz, 1e-9 * hz) << key;
  }
}

struct StringCase {
  std::string name;
  int key;
  double cents;         // partial 1 against the key at A4 = 440 Hz
  double B;             // negative: the register's typical value
  int firstPartial;     // 1, or higher for a missing fundamental
  std::vector<int> missing;
  double snrDb;
  double beatHz;        // 0: one string; else two strings this far apart
  double centsTolerance;
  double bTolerance;    // relative
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class ReadingStrings : public testing::TestWithParam<StringCase> {};

TEST_P(ReadingStrings, KeyCentsAndB) {
  const StringCase& c = GetParam();
  SynthString s = keyString(c.key, c.cents, c.B);
  s.firstPartial = c.firstPartial;
  s.missing = c.missing;
  std::vector<SynthString> strings = {s};
  double truth = s.partial1();
  if (c.beatHz > 0.0) {
    // Two strings a beat apart around the same partial 1: the pair sounds
    // their mean.
    SynthString lower = s, upper = s;
    lower.f0 -= c.beatHz / 2.0 / std::sqrt(1.0 + s.B);
    upper.f0 += c.beatHz / 2.0 / std::sqrt(1.0 + s.B);
    strings = {lower, upper};
    truth = 0.5 * (lower.partial1() + upper.partial1());
  }
  const auto x = synthRecord(strings, kRecord, kRate, c.snrDb, 17 + c.key);
  const StringReading r = read(x);
  ASSERT_TRUE(r.found) << r.error;
  EXPECT_EQ(r.key, readingKeyName(c.key));
  EXPECT_EQ(r.keyNumber, c.key);
  EXPECT_NEAR(centsBetween(r.partial1, truth), 0.0, c.centsTolerance);
  EXPECT_NEAR(r.cents, c.cents + centsBetween(truth, s.partial1()), c.centsTolerance);
  EXPECT_NEAR(r.B, s.B, c.bTolerance * s.B);
  EXPECT_EQ(r.partial1Measured, c.firstPartial == 1);
  ASSERT_FALSE(r.partials.empty());
  for (size_t i = 1; i < r.partials.size(); i++) EXPECT_LT(r.partials[i - 1].number, r.partials[i].number);
  for (const PartialReading& p : r.partials) {
    EXPECT_GE(p.number, c.firstPartial);
    for (int m : c.missing) EXPECT_NE(p.number, m);
    EXPECT_GT(p.snrDb, 10.0);
    EXPECT_GT(p.uncertaintyCents, 0.0);
  }
}

// Tolerances: a clean string is read to a few ten-thousandths of a cent
// (0.002 leaves ten times the spread seen); at 20 dB noise the spread is
// about 0.02 cent in the bass (0.1 allows four to five uncertainties); an
// unresolved unison's peak wanders by a small fraction of the beat.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, ReadingStrings,
    testing::Values(
        StringCase{"A0_clean", 0, 3.0, -1, 1, {}, kNoNoise, 0.0, 0.002, 1e-3},
        StringCase{"C2_flat", 15, -17.5, -1, 1, {}, kNoNoise, 0.0, 0.002, 1e-3},
        StringCase{"A2_B3e4", 24, 8.0, 3e-4, 1, {}, kNoNoise, 0.0, 0.002, 1e-3},
        StringCase{"E3_noise20", 31, -4.2, -1, 1, {}, 20.0, 0.0, 0.1, 0.02},
        StringCase{"A4_clean", 48, 0.31, -1, 1, {}, kNoNoise, 0.0, 0.002, 1e-3},
        StringCase{"A4_noise0", 48, 0.31, -1, 1, {}, 0.0, 0.0, 0.1, 0.05},
        StringCase{"Cs5_gaps", 52, 12.0, -1, 1, {3, 6, 7}, kNoNoise, 0.0, 0.002, 1e-3},
        StringCase{"G6_sharp", 70, 31.0, -1, 1, {}, kNoNoise, 0.0, 0.002, 1e-3},
        StringCase{"C8_clean", 87, -8.0, -1, 1, {}, kNoNoise, 0.0, 0.002, 1e-2},
        StringCase{"F3_unison", 32, 1.5, -1, 1, {}, kNoNoise, 0.3, 0.1, 0.05},
        StringCase{"A4_unison", 48, -2.0, -1, 1, {}, 30.0, 0.5, 0.1, 0.05},
        StringCase{"A1_no_fundamental", 12, 5.0, -1, 2, {}, kNoNoise, 0.0, 0.002, 1e-3},
        StringCase{"D1_no_two_partials", 5, -9.0, 2e-4, 3, {}, 30.0, 0.0, 0.05, 0.01}),
    [](const testing::TestParamInfo<StringCase>& info) { return info.param.name; });

struct KeyCase {
  int key;
  int firstPartial;
  int partials;
  double decaySeconds;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << readingKeyName(c.key); }

class ReadingBassWithoutFundamental : public testing::TestWithParam<KeyCase> {};

// In the bass partial 1 is often weak or missing; the key must come from the
// series above it, not from the strongest peak or the octave below.
TEST_P(ReadingBassWithoutFundamental, NamesTheKey) {
  const KeyCase& c = GetParam();
  SynthString s = keyString(c.key, 6.0);
  s.firstPartial = c.firstPartial;
  const StringReading r = read(synthRecord({s}, kRecord, kRate, 30.0, 100 + c.key));
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.key, readingKeyName(c.key));
  EXPECT_FALSE(r.partial1Measured);
  // From the fit: exact for a string that follows the law; 0.05 cent is
  // several of its uncertainties at 30 dB.
  EXPECT_NEAR(centsBetween(r.partial1, s.partial1()), 0.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Bass, ReadingBassWithoutFundamental,
                         testing::Values(KeyCase{0, 2, 32, 6}, KeyCase{1, 3, 32, 6}, KeyCase{4, 2, 32, 6},
                                         KeyCase{7, 4, 32, 6}, KeyCase{11, 2, 32, 6}, KeyCase{14, 3, 32, 6},
                                         KeyCase{19, 2, 32, 6}, KeyCase{23, 2, 32, 6}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return testName(info.param.key) + "_from_partial" + std::to_string(info.param.firstPartial);
                         });

class ReadingTopOctave : public testing::TestWithParam<KeyCase> {};

// The top octave: one or two partials, gone within a fraction of a second.
TEST_P(ReadingTopOctave, NamesTheKey) {
  const KeyCase& c = GetParam();
  SynthString s = keyString(c.key, -7.0);
  s.partials = c.partials;
  s.decaySeconds = c.decaySeconds;
  const StringReading r = read(synthRecord({s}, kRecord, kRate, 20.0, 200 + c.key));
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.key, readingKeyName(c.key));
  EXPECT_TRUE(r.partial1Measured);
  EXPECT_NEAR(r.cents, -7.0, 0.1);  // partial 1 measured: its peak alone, well within 0.1 cent at 20 dB
}

INSTANTIATE_TEST_SUITE_P(Top, ReadingTopOctave,
                         testing::Values(KeyCase{76, 1, 1, 0.3}, KeyCase{79, 1, 2, 0.2}, KeyCase{81, 1, 1, 0.1},
                                         KeyCase{84, 1, 2, 0.1}, KeyCase{86, 1, 1, 0.08}, KeyCase{87, 1, 2, 0.1},
                                         KeyCase{87, 1, 1, 0.05}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return testName(info.param.key) + "_" + std::to_string(info.param.partials) + "_partials_" +
                                  std::to_string(static_cast<int>(info.param.decaySeconds * 1000)) + "ms";
                         });

TEST(ReadingNoString, SilenceGivesNoKey) {
  const std::vector<double> zeros(kRecord, 0.0);
  const StringReading r = read(zeros);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(r.error.empty());
  EXPECT_EQ(r.keyNumber, -1);
  EXPECT_TRUE(r.key.empty());
  EXPECT_TRUE(r.partials.empty());
  const std::vector<int16_t> quiet(kRecord, 0);
  EXPECT_FALSE(readString(std::span<const int16_t>(quiet), kRate).found);
}

class ReadingNoise : public testing::TestWithParam<uint32_t> {};

// White noise, and for every third seed noise heaped in the bass (white
// noise through a one-pole low-pass at 35 Hz), at levels over 80 dB, as
// floating point and as 16-bit samples: no key.
TEST_P(ReadingNoise, GivesNoKey) {
  const uint32_t seed = GetParam();
  std::mt19937 rng(seed);
  std::normal_distribution<double> hiss(0.0, 1.0);
  const double level = 0.2 * std::pow(10.0, -static_cast<double>(seed * 37 % 80) / 20.0);
  const bool bass = seed % 3 == 1;
  std::vector<double> x(kRecord);
  double lowPassed = 0.0;
  for (double& v : x) {
    lowPassed = 0.995 * lowPassed + 0.1 * hiss(rng);
    v = level * (bass ? lowPassed : hiss(rng));
  }
  std::vector<int16_t> pcm(kRecord);
  for (size_t t = 0; t < kRecord; t++) {
    pcm[t] = static_cast<int16_t>(std::lround(std::clamp(x[t] * 32768.0, -32768.0, 32767.0)));
  }
  const StringReading r = read(x);
  EXPECT_FALSE(r.found) << "named " << r.key;
  EXPECT_TRUE(r.error.empty());
  const StringReading q = readString(std::span<const int16_t>(pcm), kRate);
  EXPECT_FALSE(q.found) << "named " << q.key;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReadingNoise, testing::Range<uint32_t>(1, 31),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return (info.param % 3 == 1 ? "bass_seed" : "white_seed") + std::to_string(info.param);
                         });

// Two strings of equal strength that share no partials: neither explains
// most of the sound, so no key is named.
TEST(ReadingNoString, ChordOfTwoUnrelatedStringsGivesNoKey) {
  for (const auto& [low, high] : std::vector<std::pair<int, int>>{{39, 45}, {24, 25}, {48, 54}, {30, 41}}) {
    const SynthString a = keyString(low, 0.0), b = keyString(high, 0.0);
    const StringReading r = read(synthRecord({a, b}, kRecord, kRate, 40.0, 300 + low));
    EXPECT_FALSE(r.found) << readingKeyName(low) << "+" << readingKeyName(high) << " named " << r.key;
  }
}

// A much louder string beside a quiet one still names the loud one.
TEST(ReadingNoString, LoudStringOverAQuietOneNamesTheLoudOne) {
  SynthString a = keyString(40, 2.0), b = keyString(46, 0.0);
  b.gain = 0.05;
  const StringReading r = read(synthRecord({a, b}, kRecord, kRate, 40.0, 400));
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.key, readingKeyName(40));
}

// Blackman-Harris side lobes lie 92 dB down: a partial 60 dB below the
// loud ones on either side is still found, at its own frequency.
TEST(ReadingPeaks, PartialSixtyDecibelsDownIsSeen) {
  SynthString s = keyString(12, 0.0);  // A1: partials 55 Hz (82 bins) apart
  s.scaled = {{4, 4.0}, {5, 5e-3}, {6, 6.0}};  // partials 4 and 6 as loud as partial 1, partial 5 60 dB below
  const StringReading r = read(synthRecord({s}, kRecord, kRate, kNoNoise, 500));
  ASSERT_TRUE(r.found);
  bool seen = false;
  for (const PartialReading& p : r.partials) {
    if (p.number != 5) continue;
    seen = true;
    EXPECT_NEAR(centsBetween(p.frequency, s.partialFrequency(5)), 0.0, 0.01);
  }
  EXPECT_TRUE(seen);
}

// A steady sine's level: 0 dB is full scale.
TEST(ReadingPeaks, AmplitudeIsRelativeToFullScale) {
  SynthString s;
  s.f0 = 1000.0;
  s.B = 0.0;
  s.partials = 1;
  s.decaySeconds = 1e9;
  const StringReading r = read(synthRecord({s}, kRecord, kRate, kNoNoise, 1, 0.25));
  ASSERT_TRUE(r.found);
  ASSERT_EQ(r.partials.size(), 1u);
  EXPECT_NEAR(r.partials[0].amplitudeDb, 20.0 * std::log10(0.25), 0.05);  // the window correction is exact to 0.01 dB
}

TEST(ReadingOptions, CentsFollowTheChosenA4) {
  const SynthString s = keyString(44, 1.0);  // F4
  const auto x = synthRecord({s}, kRecord, kRate, 40.0, 600);
  const StringReading at440 = read(x);
  ReadingOptions options;
  options.a4 = 442.0;
  const StringReading at442 = read(x, options);
  ASSERT_TRUE(at440.found && at442.found);
  EXPECT_EQ(at442.key, at440.key);
  EXPECT_DOUBLE_EQ(at442.a4, 442.0);
  EXPECT_DOUBLE_EQ(at442.partial1, at440.partial1);
  EXPECT_NEAR(at442.cents, at440.cents - 1200.0 * std::log2(442.0 / 440.0), 1e-9);
}

TEST(ReadingOptions, SixteenBitAndFloatingPointRecordsAgree) {
  const SynthString s = keyString(36, -3.0);
  const auto x = synthRecord({s}, kRecord, kRate, kNoNoise, 700);
  std::vector<int16_t> pcm(x.size());
  for (size_t t = 0; t < x.size(); t++) pcm[t] = static_cast<int16_t>(std::lround(x[t] * 32768.0));
  const StringReading a = read(x);
  const StringReading b = readString(std::span<const int16_t>(pcm), kRate);
  ASSERT_TRUE(a.found && b.found);
  EXPECT_EQ(a.key, b.key);
  EXPECT_NEAR(a.cents, b.cents, 0.001);  // 16-bit rounding moves partial 1 by far less
}

TEST(ReadingOptions, ReadsTheToneGeneratorsStrings) {
  // The program's own test tone: two strings 0.3 Hz apart, B typical.
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec("D#3,cents=4", &spec, &error)) << error;
  ToneGenerator tone(spec, kRate);
  std::vector<int16_t> pcm(kRecord);
  tone.render(pcm.data(), pcm.size());
  const StringReading r = readString(std::span<const int16_t>(pcm), kRate);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.key, "D#3");
  // The two strings' mean partial 1 lies 4 cents plus the stretch of B above the key.
  const double truth = spec.fundamental() * std::sqrt(1.0 + spec.effectiveInharmonicity());
  EXPECT_NEAR(r.partial1, truth, truth * 0.1 / 1731.0);  // the unresolved pair: within 0.1 cent
  // Partial 2 and up of the pair split into two peaks about a bin apart
  // whose mean the reading cannot see; the fit's residuals widen B's
  // uncertainty to cover that.
  EXPECT_NEAR(r.B, spec.effectiveInharmonicity(), 2.0 * r.BUncertainty);
  EXPECT_LT(r.BUncertainty, 0.3 * spec.effectiveInharmonicity());
}

struct WeakCase {
  const char* tone;  // one wound string, partial 1 weak or under the noise
  bool measured;     // partial 1 shows (however faint): its own peak is read
};

void PrintTo(const WeakCase& c, std::ostream* os) { *os << c.tone; }

class ReadingWeakPartial1 : public testing::TestWithParam<WeakCase> {};

// A bass string whose partial 1 is weak, its low partials off the
// stiff-string law as a wound string's are: partial 1 is its own peak
// wherever it shows, within 1 cent of the string's partial 1 (the fit's
// extension of the law would be cents sharp); where it is under the noise,
// the fit's, with an uncertainty that covers the stray of the law.
TEST_P(ReadingWeakPartial1, ItsOwnPeakOrAnHonestFit) {
  const WeakCase& c = GetParam();
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec(c.tone, &spec, &error)) << error;
  ToneGenerator tone(spec, kRate);
  tone.skip(1000);
  std::vector<int16_t> pcm(kRecord);
  tone.render(pcm.data(), pcm.size());
  const StringReading r = readString(std::span<const int16_t>(pcm), kRate);
  ASSERT_TRUE(r.found);
  const double truth = toneStrings(spec)[0].partials[0];
  EXPECT_EQ(r.keyNumber, static_cast<int>(std::lround(12.0 * std::log2(truth / 440.0))) + 48);
  EXPECT_EQ(r.partial1Measured, c.measured);
  const double error1 = std::fabs(centsBetween(r.partial1, truth));
  if (c.measured) {
    // Its own peak, however faint: within 1 cent where it stands well clear,
    // within its (honest) uncertainty where it barely does.
    EXPECT_LE(error1, std::max(1.0, 3.0 * r.centsUncertainty)) << "uncertainty " << r.centsUncertainty;
  } else {
    // Partial 1 a wound string's 8-12 cents flat of the law: the fit alone
    // would claim a hundredth of a cent.
    EXPECT_LE(error1, 2.0 * r.centsUncertainty) << "uncertainty " << r.centsUncertainty;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wound, ReadingWeakPartial1,
    testing::Values(WeakCase{"A0,strings=1,wound=-8:-4:-1.6,p1=-30,noise=-60,seed=2", true},
                    WeakCase{"C1,strings=1,wound=-10:-5:-2,p1=-40,noise=-70,seed=3", true},
                    WeakCase{"A0,strings=1,wound=-8:-4:-1.6,p1=-40,noise=-22,seed=2", true},
                    WeakCase{"C1,strings=1,wound=-10:-5:-2,p1=-40,noise=-18,seed=3", true},
                    WeakCase{"E1,strings=1,wound=-6:-3:-1.2,p1=-30,noise=-15,seed=4", true},
                    WeakCase{"A#1,strings=1,wound=-12:-6:-2.4,p1=-35,noise=-18,seed=5", true},
                    WeakCase{"A#0,strings=1,wound=-12:-6:-2.4,p1=-60,noise=-20,seed=6", false},
                    WeakCase{"D1,strings=1,wound=-8:-4:-1.6,p1=-60,noise=-20,seed=7", false}),
    [](const testing::TestParamInfo<WeakCase>& info) {
      const std::string tone = info.param.tone;
      std::string name = tone.substr(0, tone.find(','));
      std::replace(name.begin(), name.end(), '#', 's');
      const std::string noise = tone.substr(tone.find("noise=-") + 7, 2);
      return name + (info.param.measured ? "_faint_noise" : "_under_the_noise") + noise;
    });

struct BadInput {
  std::string name;
  size_t samples;
  double rate;
  double a4;
  int maxPartials;
  std::string says;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class ReadingBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(ReadingBadInput, SaysWhyAndFindsNothing) {
  const BadInput& c = GetParam();
  const std::vector<double> x(c.samples, 0.0);
  ReadingOptions options;
  options.a4 = c.a4;
  options.maxPartials = c.maxPartials;
  const StringReading r = readString(std::span<const double>(x), c.rate, options);
  EXPECT_FALSE(r.found);
  EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
  EXPECT_EQ(r.keyNumber, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingBadInput,
    testing::Values(BadInput{"too_short", 4095, 44100.0, 440.0, 32, "4095 samples"},
                    BadInput{"empty", 0, 44100.0, 440.0, 32, "0 samples"},
                    BadInput{"too_long", (size_t{1} << 20) + 1, 44100.0, 440.0, 32, "cannot be read"},
                    BadInput{"rate_zero", 65536, 0.0, 440.0, 32, "sample rate"},
                    BadInput{"rate_nan", 65536, std::numeric_limits<double>::quiet_NaN(), 440.0, 32, "sample rate"},
                    BadInput{"a4_low", 65536, 44100.0, 399.0, 32, "A4 = 399"},
                    BadInput{"a4_high", 65536, 44100.0, 481.0, 32, "outside 400..480"},
                    BadInput{"no_partials", 65536, 44100.0, 440.0, 0, "partials"},
                    BadInput{"too_many_partials", 65536, 44100.0, 440.0, 33, "1 to 32"}),
    [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

TEST(ReadingBadInput, NonFiniteSampleIsRefused) {
  std::vector<double> x(kRecord, 0.0);
  x[100] = std::numeric_limits<double>::infinity();
  const StringReading r = read(x);
  EXPECT_FALSE(r.found);
  EXPECT_NE(r.error.find("not a finite number"), std::string::npos);
}

}  // namespace
