// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The beat counter on synthetic strings with known beat rates: unisons and
// intervals across the rate range and the keyboard, decaying and steady;
// three strings with two rates; sounds that must show no rate; the restart
// at a new strike; and bad input. Then two keys struck together, counted
// in the band of their coinciding partials on the targets (alone, with a
// third key sounding, and a single string or nothing in the band), and a
// unison's rate holding while the note sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "beat/beat_rate.h"
#include "beat/interval_band.h"
#include "piano/interval_checks.h"
#include "piano/keys.h"
#include "piano/piano_targets.h"
#include "platform/sources/tone.h"

namespace {

constexpr double kRate = 44100.0;

// One string: fundamental, loudness, and the register's partial profile.
struct Str {
  double frequency;
  double amplitude;
  double inharmonicity = -1.0;  // negative: the sound's
};

enum class Profile { Falling, Bass };  // 1/n; or weak fundamental, strongest near n = 3

struct Sound {
  std::vector<Str> strings;
  Profile profile = Profile::Falling;
  int partials = 12;
  double inharmonicity = 4e-4;
  double tau = 0.0;           // amplitude decay of the fundamental, s; 0: steady
  double seconds = 6.0;
  double stopAt = 0.0;        // damper at this time (40 ms fall), 0: none
  double noiseRms = 0.0;      // white noise added, 16-bit units
  uint32_t seed = 1;
};

double partialFrequency(double f, int n, double b) { return n * f * std::sqrt(1.0 + b * n * n); }

// Renders at a peak near half of full scale. Partial phases are random
// (seeded) and upper partials die faster, as on a real string.
std::vector<int16_t> render(const Sound& sound) {
  const size_t total = static_cast<size_t>(sound.seconds * kRate);
  std::vector<double> acc(total, 0.0);
  std::mt19937 random(sound.seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  for (const Str& str : sound.strings) {
    const double b = str.inharmonicity >= 0.0 ? str.inharmonicity : sound.inharmonicity;
    for (int n = 1; n <= sound.partials; ++n) {
      const double f = partialFrequency(str.frequency, n, b);
      if (f >= 0.45 * kRate) {
        break;
      }
      const double profile = sound.profile == Profile::Falling
                                 ? 1.0 / n
                                 : n / (1.0 + (n / 3.0) * (n / 3.0)) / 1.5;
      const double decay = sound.tau > 0.0 ? (1.0 + 0.3 * (n - 1)) / (sound.tau * kRate) : 0.0;
      const double w = 2.0 * std::numbers::pi * f / kRate;
      const double p0 = phase(random);
      // A phasor per partial, set afresh from the closed form every 4096
      // samples so rounding never accumulates.
      for (size_t start = 0; start < total; start += 4096) {
        const size_t end = std::min(total, start + 4096);
        const double t0 = static_cast<double>(start);
        double mag = str.amplitude * profile * std::exp(-decay * t0);
        double re = mag * std::cos(w * t0 + p0);
        double im = mag * std::sin(w * t0 + p0);
        const double sr = std::exp(-decay) * std::cos(w);
        const double si = std::exp(-decay) * std::sin(w);
        for (size_t i = start; i < end; ++i) {
          acc[i] += im;
          const double r = re * sr - im * si;
          im = re * si + im * sr;
          re = r;
        }
      }
    }
  }
  double peak = 0.0;
  for (const double v : acc) {
    peak = std::max(peak, std::fabs(v));
  }
  const double scale = peak > 0.0 ? 16000.0 / peak : 0.0;
  std::normal_distribution<double> noise(0.0, sound.noiseRms);
  std::vector<int16_t> out(total);
  for (size_t i = 0; i < total; ++i) {
    double v = acc[i] * scale;
    if (sound.stopAt > 0.0) {
      const double t = static_cast<double>(i) / kRate - sound.stopAt;
      if (t > 0.0) {
        v *= std::exp(-t / 0.04);
      }
    }
    if (sound.noiseRms > 0.0) {
      v += noise(random);
    }
    out[i] = static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
  }
  return out;
}

// Every second's estimate, for failure messages.
std::string describe(const std::vector<BeatRate>& rates) {
  std::string text;
  for (const BeatRate& r : rates) {
    text += " " + std::to_string(static_cast<int>(r.time)) + "s:" +
            (r.found ? std::to_string(r.rate) : std::string("none")) + "(" + std::to_string(r.confidence) + ")";
  }
  return text;
}

// Feeds `samples` in pieces of 37 and `large` samples in turn, and asks once.
BeatRate estimateInPieces(BeatRateEstimator& estimator, std::span<const int16_t> samples, size_t large) {
  size_t at = 0;
  for (size_t piece = 0; at < samples.size(); ++piece) {
    const size_t n = std::min(samples.size() - at, piece % 2 == 0 ? size_t{37} : large);
    estimator.feed(samples.subspan(at, n));
    at += n;
  }
  return estimator.estimate();
}

// Tolerance of the goal: 2 % or 0.03 Hz, the larger.
double tolerance(double rate) { return std::max(0.02 * rate, 0.03); }

struct Note {
  const char* name;
  double frequency;
  Profile profile;
  int partials;
  double inharmonicity;
  double tau;  // amplitude decay when decaying, s
  double maxRate;  // fastest unison beat tried: a wider one would be two notes
};

constexpr Note kNotes[] = {
    {"A0", 27.5, Profile::Bass, 30, 1.5e-4, 8.0, 2.0},  // 2 Hz is 125 cents here
    {"A2", 110.0, Profile::Falling, 16, 2e-4, 6.0, 14.0},
    {"A4", 440.0, Profile::Falling, 12, 4e-4, 4.0, 14.0},
    {"C7", 2093.0, Profile::Falling, 6, 4e-3, 3.5, 14.0},
};

struct BeatCase {
  std::string name;
  Sound sound;
  double expected;  // Hz
};

void PrintTo(const BeatCase& c, std::ostream* os) { *os << c.name; }

std::string rateName(double rate) {
  std::string text = std::to_string(rate);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') {
    text.pop_back();
  }
  std::replace(text.begin(), text.end(), '.', '_');
  return text + "Hz";
}

// Long enough for the rate to show (1.5 beat periods after the attack)
// and be checked for a few seconds after.
double secondsFor(double rate) { return std::max(6.0, std::ceil(kBeatMinPeriods / rate) + 4.0); }

std::vector<BeatCase> unisonCases() {
  std::vector<BeatCase> cases;
  for (const Note& note : kNotes) {
    for (const double rate : {0.3, 0.5, 1.0, 2.0, 3.7, 6.0, 10.0, 14.0}) {
      if (rate > note.maxRate) {
        continue;
      }
      for (const bool decaying : {false, true}) {
        Sound s;
        // Strings a beat apart at the fundamental, one a little weaker (a
        // real unison never cancels to silence).
        s.strings = {{note.frequency - rate / 2.0, 1.0}, {note.frequency + rate / 2.0, 0.8}};
        s.profile = note.profile;
        s.partials = note.partials;
        s.inharmonicity = note.inharmonicity;
        s.tau = decaying ? note.tau : 0.0;
        s.seconds = secondsFor(rate);
        s.seed = static_cast<uint32_t>(cases.size() + 1);
        // The fundamentals' difference; each higher partial beats at about
        // n times it, which the envelope holds more weakly.
        const double expected = partialFrequency(s.strings[1].frequency, 1, s.inharmonicity) -
                                partialFrequency(s.strings[0].frequency, 1, s.inharmonicity);
        cases.push_back({std::string("Unison_") + note.name + "_" + rateName(rate) +
                             (decaying ? "_Decaying" : "_Steady"),
                         s, expected});
      }
    }
  }
  // A room's noise over a decaying unison: 40 dB and 30 dB below the
  // strike at its start, reached within a few seconds as the note decays.
  for (const double rms : {100.0, 300.0}) {
    Sound s;
    s.strings = {{439.0, 1.0}, {441.0, 0.8}};
    s.tau = 4.0;
    s.seconds = 8.0;
    s.noiseRms = rms;
    s.seed = static_cast<uint32_t>(rms);
    cases.push_back({"Unison_A4_2Hz_Decaying_NoiseRms" + std::to_string(static_cast<int>(rms)), s,
                     partialFrequency(441.0, 1, s.inharmonicity) - partialFrequency(439.0, 1, s.inharmonicity)});
  }
  return cases;
}

// Two single strings a just interval apart, detuned so their coinciding
// partials (p of the lower, q of the upper) beat at `rate`.
BeatCase interval(const char* name, double lower, int p, int q, double rate, bool decaying) {
  Sound s;
  const double b = 3e-4;
  const double upper = (partialFrequency(lower, p, b) + rate) / (q * std::sqrt(1.0 + b * q * q));
  s.strings = {{lower, 1.0}, {upper, 1.0}};
  s.partials = 12;
  s.inharmonicity = b;
  s.tau = decaying ? 5.0 : 0.0;
  s.seconds = secondsFor(rate);
  s.seed = static_cast<uint32_t>(p * 100 + q * 10 + static_cast<int>(rate * 10));
  return {std::string(name) + "_" + rateName(rate) + (decaying ? "_Decaying" : "_Steady"), s, rate};
}

// Major thirds beat fast, fifths slowly, as tempered on a piano.
std::vector<BeatCase> intervalCases() {
  std::vector<BeatCase> cases;
  for (const bool decaying : {false, true}) {
    cases.push_back(interval("Fifth_A3E4", 220.0, 3, 2, 0.5, decaying));
    cases.push_back(interval("Octave_A3A4", 220.0, 2, 1, 2.0, decaying));
  }
  cases.push_back(interval("MajorThird_F3A3", 174.61, 5, 4, 6.9, false));
  cases.push_back(interval("MajorThird_F2A2", 87.31, 5, 4, 3.7, false));
  cases.push_back(interval("Fourth_C4F4", 261.63, 4, 3, 1.2, false));
  return cases;
}

// Intervals whose coinciding partials are high and weak (a third's fifth
// and fourth partials, 1/5 and 1/4 of the fundamental, dying faster): in
// the envelope of the whole sound their beat is a few percent deep and
// fades as the note decays, so it may show late, briefly or not at all.
std::vector<BeatCase> fadingIntervalCases() {
  std::vector<BeatCase> cases;
  cases.push_back(interval("MajorThird_F3A3", 174.61, 5, 4, 6.9, true));
  cases.push_back(interval("MajorThird_F2A2", 87.31, 5, 4, 3.7, true));
  cases.push_back(interval("Fourth_C4F4", 261.63, 4, 3, 1.2, true));
  for (const bool decaying : {false, true}) {
    cases.push_back(interval("MajorThird_C4E4", 261.63, 5, 4, 10.4, decaying));
  }
  return cases;
}

std::vector<BeatCase> threeStringCases() {
  std::vector<BeatCase> cases;
  {
    Sound s;  // two strings 1 Hz apart; a weak third 3.7 Hz off
    s.strings = {{440.0, 1.0}, {441.0, 0.9}, {443.7, 0.3}};
    s.tau = 4.0;
    s.seconds = 7.0;
    cases.push_back({"ThreeStrings_A4_1Hz_Over_3_7Hz", s,
                     partialFrequency(441.0, 1, s.inharmonicity) - partialFrequency(440.0, 1, s.inharmonicity)});
  }
  {
    Sound s;  // a strong pair 3 Hz apart; a weak third 0.6 Hz off the first
    s.strings = {{110.0, 1.0}, {113.0, 1.0}, {110.6, 0.3}};
    s.partials = 16;
    s.inharmonicity = 2e-4;
    s.seconds = 7.0;
    cases.push_back({"ThreeStrings_A2_3Hz_Over_0_6Hz", s,
                     partialFrequency(113.0, 1, s.inharmonicity) - partialFrequency(110.0, 1, s.inharmonicity)});
  }
  return cases;
}

class BeatRateTable : public ::testing::TestWithParam<BeatCase> {};

// Goal: within 2 % or 0.03 Hz from one second after the rate first shows,
// for as long as the note sounds; and the rate must show no later than one
// second after the window first holds enough beat periods.
TEST_P(BeatRateTable, RateWithinGoal) {
  const BeatCase& c = GetParam();
  const std::vector<int16_t> samples = render(c.sound);
  const std::vector<BeatRate> rates = beatRatesPerSecond(samples, kRate);
  ASSERT_EQ(rates.size(), static_cast<size_t>(c.sound.seconds));
  const double latestFirst = std::ceil(std::max(kBeatMinWindowSeconds, kBeatMinPeriods / c.expected) + 0.1) + 1.0;
  double first = 0.0;
  for (const BeatRate& r : rates) {
    if (r.found) {
      first = r.time;
      break;
    }
  }
  SCOPED_TRACE("estimates:" + describe(rates));
  ASSERT_GT(first, 0.0) << "no rate shown for an expected " << c.expected << " Hz";
  EXPECT_LE(first, latestFirst) << "rate first shown late";
  double maxError = 0.0;
  int checked = 0;
  for (const BeatRate& r : rates) {
    if (r.time < first + 1.0) {
      continue;
    }
    ASSERT_TRUE(r.found) << "rate lost at " << r.time << " s (confidence " << r.confidence << ")";
    const double error = std::fabs(r.rate - c.expected);
    EXPECT_LE(error, tolerance(c.expected))
        << "at " << r.time << " s: " << r.rate << " Hz, expected " << c.expected << " Hz";
    maxError = std::max(maxError, error);
    ++checked;
  }
  EXPECT_GT(checked, 0);
  RecordProperty("expected_hz", std::to_string(c.expected));
  RecordProperty("first_shown_s", std::to_string(first));
  RecordProperty("max_error_hz", std::to_string(maxError));
  RecordProperty("error_over_tolerance", std::to_string(maxError / tolerance(c.expected)));
}

std::string caseName(const ::testing::TestParamInfo<BeatCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Unisons, BeatRateTable, ::testing::ValuesIn(unisonCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Intervals, BeatRateTable, ::testing::ValuesIn(intervalCases()), caseName);
INSTANTIATE_TEST_SUITE_P(ThreeStrings, BeatRateTable, ::testing::ValuesIn(threeStringCases()), caseName);

class FadingBeat : public ::testing::TestWithParam<BeatCase> {};

// Where the beat may not show, it must not show wrong: every rate shown
// from a second after the first is within the goal's tolerance.
TEST_P(FadingBeat, NoWrongRate) {
  const BeatCase& c = GetParam();
  const std::vector<BeatRate> rates = beatRatesPerSecond(render(c.sound), kRate);
  SCOPED_TRACE("estimates:" + describe(rates));
  double first = 0.0;
  int shown = 0;
  for (const BeatRate& r : rates) {
    if (!r.found) {
      continue;
    }
    if (first == 0.0) {
      first = r.time;
    }
    if (r.time >= first + 1.0) {
      EXPECT_LE(std::fabs(r.rate - c.expected), tolerance(c.expected))
          << "at " << r.time << " s: " << r.rate << " Hz, expected " << c.expected << " Hz";
    }
    ++shown;
  }
  RecordProperty("seconds_shown", std::to_string(shown));
}

INSTANTIATE_TEST_SUITE_P(Intervals, FadingBeat, ::testing::ValuesIn(fadingIntervalCases()), caseName);

struct QuietCase {
  std::string name;
  Sound sound;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

std::vector<QuietCase> quietCases() {
  std::vector<QuietCase> cases;
  for (const Note& note : kNotes) {
    for (const bool decaying : {false, true}) {
      Sound s;
      s.strings = {{note.frequency, 1.0}};
      s.profile = note.profile;
      s.partials = note.partials;
      s.inharmonicity = note.inharmonicity;
      s.tau = decaying ? note.tau : 0.0;
      s.seconds = 10.0;
      cases.push_back({std::string("SingleString_") + note.name + (decaying ? "_Decaying" : "_Steady"), s});
    }
  }
  {
    Sound s;
    s.strings = {{440.0, 1.0}};
    s.tau = 4.0;
    s.seconds = 10.0;
    s.noiseRms = 100.0;  // about 40 dB below the note at its start
    cases.push_back({"SingleString_A4_WithNoise", s});
  }
  {
    Sound s;  // nothing at all
    s.seconds = 10.0;
    cases.push_back({"Silence", s});
  }
  for (const double rms : {30.0, 3000.0}) {
    Sound s;
    s.seconds = 10.0;
    s.noiseRms = rms;
    s.seed = static_cast<uint32_t>(rms);
    cases.push_back({"WhiteNoise_Rms" + std::to_string(static_cast<int>(rms)), s});
  }
  return cases;
}

class NoBeat : public ::testing::TestWithParam<QuietCase> {};

TEST_P(NoBeat, ShowsNoRate) {
  const std::vector<int16_t> samples = render(GetParam().sound);
  for (const BeatRate& r : beatRatesPerSecond(samples, kRate)) {
    EXPECT_FALSE(r.found) << "at " << r.time << " s: " << r.rate << " Hz, confidence " << r.confidence;
  }
}

INSTANTIATE_TEST_SUITE_P(Quiet, NoBeat, ::testing::ValuesIn(quietCases()),
                         [](const ::testing::TestParamInfo<QuietCase>& info) { return info.param.name; });

// A damped note: the rate shows while it sounds and vanishes once it has
// stopped, though the window still holds beating sound.
TEST(BeatRateEstimator, NoRateOnceTheNoteHasEnded) {
  Sound s;
  s.strings = {{439.0, 1.0}, {441.0, 0.8}};
  s.seconds = 9.0;
  s.stopAt = 4.0;
  const std::vector<BeatRate> rates = beatRatesPerSecond(render(s), kRate);
  ASSERT_EQ(rates.size(), 9u);
  for (int t = 2; t <= 4; ++t) {
    EXPECT_TRUE(rates[t - 1].found) << "at " << t << " s";
  }
  for (int t = 5; t <= 9; ++t) {
    EXPECT_FALSE(rates[t - 1].found) << "at " << t << " s: " << rates[t - 1].rate << " Hz";
  }
}

// The test tone strikes every 4 s and damps half a second before: each
// strike starts a new window, so each shows its beat within its first two
// seconds and no rate across the damper.
TEST(BeatRateEstimator, RestartsAtEveryStrikeOfTheTestTone) {
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec("tone:A4,beats=2", &spec, &error)) << error;
  ToneGenerator generator(spec, kRate);
  std::vector<int16_t> samples(static_cast<size_t>(12 * kRate));
  generator.render(samples.data(), samples.size());
  const std::vector<BeatRate> rates = beatRatesPerSecond(samples, kRate);
  ASSERT_EQ(rates.size(), 12u);
  const double expected = 2.0 * std::sqrt(1.0 + spec.effectiveInharmonicity());
  for (const int t : {2, 3, 6, 7, 10, 11}) {
    const BeatRate& r = rates[static_cast<size_t>(t - 1)];
    ASSERT_TRUE(r.found) << "at " << t << " s";
    EXPECT_NEAR(r.rate, expected, tolerance(expected)) << "at " << t << " s";
  }
  for (const int t : {4, 8, 12}) {
    EXPECT_FALSE(rates[static_cast<size_t>(t - 1)].found) << "at " << t << " s";
  }
}

// Cutting the sound into other pieces changes nothing: the envelope is
// built sample by sample.
TEST(BeatRateEstimator, ResultDoesNotDependOnHowTheSoundIsSplit) {
  Sound s;
  s.strings = {{219.0, 1.0}, {221.5, 0.7}};
  s.tau = 4.0;
  s.seconds = 5.0;
  const std::vector<int16_t> samples = render(s);
  BeatRateEstimator whole(kRate);
  whole.feed(samples);
  BeatRateEstimator pieces(kRate);
  const BeatRate a = whole.estimate();
  const BeatRate b = estimateInPieces(pieces, samples, 1000);
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.rate, b.rate);
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_DOUBLE_EQ(a.time, 5.0);
  EXPECT_DOUBLE_EQ(b.time, 5.0);
}

// Doubles on the 16-bit scale give the same rates as the 16-bit samples.
TEST(BeatRateEstimator, DoubleSamplesMatchShortSamples) {
  Sound s;
  s.strings = {{329.0, 1.0}, {332.0, 0.9}};
  s.seconds = 4.0;
  const std::vector<int16_t> shorts = render(s);
  const std::vector<double> doubles(shorts.begin(), shorts.end());
  const std::vector<BeatRate> a = beatRatesPerSecond(shorts, kRate);
  const std::vector<BeatRate> b = beatRatesPerSecond(doubles, kRate);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].found, b[i].found);
    EXPECT_EQ(a[i].rate, b[i].rate);
  }
}

