// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The test tone as test material: every earlier description still gives
// the same samples bit for bit, and the settings of a more real note (one
// to three strings, their spread and levels, a wound string's partials, a
// weak partial 1, the double decay, the hammer's knock, room noise) sound
// exactly as the truth says: partials measured from the rendered sound
// against their formula, beats against their rate, decays against their
// time constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sources/tone.h"

namespace {

constexpr double kRate = 44100.0;

ToneSpec parsed(const std::string& text) {
  ToneSpec spec;
  std::string error;
  EXPECT_TRUE(parseToneSpec(text, &spec, &error)) << error;
  return spec;
}

std::vector<int16_t> rendered(const ToneSpec& spec, size_t n, double rate = kRate) {
  ToneGenerator generator(spec, rate);
  std::vector<int16_t> out(n);
  generator.render(out.data(), n);
  return out;
}

// Unrounded values, for measuring frequencies closer than a 16-bit step allows.
std::vector<double> values(const std::string& text, size_t n) {
  ToneGenerator generator(parsed(text), kRate);
  std::vector<double> out(n, 0.0);
  generator.mix(out.data(), n);
  return out;
}

uint64_t fnv1a(const std::vector<int16_t>& samples) {
  uint64_t h = 1469598103934665603ull;
  for (const int16_t v : samples) {
    const auto u = static_cast<uint16_t>(v);
    for (const unsigned byte : {static_cast<unsigned>(u & 0xFFu), static_cast<unsigned>(u >> 8)}) {
      h ^= byte;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// The complex amplitude of `x` at `hz` over a Hann window of `length`
// samples from `from`: the window's sidelobes keep partials a few Hz away
// out of it.
std::complex<double> amplitudeAt(const std::vector<double>& x, double hz, size_t from, size_t length) {
  std::complex<double> sum = 0.0;
  double weights = 0.0;
  for (size_t i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (length - 1));
    const double t = static_cast<double>(from + i) / kRate;
    sum += w * x[from + i] * std::polar(1.0, -2.0 * std::numbers::pi * hz * t);
    weights += w;
  }
  return 2.0 * sum / weights;
}

// Frequency near `hz` from the phase advance between two windows 0.5 s apart.
double measuredFrequency(const std::vector<double>& x, double hz) {
  const size_t length = 8192;
  const size_t hop = 22050;
  const std::complex<double> a = amplitudeAt(x, hz, 4410, length);
  const std::complex<double> b = amplitudeAt(x, hz, 4410 + hop, length);
  return hz + std::arg(b / a) / (2.0 * std::numbers::pi * hop / kRate);
}

// ---- Earlier descriptions ----------------------------------------------

struct GoldenCase {
  std::string spec;
  double rate;
  uint64_t hash;  // FNV-1a of the first 9 s (two strikes and a damper), as rendered before the new settings
};
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.spec << " at " << c.rate; }

class EarlierTones : public testing::TestWithParam<GoldenCase> {};

TEST_P(EarlierTones, KeepEverySample) {
  const GoldenCase& c = GetParam();
  EXPECT_EQ(fnv1a(rendered(parsed(c.spec), static_cast<size_t>(9 * c.rate), c.rate)), c.hash);
}

INSTANTIATE_TEST_SUITE_P(
    Golden, EarlierTones,
    testing::Values(GoldenCase{"A0", 44100, 0x507e6ed87a2c6dc6ull}, GoldenCase{"A#0", 44100, 0xaa20b71ab8a9b185ull},
                    GoldenCase{"C2", 44100, 0x5428a634373a15aaull}, GoldenCase{"A4", 44100, 0x27bb64c922337d5dull},
                    GoldenCase{"A4,partials=32", 44100, 0xb5b5cd94faf949a0ull},
                    GoldenCase{"C6,cents=-20,beats=2", 44100, 0xf5433d6b1168f193ull},
                    GoldenCase{"C8", 44100, 0x2faf591c6800c4bcull},
                    GoldenCase{"1000,partials=1,beats=0,b=0", 44100, 0x947797776b524f9cull},
                    GoldenCase{"A4,beats=0", 44100, 0x24fd7af4fec8c825ull},
                    GoldenCase{"G3,cents=3,b=0.0007,level=0.2", 44100, 0x7e6df68e9ac52838ull},
                    GoldenCase{"E1,beats=0.5,partials=20", 44100, 0x3367412cca1dd01bull},
                    GoldenCase{"27.5,b=0.0003,beats=0", 44100, 0x8e9891b8d0db54d0ull},
                    GoldenCase{"D#7,level=0.9,beats=12", 44100, 0x32aeac5ab29037c9ull},
                    GoldenCase{"A0", 48000, 0x8a9013d20e938384ull}, GoldenCase{"C2", 48000, 0xfc5245c1fd9c0780ull},
                    GoldenCase{"A4", 48000, 0x08eb6584933179b1ull},
                    GoldenCase{"C6,cents=-20,beats=2", 48000, 0x7cebb3a5fc1905e0ull},
                    GoldenCase{"D#7,level=0.9,beats=12", 48000, 0x897d9c140592a4f3ull}));

// ---- Where the strings and partials lie --------------------------------

struct StringsCase {
  std::string spec;
  std::vector<double> cents;  // each string's fundamental from the note's, in cents
};
void PrintTo(const StringsCase& c, std::ostream* os) { *os << c.spec; }

class ToneStrings : public testing::TestWithParam<StringsCase> {};

TEST_P(ToneStrings, LieWhereTheSpecPutsThem) {
  const ToneSpec spec = parsed(GetParam().spec);
  const std::vector<ToneString> strings = toneStrings(spec);
  ASSERT_EQ(strings.size(), GetParam().cents.size());
  for (size_t s = 0; s < strings.size(); ++s) {
    EXPECT_NEAR(1200.0 * std::log2(strings[s].fundamental / spec.fundamental()), GetParam().cents[s], 1e-9) << s;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ToneStrings,
                         testing::Values(StringsCase{"A4,strings=1", {0.0}},
                                         StringsCase{"A4,strings=2,spread=2", {-1.0, 1.0}},
                                         StringsCase{"C3,strings=3,spread=1.5", {-0.75, 0.0, 0.75}},
                                         StringsCase{"A1,offsets=-0.4:0.1:0.9", {-0.4, 0.1, 0.9}},
                                         StringsCase{"A2,offsets=0.3,cents=5", {0.3}}));

TEST(ToneStrings, BeatRatesInHertzSpaceTheStringsAsBefore) {
  const ToneSpec two = parsed("A4,beats=2");
  const std::vector<ToneString> a = toneStrings(two);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_DOUBLE_EQ(a[0].fundamental, 439.0);
  EXPECT_DOUBLE_EQ(a[1].fundamental, 441.0);
  const std::vector<ToneString> b = toneStrings(parsed("A4,strings=3,beats=2"));
  ASSERT_EQ(b.size(), 3u);
  EXPECT_DOUBLE_EQ(b[1].fundamental, 440.0);
  EXPECT_DOUBLE_EQ(b[2].fundamental, 441.0);
}

// A wound string: partials 1-3 off the stiff-string law by their cents,
// the rest on it; measured from the sound, 1 mHz (a tenth of a cent at 20 Hz).
TEST(ToneStrings, WoundPartialsSoundWhereTheTruthSays) {
  const std::string text = "A1,strings=1,b=0.0002,wound=-9:-4.5:-1.8,partials=6,decay=20";
  const ToneSpec spec = parsed(text);
  const std::vector<ToneString> strings = toneStrings(spec);
  ASSERT_EQ(strings.size(), 1u);
  const std::vector<double> x = values(text, 44100);
  const double f = 55.0;
  const double woundCents[] = {-9.0, -4.5, -1.8, 0.0, 0.0, 0.0};
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const double law = n * f * std::sqrt(1.0 + 0.0002 * n * n) * std::exp2(woundCents[n - 1] / 1200.0);
    EXPECT_NEAR(strings[0].partials[static_cast<size_t>(n) - 1], law, 1e-9 * law);
    EXPECT_NEAR(measuredFrequency(x, law), law, 1e-3);
  }
}

// Two equal strings cancel every 1/(beat rate) s, first at half of it;
// three equally spaced ones at a third and two thirds (1 + 2 cos = 0).
struct BeatCase {
  std::string spec;
  double nullAt;  // s, in units of 1/(spacing of neighbouring strings in Hz)
};
void PrintTo(const BeatCase& c, std::ostream* os) { *os << c.spec; }

class UnisonBeats : public testing::TestWithParam<BeatCase> {};

TEST_P(UnisonBeats, NullsFallAtTheBeatRate) {
  const std::string text = GetParam().spec;
  const std::vector<ToneString> strings = toneStrings(parsed(text));
  const double spacing = strings[1].partials[0] - strings[0].partials[0];
  const double expected = GetParam().nullAt / spacing;
  const std::vector<double> x = values(text, static_cast<size_t>((expected + 1.0) * kRate));
  // The quietest 10 ms within 30 % of the expected null.
  double quietest = 1e300, at = 0.0;
  for (double t = 0.7 * expected; t < 1.3 * expected; t += 0.002) {
    const double level = std::abs(amplitudeAt(x, 440.0, static_cast<size_t>(t * kRate), 441));
    if (level < quietest) {
      quietest = level;
      at = t + 0.005;
    }
  }
  EXPECT_NEAR(at, expected, 0.004 * expected);
}

INSTANTIATE_TEST_SUITE_P(Table, UnisonBeats,
                         testing::Values(BeatCase{"A4,strings=2,spread=1,partials=1,b=0,decay=100", 0.5},
                                         BeatCase{"A4,strings=3,spread=2,partials=1,b=0,decay=100", 1.0 / 3.0},
                                         BeatCase{"A4,strings=2,beats=0.8,partials=1,b=0,decay=100", 0.5}));

// Unequal strings: the envelope swings between (1 + g) and (1 - g).
TEST(ToneLevels, StringGainsSetTheBeatsDepth) {
  const std::string text = "A4,strings=2,beats=1,gains=0:-6,partials=1,b=0,decay=100";
  const std::vector<double> x = values(text, 3 * 44100);
  double lo = 1e300, hi = 0.0;
  for (double t = 0.05; t < 2.0; t += 0.005) {
    const double level = std::abs(amplitudeAt(x, 440.0, static_cast<size_t>(t * kRate), 441));
    lo = std::min(lo, level);
    hi = std::max(hi, level);
  }
  const double g = std::pow(10.0, -6.0 / 20.0);
  EXPECT_NEAR(hi / lo, (1.0 + g) / (1.0 - g), 0.02 * (1.0 + g) / (1.0 - g));
}

// p1 scales partial 1 alone: against partial 2, a tenth of the amplitude at -20 dB.
TEST(ToneLevels, WeakPartial1IsWeakByItsDecibels) {
  auto ratio = [](const std::string& text) {
    const std::vector<double> x = values(text, 44100);
    return std::abs(amplitudeAt(x, 110.0, 4410, 8192)) / std::abs(amplitudeAt(x, 220.0, 4410, 8192));
  };
  const double plain = ratio("A2,strings=1,b=0,partials=4");
  const double weak = ratio("A2,strings=1,b=0,partials=4,p1=-20");
  EXPECT_NEAR(weak / plain, 0.1, 1e-3);
}

// Prompt sound and aftersound: the level of partial 1 follows
// e^(-t/decay) + a e^(-t/afterdecay), a = 10^(after/20).
TEST(ToneLevels, DoubleDecayFollowsItsTwoTimeConstants) {
  const std::string text = "A3,strings=1,b=0,partials=1,decay=0.3,after=-20,afterdecay=6";
  const std::vector<double> x = values(text, static_cast<size_t>(3.5 * kRate));
  auto model = [](double t) { return std::exp(-t / 0.3) + 0.1 * std::exp(-t / 6.0); };
  const size_t length = 2205;  // 50 ms
  auto level = [&](double t) {
    return std::abs(amplitudeAt(x, 220.0, static_cast<size_t>(t * kRate) - length / 2, length));
  };
  const double first = level(0.1);
  for (const double t : {0.3, 0.6, 1.0, 2.0, 3.0}) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(level(t) / first, model(t) / model(0.1), 0.01 * model(t) / model(0.1));
  }
}

// ---- The hammer and the room -------------------------------------------

TEST(ToneNoise, HammerKnocksOnlyAtTheStrike) {
  const ToneSpec plain = parsed("C4,beats=1");
  const ToneSpec knocked = parsed("C4,beats=1,hammer=-10");
  const size_t n = static_cast<size_t>(9 * kRate);
  const std::vector<int16_t> a = rendered(plain, n);
  const std::vector<int16_t> b = rendered(knocked, n);
  const size_t strike = static_cast<size_t>(kStrikePeriodSeconds * kRate);
  const size_t knock = static_cast<size_t>(kHammerLengthSeconds * kRate);
  const double peak = *std::max_element(a.begin(), a.begin() + 44100);
  for (size_t start = 0; start < n; start += strike) {
    double largest = 0.0;
    for (size_t i = start; i < std::min(n, start + strike); ++i) {
      const double d = std::fabs(static_cast<double>(b[i]) - a[i]);
      if (i >= start + knock) {
        ASSERT_EQ(d, 0.0) << "sample " << i << " changed after the knock";
      }
      largest = std::max(largest, d);
    }
    // White noise of amplitude peak * 10^(-10/20) under e^(-t / 5 ms): its
    // highest sample lies near the top of that.
    EXPECT_GT(largest, 0.6 * std::pow(10.0, -0.5) * peak);
    EXPECT_LT(largest, 1.0 * std::pow(10.0, -0.5) * peak + 1.0);
  }
}

TEST(ToneNoise, RoomNoiseHasItsLevelAndNothingElseChanges) {
  const std::vector<double> plain = values("E2,beats=0.4", 2 * 44100);
  const std::vector<double> noisy = values("E2,beats=0.4,noise=-40", 2 * 44100);
  double peak = 0.0, power = 0.0;
  for (size_t i = 0; i < plain.size(); ++i) {
    peak = std::max(peak, i < 44100 ? plain[i] : 0.0);
    power += (noisy[i] - plain[i]) * (noisy[i] - plain[i]);
  }
  const double rms = std::sqrt(power / static_cast<double>(plain.size()));
  EXPECT_NEAR(rms, 0.01 * peak, 0.0005 * peak);
}

// ---- Determinism ---------------------------------------------------------

const char* const kEverything =
    "G2,offsets=-0.6:0.2:0.7,gains=0:-1:-3,wound=-5:-2,p1=-12,after=-15,afterdecay=9,hammer=-12,noise=-50,seed=7";

TEST(ToneDeterminism, SameSpecSameSamplesAndTheSeedMovesOnlyTheNoise) {
  const size_t n = static_cast<size_t>(5 * kRate);
  const std::vector<int16_t> a = rendered(parsed(kEverything), n);
  EXPECT_EQ(a, rendered(parsed(kEverything), n));
  std::string other = kEverything;
  other.replace(other.find("seed=7"), 6, "seed=8");
  const std::vector<int16_t> b = rendered(parsed(other), n);
  size_t differing = 0;
  double largest = 0.0;
  for (size_t i = 0; i < n; ++i) {
    differing += a[i] != b[i] ? 1 : 0;
    if (i % static_cast<size_t>(kStrikePeriodSeconds * kRate) >= static_cast<size_t>(kHammerLengthSeconds * kRate)) {
      largest = std::max(largest, std::fabs(static_cast<double>(a[i]) - b[i]));
    }
  }
  EXPECT_GT(differing, n / 2) << "the seed should change the noise";
  // Away from the knocks only the room noise differs: twice its amplitude at most.
  EXPECT_LT(largest, 2.0 * 0.5 * 32767.0 * std::pow(10.0, -50.0 / 20.0) * std::sqrt(3.0) + 1.0);
}

// mix() adds the values render() rounds to what the buffer holds.
TEST(ToneDeterminism, MixAddsWhatRenderRounds) {
  const ToneSpec spec = parsed(kEverything);
  const std::vector<int16_t> samples = rendered(spec, 50000);
  ToneGenerator generator(spec, kRate);
  std::vector<double> once(50000, 0.0);
  generator.mix(once.data(), once.size());
  std::vector<double> twice = once;
  generator.setPosition(0);
  generator.mix(twice.data(), twice.size());
  for (size_t i = 0; i < once.size(); ++i) {
    ASSERT_EQ(std::clamp(std::nearbyint(once[i]), -32768.0, 32767.0), samples[i]) << i;
    ASSERT_EQ(twice[i], 2.0 * once[i]) << i;
  }
}

// A strike period of its own, for tools placing strikes: the damper falls
// 0.5 s before it, and the note strikes again at it.
TEST(ToneDeterminism, StrikePeriodMovesTheDamperAndTheNextStrike) {
  ToneSpec spec = parsed("A3,beats=0");
  spec.strikePeriod = 1.5;
  const std::vector<int16_t> x = rendered(spec, static_cast<size_t>(3 * kRate));
  auto loudest = [&](double from, double to) {
    int most = 0;
    for (size_t i = static_cast<size_t>(from * kRate); i < static_cast<size_t>(to * kRate); ++i) {
      most = std::max(most, std::abs(static_cast<int>(x[i])));
    }
    return most;
  };
  EXPECT_GT(loudest(0.9, 1.0), 3000);
  EXPECT_LE(loudest(1.45, 1.5), 1);  // 0.45 s of damper: e^-11
  EXPECT_EQ(std::vector<int16_t>(x.begin(), x.begin() + 2000),
            std::vector<int16_t>(x.begin() + 66150, x.begin() + 68150));
}

// ---- The description ---------------------------------------------------

TEST(ToneSpecSettings, EveryNewSettingIsRead) {
  const ToneSpec s = parsed(
      "tone:C2,strings=3,spread=1.2,gains=0:-2:-4,wound=-8:-3,p1=-25,decay=3,after=-14,afterdecay=12,"
      "hammer=-18,noise=-70,seed=42");
  EXPECT_EQ(s.strings, 3);
  EXPECT_EQ(s.spread, 1.2);
  EXPECT_EQ(s.gains, (std::vector<double>{0.0, -2.0, -4.0}));
  EXPECT_EQ(s.wound, (std::vector<double>{-8.0, -3.0}));
  EXPECT_EQ(s.partial1Db, -25.0);
  EXPECT_EQ(s.decay, 3.0);
  EXPECT_EQ(s.aftersound, -14.0);
  EXPECT_EQ(s.afterDecay, 12.0);
  EXPECT_EQ(s.hammer, -18.0);
  EXPECT_EQ(s.noise, -70.0);
  EXPECT_EQ(s.seed, 42u);
  EXPECT_EQ(parsed("A4,offsets=-1:1").strings, 2);
  EXPECT_EQ(parsed("A4").strings, 2);
  EXPECT_FALSE(parsed("A4").hammer.has_value());
}

struct BadSpec {
  std::string spec;
  std::string mustSay;
};
void PrintTo(const BadSpec& c, std::ostream* os) { *os << c.spec; }

class ToneSpecRefusal : public testing::TestWithParam<BadSpec> {};

TEST_P(ToneSpecRefusal, NamesTheTextAndWhy) {
  ToneSpec spec;
  spec.cents = 7.0;
  std::string error;
  EXPECT_FALSE(parseToneSpec(GetParam().spec, &spec, &error));
  EXPECT_NE(error.find(GetParam().spec), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().mustSay), std::string::npos) << error;
  EXPECT_EQ(spec.cents, 7.0) << "a refused spec left its mark";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToneSpecRefusal,
    testing::Values(
        BadSpec{"A4,strings=4", "strings=4 is not a whole number 1..3"},
        BadSpec{"A4,strings=1.5", "not a whole number"}, BadSpec{"A4,beats=1,spread=1", "give one of them"},
        BadSpec{"A4,spread=1,offsets=0:1", "give one of them"},
        BadSpec{"A4,strings=3,offsets=0:1", "strings=3 but 2 offsets"},
        BadSpec{"A4,strings=1,spread=1", "a single string has no beat rate"},
        BadSpec{"A4,strings=1,beats=2", "a single string has no beat rate"},
        BadSpec{"A4,strings=2,gains=0:-1:-2", "3 gains for 2 strings"},
        BadSpec{"A4,offsets=0:1:2:3", "at most 3 numbers"}, BadSpec{"A4,wound=1::2", "needs numbers between colons"},
        BadSpec{"A4,wound=200", "outside -100..100 cents"}, BadSpec{"A4,gains=-70", "outside -60..60 dB"},
        BadSpec{"A4,spread=-1", "spread=-1 is outside 0..100 cents"},
        BadSpec{"A4,p1=-61", "p1=-61 is outside -60..20 dB"}, BadSpec{"A4,decay=0", "decay=0 is outside 0.02..200 s"},
        BadSpec{"A4,after=3", "after=3 is outside -80..0 dB"}, BadSpec{"A4,afterdecay=500", "outside 0.02..200 s"},
        BadSpec{"A4,hammer=30", "hammer=30 is outside -80..20 dB"},
        BadSpec{"A4,noise=1", "noise=1 is outside -120..0 dB"}, BadSpec{"A4,seed=-1", "seed=-1 is not a whole number"},
        BadSpec{"A4,hammer", "needs a number"}, BadSpec{"A4,loud=3", "unknown setting \"loud\""}));

}  // namespace
