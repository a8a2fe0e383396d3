// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The reading's figures of merit, measured and held to their goals: partial-1
// error on single synthetic strings across the keyboard, B error where B is
// large enough and enough partials stand clear, the calibration of the
// uncertainties in noise, and, when a folder of rendered piano notes is
// given (TUNING_PIANO_SAMPLES, made by tools/make-piano-samples.sh; ./test.sh
// renders one for every run), the keys named right on sampled pianos. Each
// test prints its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sources/sound_file.h"
#include "platform/fft.h"
#include "platform/sources/tone.h"
#include "reading/string_reading.h"
#include "tests/reading/string_synth.h"

namespace {

constexpr size_t kRecord = 65536;
constexpr double kRate = 44100.0;

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double centsBetween(double f, double g) { return 1200.0 * std::log2(f / g); }

struct SingleStringCase {
  double snrDb;
};

void PrintTo(const SingleStringCase& c, std::ostream* os) { *os << c.snrDb << " dB"; }

class ReadingSingleStrings : public testing::TestWithParam<SingleStringCase> {};

// Every key, detuned by a spread of cents, at a signal-to-noise ratio.
TEST_P(ReadingSingleStrings, Partial1AndBErrors) {
  const double snr = GetParam().snrDb;
  std::vector<double> errors;
  std::vector<double> bErrors;
  int named = 0;
  for (int key = 0; key < kReadingKeys; key++) {
    for (int variant = 0; variant < 3; variant++) {
      const double cents = -35.0 + 35.0 * variant + 0.05 * key;
      SynthString s = keyString(key, cents);
      const auto x = synthRecord({s}, kRecord, kRate, snr, 7000 + 3 * key + variant);
      const StringReading r = readString(std::span<const double>(x), kRate);
      ASSERT_TRUE(r.found) << readingKeyName(key) << " " << cents;
      named += r.keyNumber == key;
      errors.push_back(std::fabs(centsBetween(r.partial1, s.partial1())));
      // B's goal holds where eight partials stand clear: within 60 dB of
      // the strongest and 30 dB above the noise.
      double strongest = -1e300;
      for (const PartialReading& p : r.partials) strongest = std::max(strongest, p.amplitudeDb);
      int clear = 0;
      for (const PartialReading& p : r.partials) clear += p.snrDb >= 30.0 && p.amplitudeDb >= strongest - 60.0;
      if (s.B >= 1e-4 && clear >= 8) bErrors.push_back(std::fabs(r.B - s.B) / s.B);
    }
  }
  const double median = quantile(errors, 0.5);
  const double p90 = quantile(errors, 0.9);
  const double bMedian = bErrors.empty() ? 0.0 : quantile(bErrors, 0.5);
  std::printf("single strings at %.0f dB: %d of %zu keys named right; partial 1 error median %.5f c, "
              "90th percentile %.5f c; B error median %.4f %% over %zu strings\n",
              snr, named, errors.size(), median, p90, 100.0 * bMedian, bErrors.size());
  EXPECT_EQ(named, static_cast<int>(errors.size()));
  EXPECT_LE(median, 0.02);
  EXPECT_LE(p90, 0.1);
  EXPECT_LE(bMedian, 0.05);
}

INSTANTIATE_TEST_SUITE_P(NoiseLevels, ReadingSingleStrings,
                         testing::Values(SingleStringCase{60.0}, SingleStringCase{30.0}, SingleStringCase{10.0}),
                         [](const testing::TestParamInfo<SingleStringCase>& info) {
                           return "Snr" + std::to_string(static_cast<int>(info.param.snrDb)) + "dB";
                         });

struct CalibrationCase {
  double snrDb;
};

void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.snrDb << " dB"; }

class ReadingCalibration : public testing::TestWithParam<CalibrationCase> {};