// Fed as it arrives, in pieces of any size, the per-second count gives the
// entries of the whole sound's, to the bit (doubles too: the blocks are
// those of the whole sound's feeding).
TEST(BeatRatesPerSecond, FedInPiecesGivesTheWholeSoundsEntries) {
  Sound s;
  s.strings = {{219.0, 1.0}, {221.5, 0.7}};
  s.tau = 4.0;
  s.seconds = 7.3;
  const std::vector<int16_t> shorts = render(s);
  const std::vector<double> doubles(shorts.begin(), shorts.end());
  const auto same = [](const std::vector<BeatRate>& a, const std::vector<BeatRate>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].found, b[i].found) << i;
      EXPECT_EQ(a[i].rate, b[i].rate) << i;
      EXPECT_EQ(a[i].confidence, b[i].confidence) << i;
      EXPECT_EQ(a[i].time, b[i].time) << i;
      EXPECT_EQ(a[i].windowStart, b[i].windowStart) << i;
      EXPECT_EQ(a[i].peak, b[i].peak) << i;
    }
  };
  for (const size_t piece : {size_t{1}, size_t{37}, size_t{4096}, size_t{44100}, size_t{100000}}) {
    BeatRatesPerSecond fromShorts(kRate);
    BeatRatesPerSecond fromDoubles(kRate);
    std::vector<BeatRate> a, b;
    for (size_t at = 0; at < shorts.size(); at += piece) {
      const size_t n = std::min(piece, shorts.size() - at);
      fromShorts.feed(std::span<const int16_t>(shorts).subspan(at, n), &a);
      fromDoubles.feed(std::span<const double>(doubles).subspan(at, n), &b);
    }
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    same(a, beatRatesPerSecond(shorts, kRate));
    same(b, beatRatesPerSecond(doubles, kRate));
  }
}

