// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The B fit against pianos whose curve is known: clean, noisy and with
// wild strings; and the fallback to a typical curve with too few strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "piano/inharmonicity.h"
#include "synthetic_piano.h"

namespace {

constexpr int kKeyC7 = 75;

struct FitCase {
  const char* name;
  const KnownCurve* curve;
  double noise;                // relative noise on each sampled B
  unsigned seed;
  std::vector<int> outliers;   // indices into the ten sampled strings
  double outlierFactor;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

std::vector<FitCase> fitCases() {
  return {
      {"grand_clean", &kGrandCurve, 0.0, 1, {}, 1.0},
      {"upright_clean", &kUprightCurve, 0.0, 1, {}, 1.0},
      {"rounded_clean", &kRoundedCurve, 0.0, 1, {}, 1.0},
      {"grand_noise5_seed1", &kGrandCurve, 0.05, 1, {}, 1.0},
      {"grand_noise5_seed2", &kGrandCurve, 0.05, 2, {}, 1.0},
      {"grand_noise5_seed3", &kGrandCurve, 0.05, 3, {}, 1.0},
      {"upright_noise5_seed4", &kUprightCurve, 0.05, 4, {}, 1.0},
      {"upright_noise5_seed5", &kUprightCurve, 0.05, 5, {}, 1.0},
      {"rounded_noise5_seed6", &kRoundedCurve, 0.05, 6, {}, 1.0},
      {"grand_outlier_treble_x3", &kGrandCurve, 0.0, 1, {7}, 3.0},
      {"grand_outlier_bass_third", &kGrandCurve, 0.0, 1, {1}, 1.0 / 3.0},
      {"grand_noise5_outlier_x2_5", &kGrandCurve, 0.05, 7, {4}, 2.5},
      {"upright_noise5_two_outliers", &kUprightCurve, 0.05, 8, {2, 8}, 3.0},
      {"rounded_noise5_outlier_x4", &kRoundedCurve, 0.05, 9, {5}, 4.0},
      {"steep_clean", &kSteepCurve, 0.0, 1, {}, 1.0},
      {"flat_clean", &kFlatCurve, 0.0, 1, {}, 1.0},
      {"steep_noise5_seed10", &kSteepCurve, 0.05, 10, {}, 1.0},
      {"flat_noise5_seed11", &kFlatCurve, 0.05, 11, {}, 1.0},
      // A high string next to the lowest: moving the break between them
      // would give the two a steep bass line of their own.
      {"grand_noise5_outlier_second_key_x3", &kGrandCurve, 0.05, 41, {1}, 3.0},
      {"steep_noise5_outlier_lowest_x3", &kSteepCurve, 0.05, 12, {0}, 3.0},
      {"flat_noise5_outlier_top_third", &kFlatCurve, 0.05, 13, {9}, 1.0 / 3.0},
  };
}

}  // namespace

class BFit : public testing::TestWithParam<FitCase> {};

TEST_P(BFit, WithinFifteenPercentOfTheTruthFromA0ToC7) {
  const FitCase& c = GetParam();
  const auto strings = sampleStrings(*c.curve, kTenSampledKeys, c.noise, c.seed, c.outliers, c.outlierFactor);
  const BCurve fit = fitBCurve(strings, PianoSize::Grand);
  ASSERT_EQ(fit.source, BCurveSource::Fitted) << fit.note;
  double worst = 0;
  int worstKey = 0;
  for (int key = 0; key <= kKeyC7; ++key) {
    const double error = std::abs(fit.B[key] / c.curve->B(key) - 1.0);
    if (error > worst) {
      worst = error;
      worstKey = key;
    }
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
  EXPECT_LT(worst, 0.15) << "at " << keyName(worstKey) << "; break fitted at " << fit.breakKey;
  // Every wild string is left out.
  for (const int o : c.outliers) {
    EXPECT_NE(std::find(fit.rejected.begin(), fit.rejected.end(), o), fit.rejected.end())
        << "outlier " << o << " kept";
  }
  EXPECT_EQ(fit.stringsUsed + static_cast<int>(fit.rejected.size()), 10);
  std::printf("[fit] %-30s worst %.4f at %s, break %.2f, used %d\n", c.name, worst,
              keyName(worstKey).c_str(), fit.breakKey, fit.stringsUsed);
}

TEST_P(BFit, UncertaintyIsPositiveAndCoversTheNoise) {
  const FitCase& c = GetParam();
  const auto strings = sampleStrings(*c.curve, kTenSampledKeys, c.noise, c.seed, c.outliers, c.outlierFactor);
  const BCurve fit = fitBCurve(strings, PianoSize::Grand);
  for (int key = 0; key < kKeyCount; ++key) {
    ASSERT_TRUE(std::isfinite(fit.lnUncertainty[key]));
    ASSERT_GT(fit.lnUncertainty[key], 0.0);
    EXPECT_NEAR(fit.BUncertaintyAt(key), fit.B[key] * fit.lnUncertainty[key], 1e-18);
  }
  // Inside the sampled range the error stays within four standard
  // uncertainties (a loose bound: ten strings give a rough uncertainty).
  for (int key = kTenSampledKeys.front(); key <= kTenSampledKeys.back(); ++key) {
    const double lnError = std::abs(std::log(fit.B[key] / c.curve->B(key)));
    EXPECT_LT(lnError, 4.0 * fit.lnUncertainty[key] + 0.02) << keyName(key);
  }
}

INSTANTIATE_TEST_SUITE_P(KnownCurves, BFit, testing::ValuesIn(fitCases()),
                         [](const testing::TestParamInfo<FitCase>& tp) { return tp.param.name; });

// Many seeds, one wild string (3x or 1/3) anywhere among ten noisy ones
// (5 %): the wild string is always left out, and nearly every fit is within
// 15 % at every key from A0 to C7. Not all: ten strings with 5 % noise leave
// the break uncertain by a few keys, and a sweep of 500 seeds per curve
// finds 1-3 % of fits beyond 15 % near the break even with no wild string.
TEST(BFitSweep, OneWildStringAmongTenIsAlwaysLeftOut) {
  for (const KnownCurve* curve : {&kGrandCurve, &kUprightCurve, &kRoundedCurve, &kSteepCurve, &kFlatCurve}) {
    int within = 0, leftOut = 0;
    constexpr int kSeeds = 50;
    for (int seed = 1; seed <= kSeeds; ++seed) {
      std::mt19937 random(static_cast<unsigned>(seed) * 7919u);
      const int wild = static_cast<int>(random() % 10);
      const double factor = random() % 2 ? 3.0 : 1.0 / 3.0;
      const auto strings = sampleStrings(*curve, kTenSampledKeys, 0.05, static_cast<unsigned>(seed), {wild}, factor);
      const BCurve fit = fitBCurve(strings, curve == &kUprightCurve ? PianoSize::Upright : PianoSize::Grand);
      double worst = 0;
      for (int key = 0; key <= kKeyC7; ++key) worst = std::max(worst, std::abs(fit.B[key] / curve->B(key) - 1.0));
      if (worst < 0.15) ++within;
      if (std::find(fit.rejected.begin(), fit.rejected.end(), wild) != fit.rejected.end()) ++leftOut;
    }
    std::printf("[sweep] %-8s one wild string: %d/%d within 15%%, wild string left out %d/%d\n", curve->name,
                within, kSeeds, leftOut, kSeeds);
    EXPECT_EQ(leftOut, kSeeds) << curve->name;
    EXPECT_GE(within, kSeeds * 9 / 10) << curve->name;
  }
}

TEST(BFitFallback, FewerThanEightStringsGiveTheTypicalCurveAndSaySo) {
  const std::vector<int> seven = {2, 14, 26, 38, 50, 62, 74};
  for (const PianoSize size : {PianoSize::Grand, PianoSize::Upright}) {
    const BCurve fit = fitBCurve(sampleStrings(kGrandCurve, seven, 0.0, 1), size);
    EXPECT_EQ(fit.source, BCurveSource::Typical);
    EXPECT_NE(fit.note.find("fewer than 8"), std::string::npos) << fit.note;
    EXPECT_NE(fit.note.find(size == PianoSize::Grand ? "grand" : "upright"), std::string::npos) << fit.note;
    EXPECT_EQ(fit.B, typicalBCurve(size).B);
  }
  EXPECT_EQ(fitBCurve({}, PianoSize::Grand).source, BCurveSource::Typical);
}

TEST(BFitFallback, UnusableStringsAreLeftOutAndCounted) {
  auto strings = sampleStrings(kGrandCurve, kTenSampledKeys, 0.0, 1);
  strings[3].B = 0.0;
  strings[6].BUncertainty = 0.0;
  strings[8].B = std::nan("");
  const BCurve fit = fitBCurve(strings, PianoSize::Grand);
  // Seven usable strings are too few.
  EXPECT_EQ(fit.source, BCurveSource::Typical);
  EXPECT_EQ(fit.rejected, (std::vector<int>{3, 6, 8}));
  EXPECT_NE(fit.note.find("7 usable"), std::string::npos) << fit.note;
}

TEST(BFitFallback, StringsAllOnOneSideOfEveryBreakFallBack) {
  // Eight strings on only two keys: no break leaves two distinct keys per side.
  const std::vector<int> keys = {30, 30, 30, 30, 60, 60, 60, 60};
  const BCurve fit = fitBCurve(sampleStrings(kGrandCurve, keys, 0.0, 1), PianoSize::Upright);
  EXPECT_EQ(fit.source, BCurveSource::Typical);
  EXPECT_NE(fit.note.find("upright"), std::string::npos) << fit.note;
}

TEST(TypicalBCurve, FallsThroughTheBassAndRisesThroughTheTreble) {
  for (const PianoSize size : {PianoSize::Grand, PianoSize::Upright}) {
    const BCurve c = typicalBCurve(size);
    const int breakKey = static_cast<int>(c.breakKey);
    for (int key = 1; key <= breakKey; ++key) EXPECT_LT(c.B[key], c.B[key - 1]);
    for (int key = breakKey + 1; key < kKeyCount; ++key) EXPECT_GT(c.B[key], c.B[key - 1]);
  }
  // Uprights have shorter, stiffer strings.
  EXPECT_GT(typicalBCurve(PianoSize::Upright).B[48], typicalBCurve(PianoSize::Grand).B[48]);
}

// The pruned search of the fit's first stage chooses exactly the sets the
// exhaustive one does, so the curve is the same to the last bit: over
// pianos of 8 to 88 strings, clean, noisy, with wild strings, with strings
// sampled twice (exact ties between left-out sets), bunched in one region
// or sparse on one side.
struct SearchCase {
  const char* name;
  const KnownCurve* curve;
  std::vector<int> keys;
  double noise;
  unsigned seed;
  std::vector<int> outliers;
  double outlierFactor;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

std::vector<int> spread(int count, int lowest = 0, int highest = 87) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) {
    keys.push_back(lowest + static_cast<int>(std::lround(i * double(highest - lowest) / (count - 1))));
  }
  return keys;
}

std::vector<int> twice(std::vector<int> keys) {
  const std::vector<int> once = keys;
  keys.insert(keys.end(), once.begin(), once.end());
  return keys;
}

std::vector<SearchCase> searchCases() {
  std::vector<int> bunched = spread(20, 30, 60);
  bunched.insert(bunched.begin(), {2, 5});
  bunched.push_back(84);
  std::vector<int> sparseBass = spread(30, 40, 87);
  sparseBass.insert(sparseBass.begin(), {1, 12});
  return {
      {"eight_clean", &kGrandCurve, spread(8), 0.0, 1, {}, 1.0},
      {"nine_one_wild", &kUprightCurve, spread(9, 3, 80), 0.03, 2, {4}, 3.0},
      {"ten_noisy", &kGrandCurve, kTenSampledKeys, 0.05, 3, {}, 1.0},
      {"twelve_two_wild", &kGrandCurve, spread(12), 0.04, 39, {1, 10}, 2.5},
      {"twenty_clean", &kRoundedCurve, spread(20), 0.0, 4, {}, 1.0},
      {"twenty_very_noisy", &kSteepCurve, spread(20, 5, 82), 0.15, 5, {}, 1.0},
      {"thirty_three_wild", &kFlatCurve, spread(30), 0.04, 6, {0, 14, 29}, 0.4},
      {"ten_sampled_twice", &kGrandCurve, twice(kTenSampledKeys), 0.02, 7, {}, 1.0},
      {"ten_twice_noise_free", &kUprightCurve, twice(kTenSampledKeys), 0.0, 8, {}, 1.0},
      {"bunched_middle", &kGrandCurve, bunched, 0.04, 9, {0}, 3.0},
      {"sparse_bass", &kUprightCurve, sparseBass, 0.04, 10, {1}, 2.0},
      {"forty_four_wild", &kGrandCurve, spread(44), 0.04, 71, {5, 42}, 2.5},
      {"sixty_rounded", &kRoundedCurve, spread(60), 0.06, 11, {20}, 1.8},
      {"eighty_eight_clean", &kGrandCurve, spread(88), 0.0, 12, {}, 1.0},
      {"eighty_eight_wild", &kUprightCurve, spread(88), 0.05, 13, {3, 40, 86}, 2.5},
  };
}

// Every field of the two curves, to the bit.
void expectSameCurve(const BCurve& pruned, const BCurve& exhaustive, const std::string& where) {
  EXPECT_EQ(pruned.source, exhaustive.source) << where;
  EXPECT_EQ(pruned.breakKey, exhaustive.breakKey) << where;
  EXPECT_EQ(pruned.lnBAtBreak, exhaustive.lnBAtBreak) << where;
  EXPECT_EQ(pruned.bassSlope, exhaustive.bassSlope) << where;
  EXPECT_EQ(pruned.trebleSlope, exhaustive.trebleSlope) << where;
  EXPECT_EQ(pruned.stringsUsed, exhaustive.stringsUsed) << where;
  EXPECT_EQ(pruned.rejected, exhaustive.rejected) << where;
  EXPECT_EQ(pruned.note, exhaustive.note) << where;
  EXPECT_EQ(pruned.B, exhaustive.B) << where;
  EXPECT_EQ(pruned.lnUncertainty, exhaustive.lnUncertainty) << where;
}

class BFitSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(BFitSearch, PrunedEqualsExhaustiveBitForBit) {
  const SearchCase& c = GetParam();
  const auto strings = sampleStrings(*c.curve, c.keys, c.noise, c.seed, c.outliers, c.outlierFactor);
  const BCurve pruned = fitBCurve(strings, PianoSize::Grand);
  ASSERT_EQ(pruned.source, BCurveSource::Fitted) << pruned.note;
  expectSameCurve(pruned, fitBCurveExhaustive(strings, PianoSize::Grand), c.name);
}

INSTANTIATE_TEST_SUITE_P(Pianos, BFitSearch, testing::ValuesIn(searchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Many random pianos of 10 to 30 strings, some with wild strings: the same.
TEST(BFitSearchSweep, PrunedEqualsExhaustiveOnRandomPianos) {
  std::mt19937 random(2027);
  const KnownCurve* curves[] = {&kGrandCurve, &kUprightCurve, &kRoundedCurve, &kSteepCurve, &kFlatCurve};
  for (int trial = 0; trial < 60; ++trial) {
    const int count = std::uniform_int_distribution<int>(10, 30)(random);
    std::vector<int> keys;
    for (int i = 0; i < count; ++i) keys.push_back(std::uniform_int_distribution<int>(0, 87)(random));
    std::sort(keys.begin(), keys.end());
    std::vector<int> outliers;
    for (int i = 0; i < count; ++i) {
      if (std::uniform_real_distribution<double>(0.0, 1.0)(random) < 0.08) outliers.push_back(i);
    }
    const double noise = std::uniform_real_distribution<double>(0.0, 0.12)(random);
    const auto strings =
        sampleStrings(*curves[trial % 5], keys, noise, static_cast<unsigned>(trial), outliers, trial % 2 ? 2.5 : 0.35);
    const PianoSize size = trial % 3 ? PianoSize::Grand : PianoSize::Upright;
    expectSameCurve(fitBCurve(strings, size), fitBCurveExhaustive(strings, size), "trial " + std::to_string(trial));
  }
}

// The fits kept for strings asked for again never stand in for other
// strings: a B changed by its last bit gives that string's own curve.
TEST(BFitKept, AChangedStringIsFittedAnew) {
  auto strings = sampleStrings(kGrandCurve, kTenSampledKeys, 0.05, 3, {4}, 2.5);
  const BCurve first = fitBCurve(strings, PianoSize::Grand);
  expectSameCurve(fitBCurve(strings, PianoSize::Grand), first, "asked again");
  strings[2].B = std::nextafter(strings[2].B, 1.0);
  const BCurve changed = fitBCurve(strings, PianoSize::Grand);
  expectSameCurve(changed, fitBCurveExhaustive(strings, PianoSize::Grand), "one B changed");
  EXPECT_NE(changed.lnUncertainty, first.lnUncertainty);
  strings[2].BUncertainty *= 2.0;
  expectSameCurve(fitBCurve(strings, PianoSize::Grand), fitBCurveExhaustive(strings, PianoSize::Grand),
                  "its uncertainty changed");
  expectSameCurve(fitBCurve(strings, PianoSize::Upright), fitBCurveExhaustive(strings, PianoSize::Upright),
                  "another size");
}