// Over a table of keys and detunings in noise, the fraction of errors within
// one and two stated uncertainties; a Gaussian error with an honest
// uncertainty gives 68 % and 95 %; the goal allows 60-80 % and at least 90 %.
TEST_P(ReadingCalibration, ErrorsLieWithinTheirUncertainties) {
  const double snr = GetParam().snrDb;
  int count = 0, cents1 = 0, cents2 = 0, bCount = 0, b1 = 0, b2 = 0;
  for (int trial = 0; trial < 150; trial++) {
    const int key = (trial * 7) % kReadingKeys;
    const SynthString s = keyString(key, ((trial * 37) % 100 - 50) * 0.3);
    const auto x = synthRecord({s}, kRecord, kRate, snr, 1000 + trial);
    const StringReading r = readString(std::span<const double>(x), kRate);
    ASSERT_TRUE(r.found) << readingKeyName(key) << " trial " << trial;
    ASSERT_EQ(r.key, readingKeyName(key)) << "trial " << trial;
    const double z = std::fabs(centsBetween(r.partial1, s.partial1())) / r.centsUncertainty;
    count++;
    cents1 += z <= 1.0;
    cents2 += z <= 2.0;
    int used = 0;
    for (const PartialReading& p : r.partials) used += p.used;
    if (used >= 3) {
      const double zb = std::fabs(r.B - s.B) / r.BUncertainty;
      bCount++;
      b1 += zb <= 1.0;
      b2 += zb <= 2.0;
    }
  }
  const double c1 = double(cents1) / count, c2 = double(cents2) / count;
  const double f1 = double(b1) / bCount, f2 = double(b2) / bCount;
  std::printf("SNR %4.0f dB: cents within 1 u %.2f, 2 u %.2f (%d); B within 1 u %.2f, 2 u %.2f (%d)\n", snr,
              c1, c2, count, f1, f2, bCount);
  EXPECT_GE(c1, 0.60);
  EXPECT_LE(c1, 0.80);
  EXPECT_GE(c2, 0.90);
  EXPECT_GE(f1, 0.60);
  EXPECT_LE(f1, 0.80);
  EXPECT_GE(f2, 0.90);
}

INSTANTIATE_TEST_SUITE_P(NoiseLevels, ReadingCalibration,
                         testing::Values(CalibrationCase{30.0}, CalibrationCase{20.0}, CalibrationCase{10.0},
                                         CalibrationCase{0.0}),
                         [](const testing::TestParamInfo<CalibrationCase>& info) {
                           return "Snr" + std::to_string(static_cast<int>(info.param.snrDb)) + "dB";
                         });

// The peak of the windowed record's transform near `guess`, found by a
// golden-section search on the exact transform (no interpolation): what the
// reading's interpolated partial 1 is compared with on real notes.
double offlinePeak(const std::vector<double>& x, double guess) {
  const size_t n = x.size();
  std::vector<double> wx(n);
  for (size_t t = 0; t < n; t++) {
    const double a = 2.0 * M_PI * static_cast<double>(t) / static_cast<double>(n);
    wx[t] = x[t] * (0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a));
  }
  auto power = [&](double f) {
    const double w = 2.0 * M_PI * f / kRate;
    const std::complex<double> step = std::polar(1.0, -w);
    std::complex<double> rot = 1.0, sum = 0.0;
    for (size_t t = 0; t < n; t++) {
      sum += wx[t] * rot;
      rot *= step;
      if ((t & 1023) == 1023) rot = std::polar(1.0, -w * static_cast<double>(t + 1));
    }
    return std::norm(sum);
  };
  const double bin = kRate / static_cast<double>(n);
  double lo = guess - 1.5 * bin, hi = guess + 1.5 * bin;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
  double pa = power(a), pb = power(b);
  for (int i = 0; i < 40; i++) {
    if (pa > pb) {
      hi = b, b = a, pb = pa, a = hi - g * (hi - lo), pa = power(a);
    } else {
      lo = a, a = b, pa = pb, b = lo + g * (hi - lo), pb = power(b);
    }
  }
  return 0.5 * (lo + hi);
}