TEST(BeatRateEstimator, ResetForgetsTheSound) {
  Sound s;
  s.strings = {{439.0, 1.0}, {441.0, 0.8}};
  s.seconds = 3.0;
  const std::vector<int16_t> samples = render(s);
  BeatRateEstimator estimator(kRate);
  estimator.feed(samples);
  ASSERT_TRUE(estimator.estimate().found);
  estimator.reset();
  EXPECT_EQ(estimator.time(), 0.0);
  EXPECT_FALSE(estimator.estimate().found);
}

TEST(BeatRateEstimator, SecondsAreWholeAndOnlyComplete) {
  std::vector<int16_t> samples(static_cast<size_t>(2.5 * kRate), 0);
  const std::vector<BeatRate> rates = beatRatesPerSecond(samples, kRate);
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates[0].time, 1.0);
  EXPECT_EQ(rates[1].time, 2.0);
  EXPECT_TRUE(beatRatesPerSecond(std::span<const int16_t>(), kRate).empty());
}

TEST(BeatRateEstimator, BadSampleRateIsRefusedWithItsValue) {
  for (const double bad : {0.0, -44100.0, 1000.0, 1e6, std::nan("")}) {
    try {
      BeatRateEstimator estimator(bad);
      ADD_FAILURE() << "sample rate " << bad << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("sample rate"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("8000..192000"), std::string::npos) << e.what();
    }
  }
  const std::vector<int16_t> samples(100, 0);
  EXPECT_THROW(beatRatesPerSecond(samples, 0.0), std::invalid_argument);
}

}  // namespace

