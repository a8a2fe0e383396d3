// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The aural checks: every predicted rate against a computation of its own
// from the targets (partial 1 placed by the listened partial's target and
// the string's B), the ladders rising on the typical grand, which partials
// each interval and octave type meets at, the band's clearance, the JSON
// shape and the key pairs read from text.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "piano/interval_checks.h"
#include "piano/piano_targets.h"
#include "synthetic_piano.h"

namespace {

// Partial n of a key from what the curve says of it, by the stiff string's
// law: n sqrt(1 + B n^2) in proportion, scaled to the listened partial's
// target.
double directPartial(const KeyTarget& t, int n) {
  const auto law = [&](int m) { return m * std::sqrt(1.0 + t.B * m * m); };
  return t.listenedHz * law(n) / law(t.listenedPartial);
}

struct CurveCase {
  const char* name;
  TuningCurve curve;
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

std::vector<CurveCase> curves() {
  std::vector<CurveCase> out;
  out.push_back({"TypicalGrand", pianoTargets(Piano{}).curve});
  Piano upright;
  upright.size = PianoSize::Upright;
  out.push_back({"TypicalUpright", pianoTargets(upright).curve});
  TuningSettings stretched;
  stretched.octaves = {{4, 2}, {2, 1}, {4, 1}};
  stretched.temperament = Temperament::Vallotti;
  out.push_back({"KnownGrand_4to2_2to1_4to1_Vallotti", computeTargets(stretched, kGrandCurve.all())});
  return out;
}

}  // namespace

class ChecksOnCurve : public testing::TestWithParam<CurveCase> {};

// The goal: within 0.01 Hz of the curve's own targets of the same partials,
// for every key and interval (the rounding of a double is all that may
// differ).
TEST_P(ChecksOnCurve, EveryRateIsTheBeatOfTheTargetsPartials) {
  const TuningCurve& curve = GetParam().curve;
  const std::vector<IntervalBeat> beats = checkIntervals(curve);
  size_t expected = 0;
  for (const CheckInterval& i : checkedIntervals()) expected += static_cast<size_t>(kKeyCount - i.semitones);
  ASSERT_EQ(beats.size(), expected);
  for (const IntervalBeat& b : beats) {
    const double lower = directPartial(curve.keys[static_cast<size_t>(b.lowerKey)], b.interval.lower);
    const double upper = directPartial(curve.keys[static_cast<size_t>(b.upperKey)], b.interval.upper);
    SCOPED_TRACE(keyName(b.lowerKey) + "-" + keyName(b.upperKey) + " " + std::string(b.interval.name));
    EXPECT_EQ(b.upperKey - b.lowerKey, b.interval.semitones);
    EXPECT_NEAR(b.lowerHz, lower, 1e-6 * lower);
    EXPECT_NEAR(b.upperHz, upper, 1e-6 * upper);
    EXPECT_NEAR(b.rate, std::fabs(upper - lower), 0.01);
    EXPECT_GE(b.rate, 0.0);
    EXPECT_EQ(b.wide, upper > lower);
  }
}

// The band around the pair holds no other partial of the two keys.
TEST_P(ChecksOnCurve, NoOtherPartialOfTheTwoKeysLiesCloserThanTheClearance) {
  const TuningCurve& curve = GetParam().curve;
  for (const IntervalBeat& b : checkIntervals(curve)) {
    const double middle = 0.5 * (b.lowerHz + b.upperHz);
    ASSERT_GT(b.clearHz, 0.0);
    for (const auto& [key, skip] : {std::pair{b.lowerKey, b.interval.lower}, std::pair{b.upperKey, b.interval.upper}}) {
      for (int n = 1; n <= 2 * skip + 2; ++n) {
        if (n == skip) continue;
        EXPECT_GE(std::fabs(curvePartialHz(curve, key, n) - middle), b.clearHz * (1.0 - 1e-12))
            << keyName(b.lowerKey) << "-" << keyName(b.upperKey) << " partial " << n << " of " << keyName(key);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, ChecksOnCurve, testing::ValuesIn(curves()),
                         [](const testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.name); });

// The goal: contiguous thirds beat faster as they rise through the
// temperament octave, F3-A3 ... C#4-F4, on the typical grand; the tenths
// and seventeenths from the same keys too.
TEST(Checks, TheLaddersRiseThroughTheTemperamentOctaveOnTheTypicalGrand) {
  const TuningCurve curve = pianoTargets(Piano{}).curve;
  for (const char* name : {"M3", "M10", "M17", "M6"}) {
    const int span = *intervalSemitones(name);
    double before = 0.0;
    for (int k = *keyFromName("F3"); k <= *keyFromName("C#4"); ++k) {
      const IntervalBeat b = intervalBeat(curve, k, k + span);
      EXPECT_TRUE(b.wide) << name << " from " << keyName(k);
      EXPECT_GT(b.rate, before) << name << " from " << keyName(k);
      before = b.rate;
    }
  }
  // Thirds in the temperament octave beat about 7 to 11 times a second.
  EXPECT_NEAR(intervalBeat(curve, *keyFromName("F3"), *keyFromName("A3")).rate, 6.9, 0.5);
  EXPECT_NEAR(intervalBeat(curve, *keyFromName("C#4"), *keyFromName("F4")).rate, 10.4, 0.7);
}

struct SpanCase {
  int lower;
  int upper;
  const char* name;
  int p;
  int q;
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << keyName(c.lower) << "-" << keyName(c.upper); }

class IntervalKinds : public testing::TestWithParam<SpanCase> {};

// Each interval meets at its lowest coinciding partials; an octave at the
// type its register is tuned by (the typical settings: 6:3 bass, 4:2
// middle, 2:1 treble).
TEST_P(IntervalKinds, MeetAtTheirCoincidingPartials) {
  const SpanCase& c = GetParam();
  const std::optional<CheckInterval> i = intervalBetween(pianoTargets(Piano{}).curve, c.lower, c.upper);
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(i->name, c.name);
  EXPECT_EQ(i->lower, c.p);
  EXPECT_EQ(i->upper, c.q);
  EXPECT_EQ(intervalSemitones(c.name).value_or(-1), c.upper - c.lower);
}

INSTANTIATE_TEST_SUITE_P(Spans, IntervalKinds,
                         testing::Values(SpanCase{32, 36, "M3", 5, 4}, SpanCase{32, 41, "M6", 5, 3},
                                         SpanCase{32, 37, "P4", 4, 3}, SpanCase{32, 39, "P5", 3, 2},
                                         SpanCase{20, 36, "M10", 5, 2}, SpanCase{27, 55, "M17", 5, 1},
                                         SpanCase{5, 17, "P8", 6, 3}, SpanCase{36, 48, "P8", 4, 2},
                                         SpanCase{70, 82, "P8", 2, 1}, SpanCase{36, 55, "P12", 3, 1},
                                         SpanCase{36, 60, "P15", 4, 1}));

TEST(Checks, OtherDistancesAndKeysOffTheKeyboardAreNoInterval) {
  const TuningCurve curve = pianoTargets(Piano{}).curve;
  for (const int span : {0, 1, 2, 3, 6, 8, 10, 11, 13, 29}) {
    EXPECT_FALSE(intervalBetween(curve, 30, 30 + span).has_value()) << span;
  }
  EXPECT_FALSE(intervalBetween(curve, 85, 89).has_value());
  EXPECT_FALSE(intervalBetween(curve, -1, 3).has_value());
  EXPECT_FALSE(intervalSemitones("m3").has_value());
  try {
    intervalBeat(curve, 32, 38);
    ADD_FAILURE() << "F3 and B3 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("F3 and B3 make none of the intervals M3, M6"), std::string::npos)
        << e.what();
  }
}

TEST(Checks, JsonHasTheDocumentedShape) {
  const TuningCurve curve = pianoTargets(Piano{}).curve;
  const std::vector<IntervalBeat> beats = checkIntervals(curve);
  const nlohmann::ordered_json j = checksJson(beats);
  ASSERT_EQ(j.size(), 1u);
  ASSERT_TRUE(j["intervals"].is_array());
  ASSERT_EQ(j["intervals"].size(), beats.size());
  const nlohmann::ordered_json& first = j["intervals"][0];
  std::vector<std::string> members;
  for (auto it = first.begin(); it != first.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"lower", "upper", "interval", "partials", "rate", "wide"}));
  EXPECT_EQ(first["lower"], "A0");
  EXPECT_EQ(first["upper"], "C#1");
  EXPECT_EQ(first["interval"], "M3");
  EXPECT_EQ(first["partials"], nlohmann::ordered_json::array({5, 4}));
  EXPECT_EQ(first["rate"].get<double>(), beats[0].rate);
  EXPECT_TRUE(first["wide"].is_boolean());
}

TEST(Checks, KeyPairsReadEitherWayRoundAndOnlyAsTwoKeys) {
  EXPECT_EQ(keyPairFromText("F3:A3"), (std::pair{32, 36}));
  EXPECT_EQ(keyPairFromText("A3:F3"), (std::pair{32, 36}));
  EXPECT_EQ(keyPairFromText("C#4:F4"), (std::pair{40, 44}));
  for (const char* bad : {"", "F3", "F3-A3", "F3:", ":A3", "F3:F3", "H3:A3", "F3:A3:C4", "f3:a3", "F3 :A3"}) {
    EXPECT_FALSE(keyPairFromText(bad).has_value()) << bad;
  }
}