// Partial 1's peak over 1.5 s of sound from `from`: the highest bin of a
// Hann-windowed transform padded to four times the length, within 50 cents
// of `guess`, refined by golden sections on the exact transform. A
// full-record estimate, as a second look at the same strike would make it.
double fullRecordPeak(const std::vector<int16_t>& s, size_t from, double guess) {
  const size_t n = std::min<size_t>(static_cast<size_t>(1.5 * kRate), s.size() - from);
  std::vector<double> x(n);
  for (size_t t = 0; t < n; t++) {
    x[t] = s[from + t] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(t) / static_cast<double>(n - 1)));
  }
  const int padded = 1 << 18;
  std::vector<double> spread(padded, 0.0), power(padded / 2 + 1);
  std::copy(x.begin(), x.end(), spread.begin());
  EXPECT_EQ(RealFFTPower(spread.data(), padded, power.data()), 0);
  const double binHz = kRate / padded;
  size_t top = 0;
  for (size_t k = static_cast<size_t>(guess * std::exp2(-50.0 / 1200.0) / binHz);
       k <= static_cast<size_t>(guess * std::exp2(50.0 / 1200.0) / binHz); k++) {
    if (top == 0 || power[k] > power[top]) top = k;
  }
  auto at = [&](double f) {
    const double c = 2.0 * std::cos(2.0 * M_PI * f / kRate);
    double s1 = 0.0, s2 = 0.0;
    for (const double v : x) {
      const double s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  double lo = (static_cast<double>(top) - 1.0) * binHz, hi = (static_cast<double>(top) + 1.0) * binHz;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int i = 0; i < 40; i++) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (at(a) > at(b)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return 0.5 * (lo + hi);
}

// Two and three strings a fraction of a cent to a few cents apart, unequal,
// with a prompt sound and an aftersound, the hammer's knock and room noise,
// across the keyboard: partial 1 read with the record starting 0 to 200 ms
// after the strike moves with the strings' beat, and the stated uncertainty
// covers its difference from a full-record estimate of the same strike,
// within one uncertainty at least 60 % of the time and within two 90 %;
// and not by uselessly much (a median uncertainty under a cent).
TEST(ReadingGoals, UncertaintyCoversTheMovesOfMultiStringNotes) {
  int count = 0, within1 = 0, within2 = 0;
  std::vector<double> uncertainties;
  for (int key = 2; key < kReadingKeys; key += 5) {
    for (const int strings : {2, 3}) {
      const double spread = 0.2 + 0.4 * (key % 7);
      char text[200];
      if (strings == 2) {
        std::snprintf(text, sizeof text, "%s,strings=2,spread=%.2f,gains=0:-1.5,after=-12,hammer=-20,noise=-70,seed=%d",
                      readingKeyName(key).c_str(), spread, key + 1);
      } else {
        std::snprintf(text, sizeof text,
                      "%s,offsets=%.3f:%.3f:%.3f,gains=0:-1.5:-3,after=-10,hammer=-18,noise=-70,seed=%d",
                      readingKeyName(key).c_str(), -spread / 2, spread / 6, spread / 2, key + 1);
      }
      ToneSpec spec;
      std::string error;
      ASSERT_TRUE(parseToneSpec(text, &spec, &error)) << error;
      spec.strikePeriod = 4.0;
      ToneGenerator tone(spec, kRate);
      std::vector<int16_t> pcm(static_cast<size_t>(3.0 * kRate));
      tone.render(pcm.data(), pcm.size());
      const double reference = fullRecordPeak(pcm, static_cast<size_t>(0.05 * kRate), readingKeyFrequency(key, 440.0));
      for (const double start : {0.0, 0.05, 0.1, 0.15, 0.2}) {
        // The pitch measurement's record: 65536 samples from 1000 in.
        const size_t from = static_cast<size_t>(start * kRate) + 1000;
        const StringReading r = readString(std::span<const int16_t>(pcm.data() + from, kRecord), kRate);
        ASSERT_TRUE(r.found) << text << " from " << start << " s";
        ASSERT_EQ(r.keyNumber, key) << text << " from " << start << " s";
        const double z = std::fabs(centsBetween(r.partial1, reference)) / r.centsUncertainty;
        count++;
        within1 += z <= 1.0;
        within2 += z <= 2.0;
        uncertainties.push_back(r.centsUncertainty);
      }
    }
  }
  const double median = quantile(uncertainties, 0.5);
  std::printf("multi-string notes: %d readings, within 1 u %.0f %%, within 2 u %.0f %%, median uncertainty %.3f c\n",
              count, 100.0 * within1 / count, 100.0 * within2 / count, median);
  EXPECT_GE(within1, 0.6 * count);
  EXPECT_GE(within2, 0.9 * count);
  EXPECT_LT(median, 1.0);
}

// Sampled piano notes: the record starts 1000 samples (23 ms, past the
// hammer's knock) after the onset, the first sample reaching a tenth of the
// note's highest, and runs 65536 samples: the pitch measurement's record
// geometry for a note struck just before it (TUNING_PIANO_SKIP sets another
// start, in samples after the onset).
TEST(ReadingGoals, KeysOfSampledPianos) {
  const char* folder = std::getenv("TUNING_PIANO_SAMPLES");
  if (folder == nullptr || !std::filesystem::is_directory(folder)) {
    GTEST_SKIP() << "set TUNING_PIANO_SAMPLES to a folder made by tools/make-piano-samples.sh";
  }
  // TUNING_PIANO_SKIP moves the record's start further into the note.
  const char* skipText = std::getenv("TUNING_PIANO_SKIP");
  const size_t skip = skipText != nullptr ? std::strtoul(skipText, nullptr, 10) : 1000;
  int files = 0, right = 0;
  std::vector<double> offsets;
  std::string wrong;
  for (int key = 0; key < kReadingKeys; key++) {
    char name[32];
    std::snprintf(name, sizeof name, "/key_%02d.wav", key);
    std::vector<short> samples;
    std::string error;
    if (!loadSoundFile(std::string(folder) + name, &samples, &error)) continue;
    files++;
    short highest = 1;
    for (short v : samples) highest = std::max<short>(highest, static_cast<short>(std::abs(v)));
    size_t onset = 0;
    while (onset < samples.size() && std::abs(samples[onset]) < highest / 10) onset++;
    const size_t start = onset + skip;
    if (start + kRecord > samples.size()) continue;
    std::span<const int16_t> record(samples.data() + start, kRecord);
    const StringReading r = readString(record, kRate);
    if (r.found && r.keyNumber == key) {
      right++;
      std::vector<double> x(record.begin(), record.begin() + static_cast<long>(r.samplesRead));
      if (r.partial1Measured) offsets.push_back(std::fabs(centsBetween(r.partial1, offlinePeak(x, r.partial1))));
    } else {
      wrong += " " + readingKeyName(key) + "->" + (r.found ? r.key : std::string("none"));
    }
  }
  ASSERT_GT(files, 0) << "no key_NN.wav in " << folder;
  const double median = offsets.empty() ? 0.0 : quantile(offsets, 0.5);
  std::printf("sampled piano: %d of %d keys named right%s%s; partial 1 against the offline peak: median "
              "%.4f c, 90th percentile %.4f c (%zu keys)\n",
              right, files, wrong.empty() ? "" : "; wrong:", wrong.c_str(), median,
              offsets.empty() ? 0.0 : quantile(offsets, 0.9), offsets.size());
  EXPECT_GE(right, static_cast<int>(std::ceil(0.99 * files)));
  EXPECT_LE(median, 0.2);
}

}  // namespace