namespace {

// Other sample rates keep about 86 envelope points a second, so rates read
// the same: two plain strings 1.7 Hz apart at 48 kHz and at 22.05 kHz.
class OtherSampleRate : public ::testing::TestWithParam<double> {};

TEST_P(OtherSampleRate, ReadsTheSameRate) {
  const double sampleRate = GetParam();
  std::vector<double> samples(static_cast<size_t>(5 * sampleRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    samples[i] = 8000.0 * std::sin(2.0 * std::numbers::pi * 329.15 * t) +
                 6000.0 * std::sin(2.0 * std::numbers::pi * 330.85 * t + 1.0);
  }
  const std::vector<BeatRate> rates = beatRatesPerSecond(samples, sampleRate);
  ASSERT_EQ(rates.size(), 5u);
  for (size_t i = 2; i < rates.size(); ++i) {
    ASSERT_TRUE(rates[i].found) << "at " << rates[i].time << " s";
    EXPECT_NEAR(rates[i].rate, 1.7, tolerance(1.7)) << "at " << rates[i].time << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, OtherSampleRate, ::testing::Values(48000.0, 22050.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return "Hz" + std::to_string(static_cast<int>(info.param));
                         });

}  // namespace

// Where the beats lie: two equal sines at f and f + d, the second starting
// at phase psi, have a power of 1 + cos(2 pi d t + psi), loudest at
// t = (k - psi / 2 pi) / d. The reported peak must be one of these, within
// 2 % of a period: the envelope's spans are symmetric about the times
// given for them, so only the fit's noise over a finite window is left.
struct PeakCase {
  const char* name;
  double beat;   // d, Hz
  double psi;    // radians
  double seconds;
  double decay;  // amplitude time constant, s; 0: steady
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class BeatPeak : public ::testing::TestWithParam<PeakCase> {};

TEST_P(BeatPeak, LiesOnALoudnessPeakWithinTheWindow) {
  const PeakCase& c = GetParam();
  const size_t total = static_cast<size_t>(c.seconds * kRate);
  std::vector<int16_t> samples(total);
  for (size_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double level = c.decay > 0.0 ? std::exp(-t / c.decay) : 1.0;
    const double v = 8000.0 * level *
                     (std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                      std::sin(2.0 * std::numbers::pi * (440.0 + c.beat) * t + c.psi));
    samples[i] = static_cast<int16_t>(std::lround(v));
  }
  const std::vector<BeatRate> rates = beatRatesPerSecond(samples, kRate);
  ASSERT_FALSE(rates.empty());
  const BeatRate& r = rates.back();
  ASSERT_TRUE(r.found);
  const double period = 1.0 / r.rate;
  EXPECT_GE(r.peak, r.windowStart);
  EXPECT_LT(r.peak, r.windowStart + period + 1e-9);
  EXPECT_GT(r.windowStart, 0.0);
  const double first = -c.psi / (2.0 * std::numbers::pi * c.beat);
  const double cycles = (r.peak - first) * c.beat;
  EXPECT_NEAR(cycles, std::round(cycles), 0.02) << "peak at " << r.peak << " s";
}

INSTANTIATE_TEST_SUITE_P(Beats, BeatPeak,
                         ::testing::Values(PeakCase{"Slow0p5Hz", 0.5, 0.0, 9.0, 0.0},
                                           PeakCase{"TwoHzShifted", 2.0, 2.0, 5.0, 0.0},
                                           PeakCase{"TwoHzDecaying", 2.0, -1.0, 5.0, 3.0},
                                           PeakCase{"SevenHzShifted", 7.0, 4.0, 3.0, 0.0},
                                           PeakCase{"TwelveHz", 12.0, 1.0, 3.0, 2.0}),
                         [](const ::testing::TestParamInfo<PeakCase>& info) { return info.param.name; });

// ------------------------------------------------- two keys struck together

namespace {

// The typical grand's targets, where the counter finds the band.
const TuningCurve& grandCurve() {
  static const TuningCurve curve = pianoTargets(Piano{}).curve;
  return curve;
}

// Two keys as a piano sounds them: each string a few cents off equal
// temperament with a B of its register, not the targets' (which only place
// the band); the fundamental rings longer in the bass, the upper partials
// die faster. `third` adds a key sounding with them (-1: none).
struct KeysCase {
  const char* name;
  int lower;
  int upper;
  int third = -1;
  double upperCents = -0.4;  // the upper string from equal temperament
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

double stringB(int key) { return 1.2e-4 * std::exp(0.045 * (key - 29)) + 1e-4 * std::exp(-0.06 * (key - 10)); }
double stringF0(int key, double cents) { return equalTemperedFrequency(key, 440.0) * std::exp2(cents / 1200.0); }

Sound keysSound(const KeysCase& c) {
  Sound s;
  s.strings = {{stringF0(c.lower, 0.7), 1.0, stringB(c.lower)},
               {stringF0(c.upper, c.upperCents), 0.8, stringB(c.upper)}};
  if (c.third >= 0) s.strings.push_back({stringF0(c.third, 0.3), 0.9, stringB(c.third)});
  s.partials = 12;
  s.tau = std::clamp(2.5 * std::sqrt(220.0 / equalTemperedFrequency(c.lower, 440.0)), 0.8, 6.0);
  s.seconds = 8.0;
  s.noiseRms = 0.3;  // 80 dB below full scale
  s.seed = static_cast<uint32_t>(c.lower * 100 + c.upper);
  return s;
}

// The beat of the two keys' coinciding partials as the strings sound them.
double trueBeat(const KeysCase& c) {
  const CheckInterval i = *intervalBetween(grandCurve(), c.lower, c.upper);
  return std::fabs(partialFrequency(stringF0(c.lower, 0.7), i.lower, stringB(c.lower)) -
                   partialFrequency(stringF0(c.upper, c.upperCents), i.upper, stringB(c.upper)));
}

BeatBand bandOf(int lower, int upper) { return intervalBand(intervalBeat(grandCurve(), lower, upper)); }

int key(const char* name) { return *keyFromName(name); }

}  // namespace

class IntervalCount : public ::testing::TestWithParam<KeysCase> {};

// The goal: from 2 s after the strike every rate shown within max(5 %,
// 0.1 Hz) of the coinciding partials' beat, and a rate on >= 60 % of those
// seconds.
TEST_P(IntervalCount, CountsTheCoincidingPartialsBeat) {
  const KeysCase& c = GetParam();
  const double truth = trueBeat(c);
  const std::vector<BeatRate> rates =
      beatRatesPerSecond(render(keysSound(c)), kRate, bandOf(c.lower, c.upper));
  SCOPED_TRACE("estimates:" + describe(rates) + ", truth " + std::to_string(truth));
  int seconds = 0;
  int shown = 0;
  for (const BeatRate& r : rates) {
    if (r.time < 2.0) continue;
    ++seconds;
    if (!r.found) continue;
    ++shown;
    EXPECT_LE(std::fabs(r.rate - truth), std::max(0.05 * truth, 0.1)) << "at " << r.time << " s: " << r.rate;
  }
  EXPECT_GE(shown, 0.6 * seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, IntervalCount,
    ::testing::Values(KeysCase{"M3_F2A2", key("F2"), key("A2")}, KeysCase{"M3_F3A3", key("F3"), key("A3")},
                      KeysCase{"M3_C4E4", key("C4"), key("E4")}, KeysCase{"M3_E5Gs5", key("E5"), key("G#5")},
                      KeysCase{"M6_G3E4", key("G3"), key("E4")}, KeysCase{"M6_C4A4", key("C4"), key("A4")},
                      KeysCase{"P4_C4F4", key("C4"), key("F4"), -1, 2.5}, KeysCase{"P5_C4G4", key("C4"), key("G4")},
                      KeysCase{"P5_A3E4", key("A3"), key("E4")}, KeysCase{"M10_F2A3", key("F2"), key("A3")},
                      KeysCase{"M17_C3E5", key("C3"), key("E5")}, KeysCase{"P8_A3A4", key("A3"), key("A4")},
                      // A third key sounding: its partials lie outside the band.
                      KeysCase{"M3_F3A3_WithC4", key("F3"), key("A3"), key("C4")},
                      KeysCase{"M3_C4E4_WithG4", key("C4"), key("E4"), key("G4")},
                      KeysCase{"M6_C4A4_WithF4", key("C4"), key("A4"), key("F4")},
                      KeysCase{"M10_F2A3_WithC3", key("F2"), key("A3"), key("C3")}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// The plain count of the same sound: the beat lies in a few percent of it,
// among others, which is why the band is needed.
TEST(IntervalCount, TheWholeSoundRarelyShowsAThirdsBeat) {
  const KeysCase c{"M3_F3A3", key("F3"), key("A3")};
  const double truth = trueBeat(c);
  int right = 0;
  for (const BeatRate& r : beatRatesPerSecond(render(keysSound(c)), kRate)) {
    right += r.found && std::fabs(r.rate - truth) <= std::max(0.05 * truth, 0.1) ? 1 : 0;
  }
  EXPECT_LE(right, 2);
}

// In the band of an interval: one string alone has nothing to beat with;
// silence and noise hold no beat.
TEST(IntervalCount, NoRateForASingleStringSilenceOrNoise) {
  struct Quiet {
    const char* name;
    Sound sound;
  };
  std::vector<Quiet> quiet;
  for (const char* lower : {"F2", "F3", "C4", "E5"}) {
    KeysCase c{lower, key(lower), key(lower) + 4};
    Sound s = keysSound(c);
    s.strings.resize(1);
    quiet.push_back({lower, s});
  }
  Sound silence;
  silence.seconds = 8.0;
  quiet.push_back({"silence", silence});
  Sound noise;
  noise.seconds = 8.0;
  noise.noiseRms = 300.0;
  quiet.push_back({"noise", noise});
  for (const Quiet& q : quiet) {
    const int lower = q.sound.strings.empty() ? key("F3") : *keyFromName(q.name);
    for (const BeatRate& r : beatRatesPerSecond(render(q.sound), kRate, bandOf(lower, lower + 4))) {
      EXPECT_FALSE(r.found) << q.name << " at " << r.time << " s: " << r.rate << " Hz";
    }
  }
}

// A band's result does not depend on how the sound was cut into calls: the
// shifting phasor is set from the sample count, not the calls.
TEST(IntervalCount, ResultDoesNotDependOnHowTheSoundIsSplit) {
  const std::vector<int16_t> samples = render(keysSound({"M3_F3A3", key("F3"), key("A3")}));
  const BeatBand band = bandOf(key("F3"), key("A3"));
  BeatRateEstimator whole(kRate, band);
  whole.feed(samples);
  BeatRateEstimator pieces(kRate, band);
  const BeatRate a = whole.estimate();
  const BeatRate b = estimateInPieces(pieces, samples, 5000);
  ASSERT_TRUE(a.found);
  EXPECT_EQ(a.rate, b.rate);
  EXPECT_EQ(a.confidence, b.confidence);
}

// Changing the band forgets the sound; a band that does not fit the sound
// is refused with its values, and the counter listens as before.
TEST(IntervalCount, SetBandForgetsTheSoundAndRefusesABandOutsideTheSound) {
  const std::vector<int16_t> samples = render(keysSound({"M3_F3A3", key("F3"), key("A3")}));
  BeatRateEstimator estimator(kRate);
  estimator.setBand(bandOf(key("F3"), key("A3")));
  estimator.feed(samples);
  ASSERT_TRUE(estimator.estimate().found);
  const BeatBand before = estimator.band();
  for (const BeatBand bad : {BeatBand{20000.0, 2000.0}, BeatBand{500.0, 0.5}, BeatBand{10.0, 20.0}}) {
    try {
      estimator.setBand(bad);
      ADD_FAILURE() << bad.centre << " +/- " << bad.halfWidth << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("band"), std::string::npos) << e.what();
    }
    EXPECT_EQ(estimator.band().centre, before.centre);
  }
  EXPECT_TRUE(estimator.estimate().found) << "the sound is still there";
  estimator.setBand({});
  EXPECT_EQ(estimator.time(), 0.0);
  EXPECT_FALSE(estimator.estimate().found);
  EXPECT_THROW(BeatRateEstimator(kRate, BeatBand{30000.0, 100.0}), std::invalid_argument);
}

// ------------------------------------------------------------- steadiness

namespace {

struct SteadyCase {
  const char* name;
  const char* tone;  // the test tone's spec
};

void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class SteadyUnison : public ::testing::TestWithParam<SteadyCase> {};

constexpr double kSounding = 0.0178;  // -35 dB

// Once shown, the rate stays while the note sounds within 35 dB of its
// loudest (the counter takes a note 40 dB down as ended), asked every 20 ms
// of sound: a slower rate that ties on share (at
// A5, a third of 0.7 Hz, whose harmonics hold the beat too) must not take
// its place for a moment and then fail the period rule.
TEST_P(SteadyUnison, TheRateNeverDropsWhileTheNoteSounds) {
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec(std::string("tone:") + GetParam().tone, &spec, &error)) << error;
  spec.strikePeriod = 14.0;
  ToneGenerator generator(spec, kRate);
  std::vector<int16_t> samples(static_cast<size_t>(13 * kRate));
  generator.render(samples.data(), samples.size());
  // The note's level: the loudest tenth of a second (RMS) of the last two,
  // which hold a crest of the slowest beat.
  const size_t tenth = static_cast<size_t>(0.1 * kRate);
  std::vector<double> tenths;
  for (size_t at = 0; at + tenth <= samples.size(); at += tenth) {
    double sum = 0.0;
    for (size_t i = at; i < at + tenth; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    tenths.push_back(std::sqrt(sum / static_cast<double>(tenth)));
  }
  const auto level = [&](size_t end) {
    const size_t last = end / tenth;
    double loudest = 0.0;
    for (size_t t = last >= 20 ? last - 20 : 0; t < last && t < tenths.size(); ++t) {
      loudest = std::max(loudest, tenths[t]);
    }
    return loudest;
  };
  const double strike = *std::max_element(tenths.begin(), tenths.end());
  const size_t step = static_cast<size_t>(0.02 * kRate);
  BeatRateEstimator estimator(kRate);
  double first = 0.0;
  int asked = 0;
  for (size_t at = 0; at + step <= samples.size(); at += step) {
    estimator.feed(std::span<const int16_t>(samples).subspan(at, step));
    if (at + step >= 2 * tenth && level(at + step) < kSounding * strike) break;
    const BeatRate r = estimator.estimate();
    if (first == 0.0) {
      if (r.found) first = r.time;
      continue;
    }
    ++asked;
    ASSERT_TRUE(r.found) << "lost at " << r.time << " s, shown since " << first << " s (confidence " << r.confidence
                         << ")";
  }
  EXPECT_GT(first, 0.0) << "never shown";
  EXPECT_GT(asked, 50);
}

INSTANTIATE_TEST_SUITE_P(Unisons, SteadyUnison,
                         ::testing::Values(SteadyCase{"A5_0_7Hz", "A5,beats=0.7"}, SteadyCase{"C6_1Hz", "C6,beats=1"},
                                           SteadyCase{"A3_3Hz", "A3,beats=3"}, SteadyCase{"C4_3Hz", "C4,beats=3"},
                                           SteadyCase{"A2_0_5Hz", "A2,beats=0.5"}, SteadyCase{"A4_10Hz", "A4,beats=10"},
                                           SteadyCase{"C2_0_3Hz", "C2,beats=0.3"}),
                         [](const ::testing::TestParamInfo<SteadyCase>& info) { return std::string(info.param.name); });
