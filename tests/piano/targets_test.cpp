// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Targets: every register's type holds for its pairs, blends lie between
// their two types, the curve has the stretch shape, harmonic strings give
// equal temperament, and the JSON has the fixed structure.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "piano/targets.h"
#include "synthetic_piano.h"

namespace {

// The B the targets are computed with: fitted from ten clean strings of the
// known grand (the property must hold for whatever B the fit gives).
const std::array<double, kKeyCount>& fittedB() {
  static const std::array<double, kKeyCount> b =
      fitBCurve(sampleStrings(kGrandCurve, kTenSampledKeys, 0.0, 1), PianoSize::Grand).B;
  return b;
}

// The stiff string's series n f0 sqrt(1 + B n^2) written out here, apart
// from the code under test, which says its strings from partial 1.
double seriesPartial(double f0, double B, int n) { return n * f0 * std::sqrt(1.0 + B * n * n); }
// The f0 of the series whose partial 1 is the target's.
double seriesF0(const KeyTarget& t) { return t.partial1Hz / std::sqrt(1.0 + t.B); }
double centsOff(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

struct TypeCase {
  OctaveType bass, middle, treble;
  TemperamentOctave octave;
  Temperament temperament;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << octaveTypeText(c.bass) << " " << octaveTypeText(c.middle) << " " << octaveTypeText(c.treble)
      << " " << temperamentOctaveText(c.octave) << " " << temperamentName(c.temperament);
}

std::string caseName(const TypeCase& c) {
  std::string n = "bass" + octaveTypeText(c.bass) + "_middle" + octaveTypeText(c.middle) + "_treble" +
                  octaveTypeText(c.treble) + "_" + std::string(temperamentOctaveText(c.octave)) + "_" +
                  std::string(temperamentName(c.temperament));
  for (char& ch : n) {
    if (ch == ':' || ch == '-') ch = '_';
  }
  return n;
}

std::vector<TypeCase> typeCases() {
  std::vector<TypeCase> cases;
  for (const OctaveType bass : {OctaveType{6, 3}, OctaveType{4, 2}, OctaveType{10, 5}}) {
    for (const OctaveType middle : {OctaveType{4, 2}, OctaveType{2, 1}}) {
      for (const OctaveType treble : {OctaveType{2, 1}, OctaveType{4, 1}, OctaveType{3, 1}}) {
        for (const TemperamentOctave octave : {TemperamentOctave::F3F4, TemperamentOctave::A3A4}) {
          cases.push_back({bass, middle, treble, octave, Temperament::Equal});
        }
      }
    }
  }
  cases.push_back({{6, 3}, {4, 2}, {2, 1}, TemperamentOctave::F3F4, Temperament::Vallotti});
  cases.push_back({{6, 3}, {4, 2}, {2, 1}, TemperamentOctave::A3A4, Temperament::Werckmeister3});
  return cases;
}

TuningSettings settingsOf(const TypeCase& c) {
  TuningSettings s;
  s.octaves = {c.bass, c.middle, c.treble};
  s.temperamentOctave = c.octave;
  s.temperament = c.temperament;
  return s;
}

}  // namespace

class OctaveTypeProperty : public testing::TestWithParam<TypeCase> {};

// The coincidence is solved exactly, so what is left is rounding: 0.01 cent.
TEST_P(OctaveTypeProperty, PairsInsideEachRegisterCoincide) {
  const TuningSettings s = settingsOf(GetParam());
  const TuningCurve curve = computeTargets(s, fittedB());
  const RegisterBounds& b = s.bounds;
  const int lo = temperamentOctaveFirstKey(s.temperamentOctave);
  double worst = 0;
  const auto expectPair = [&](int lower, int upper, OctaveType type) {
    const double mismatch = pairMismatchCents(curve, lower, upper, type);
    worst = std::max(worst, std::abs(mismatch));
    EXPECT_NEAR(mismatch, 0.0, 0.01) << keyName(lower) << "-" << keyName(upper) << " "
                                     << octaveTypeText(type);
    // The same on the strings' series: the pair's partials meet.
    const KeyTarget& l = curve.keys[lower];
    const KeyTarget& u = curve.keys[upper];
    EXPECT_NEAR(centsOff(seriesPartial(seriesF0(l), l.B, type.lower), seriesPartial(seriesF0(u), u.B, type.upper)),
                0.0, 0.01)
        << keyName(lower) << "-" << keyName(upper) << " " << octaveTypeText(type) << " on the series";
  };
  for (int key = 0; key <= b.bassLast; ++key) expectPair(key, key + 12, s.octaves.bass);
  for (int key = b.middleFirst; key < lo; ++key) expectPair(key, key + 12, s.octaves.middle);
  expectPair(lo, lo + 12, s.octaves.middle);
  expectPair(kKeyA4 - 12, kKeyA4, s.octaves.middle);
  for (int key = lo + 13; key <= b.middleLast; ++key) expectPair(key - 12, key, s.octaves.middle);
  const int span = octaveTypeSpan(s.octaves.treble);
  for (int key = b.trebleFirst; key < kKeyCount; ++key) expectPair(key - span, key, s.octaves.treble);
  RecordProperty("worst_mismatch_cents", std::to_string(worst));
}

TEST_P(OctaveTypeProperty, BlendedKeysLieBetweenTheirTwoTypes) {
  const TuningSettings s = settingsOf(GetParam());
  const TuningCurve curve = computeTargets(s, fittedB());
  const RegisterBounds& b = s.bounds;
  const auto expectBetween = [&](int key, OctaveType inner, OctaveType outer) {
    const double byInner = placeByType(curve, key, inner);
    const double byOuter = placeByType(curve, key, outer);
    const double c = curve.keys[key].centsFromEqual;
    EXPECT_GE(c, std::min(byInner, byOuter) - 1e-9) << keyName(key);
    EXPECT_LE(c, std::max(byInner, byOuter) + 1e-9) << keyName(key);
    EXPECT_GT(curve.keys[key].blend, 0.0) << keyName(key);
    EXPECT_LT(curve.keys[key].blend, 1.0) << keyName(key);
  };
  for (int key = b.bassLast + 1; key < b.middleFirst; ++key) expectBetween(key, s.octaves.middle, s.octaves.bass);
  for (int key = b.middleLast + 1; key < b.trebleFirst; ++key) expectBetween(key, s.octaves.middle, s.octaves.treble);
  // The weight moves one step per key towards the outer register.
  for (int key = b.bassLast + 1; key + 1 < b.middleFirst; ++key) {
    EXPECT_GT(curve.keys[key].blend, curve.keys[key + 1].blend);
  }
  for (int key = b.middleLast + 1; key + 1 < b.trebleFirst; ++key) {
    EXPECT_LT(curve.keys[key].blend, curve.keys[key + 1].blend);
  }
}

TEST_P(OctaveTypeProperty, A4StaysAtThePianosA4) {
  TuningSettings s = settingsOf(GetParam());
  s.a4 = 442.0;
  const TuningCurve curve = computeTargets(s, fittedB());
  // A4's partial 1, not the f0 of its series, is the A4 (with a B of a few
  // 1e-4 the two lie a third of a cent apart).
  ASSERT_GT(curve.keys[kKeyA4].B, 1e-4);
  EXPECT_NEAR(curve.keys[kKeyA4].partial1Hz, 442.0, 1e-9);
  EXPECT_NEAR(curve.keys[kKeyA4].centsFromEqual, 0.0, 1e-9);
  EXPECT_EQ(curve.keys[kKeyA4].listenedPartial, 1);
  EXPECT_NEAR(curve.keys[kKeyA4].listenedHz, 442.0, 1e-9);
  EXPECT_NEAR(centsOff(seriesPartial(seriesF0(curve.keys[kKeyA4]), curve.keys[kKeyA4].B, 1), 442.0), 0.0, 1e-9);
}

TEST_P(OctaveTypeProperty, RisesKeyByKeyOutsideTheTemperamentOctave) {
  const TuningSettings s = settingsOf(GetParam());
  const TuningCurve curve = computeTargets(s, fittedB());
  const int lo = temperamentOctaveFirstKey(s.temperamentOctave);
  // An unequal temperament repeats its uneven steps in every octave, so
  // there only the octaves rise: each key sharper than the one an octave in.
  const int step = s.temperament == Temperament::Equal ? 1 : 12;
  for (int key = 0; key + step <= lo + (step == 1 ? 0 : 12); ++key) {
    EXPECT_LT(curve.keys[key].centsFromEqual, curve.keys[key + step].centsFromEqual) << keyName(key);
  }
  for (int key = step == 1 ? lo + 12 : lo; key + step < kKeyCount; ++key) {
    EXPECT_LT(curve.keys[key].centsFromEqual, curve.keys[key + step].centsFromEqual) << keyName(key);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryType, OctaveTypeProperty, testing::ValuesIn(typeCases()),
                         [](const testing::TestParamInfo<TypeCase>& tp) { return caseName(tp.param); });

struct ShapeCase {
  const char* name;
  std::array<double, kKeyCount> B;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class StretchShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(StretchShape, BassTensOfCentsFlatTrebleTensSharpMonotonicOutside) {
  const TuningCurve curve = computeTargets(TuningSettings{}, GetParam().B);
  const double a0 = curve.keys[0].centsFromEqual;
  const double c8 = curve.keys[87].centsFromEqual;
  std::printf("[shape] %-8s A0 %+.2f  A1 %+.2f  A2 %+.2f  C4 %+.2f  C6 %+.2f  C7 %+.2f  C8 %+.2f cents\n",
              GetParam().name, a0, curve.keys[12].centsFromEqual, curve.keys[24].centsFromEqual, curve.keys[39].centsFromEqual,
              curve.keys[63].centsFromEqual, curve.keys[75].centsFromEqual, c8);
  // Tens of cents at both ends.
  EXPECT_LE(a0, -10.0);
  EXPECT_GE(a0, -99.0);
  EXPECT_GE(c8, 10.0);
  EXPECT_LE(c8, 99.0);
  // The bass below A2 flat and the top octave sharp throughout.
  for (int key = 0; key <= 24; ++key) EXPECT_LT(curve.keys[key].centsFromEqual, 0.0) << keyName(key);
  for (int key = 75; key < kKeyCount; ++key) EXPECT_GT(curve.keys[key].centsFromEqual, 0.0) << keyName(key);
  for (int key = 0; key < 32; ++key) EXPECT_LT(curve.keys[key].centsFromEqual, curve.keys[key + 1].centsFromEqual) << keyName(key);
  for (int key = 44; key < 87; ++key) EXPECT_LT(curve.keys[key].centsFromEqual, curve.keys[key + 1].centsFromEqual) << keyName(key);
  // Listening partials follow the registers.
  EXPECT_EQ(curve.keys[0].listenedPartial, 6);
  EXPECT_EQ(curve.keys[20].listenedPartial, 4);
  EXPECT_EQ(curve.keys[30].listenedPartial, 2);
  EXPECT_EQ(curve.keys[60].listenedPartial, 1);
  // Partial 1 is the target itself, and the listened partial is where the
  // key's own stiff string puts it, both read off that string's series.
  for (const KeyTarget& t : curve.keys) {
    const double f0 = seriesF0(t);
    EXPECT_NEAR(centsOff(seriesPartial(f0, t.B, 1), t.partial1Hz), 0.0, 1e-9) << keyName(t.key);
    EXPECT_NEAR(centsOff(seriesPartial(f0, t.B, t.listenedPartial), t.listenedHz), 0.0, 1e-9) << keyName(t.key);
    EXPECT_NEAR(centsOff(t.partial1Hz, equalTemperedFrequency(t.key, 440.0)), t.centsFromEqual, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(TypicalB, StretchShape,
                         testing::Values(ShapeCase{"grand", typicalBCurve(PianoSize::Grand).B},
                                         ShapeCase{"upright", typicalBCurve(PianoSize::Upright).B},
                                         ShapeCase{"fitted", fittedB()}),
                         [](const testing::TestParamInfo<ShapeCase>& tp) { return tp.param.name; });

struct HarmonicCase {
  OctaveType bass;
  TemperamentOctave octave;
};
void PrintTo(const HarmonicCase& c, std::ostream* os) {
  *os << octaveTypeText(c.bass) << " " << temperamentOctaveText(c.octave);
}

class HarmonicStrings : public testing::TestWithParam<HarmonicCase> {};

TEST_P(HarmonicStrings, GiveEqualTemperamentWithOctaves2To1) {
  TuningSettings s;
  s.octaves = {GetParam().bass, {2, 1}, {2, 1}};
  s.temperamentOctave = GetParam().octave;
  std::array<double, kKeyCount> zero{};
  const TuningCurve curve = computeTargets(s, zero);
  double worst = 0;
  for (const KeyTarget& t : curve.keys) {
    worst = std::max(worst, std::abs(t.centsFromEqual));
    EXPECT_NEAR(t.centsFromEqual, 0.0, 0.02) << keyName(t.key);
    EXPECT_NEAR(t.partial1Hz, equalTemperedFrequency(t.key, 440.0), 0.02 / 1731.0 * t.partial1Hz);
    EXPECT_DOUBLE_EQ(t.listenedHz, t.listenedPartial * t.partial1Hz);
  }
  RecordProperty("worst_cents", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(
    EveryBass, HarmonicStrings,
    testing::Values(HarmonicCase{{6, 3}, TemperamentOctave::F3F4}, HarmonicCase{{4, 2}, TemperamentOctave::F3F4},
                    HarmonicCase{{10, 5}, TemperamentOctave::F3F4}, HarmonicCase{{6, 3}, TemperamentOctave::A3A4}),
    [](const testing::TestParamInfo<HarmonicCase>& tp) {
      std::string n = "bass" + octaveTypeText(tp.param.bass) + "_" +
                      std::string(temperamentOctaveText(tp.param.octave));
      for (char& ch : n) {
        if (ch == ':' || ch == '-') ch = '_';
      }
      return n;
    });

TEST(TemperamentInTargets, HarmonicStringsCarryTheTemperamentRelativeToA) {
  for (const Temperament t : allTemperaments()) {
    for (const int tonic : {0, 7}) {
      TuningSettings s;
      s.temperament = t;
      s.tonic = tonic;
      s.octaves.middle = {2, 1};
      s.octaves.treble = {2, 1};
      const TuningCurve curve = computeTargets(s, std::array<double, kKeyCount>{});
      const double a = temperamentOffset(t, tonic, 9);
      for (int key = 0; key < kKeyCount; ++key) {
        EXPECT_NEAR(curve.keys[key].centsFromEqual, temperamentOffset(t, tonic, pitchClassOfKey(key)) - a, 1e-9)
            << temperamentName(t) << " tonic " << tonic << " " << keyName(key);
      }
    }
  }
}

TEST(OctaveTypeText, ParsesTheOfferedTypesAndRefusesOthers) {
  for (const char* text : {"6:3", "4:2", "10:5", "2:1", "4:1", "3:1", "8:4", "6:1"}) {
    const auto t = octaveTypeFromText(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(octaveTypeText(*t), text);
  }
  for (const char* text : {"", "2", "2:", ":1", "1:2", "2:2", "5:1", "3:2", "a:b", "2:1x", " 2:1", "-2:1"}) {
    EXPECT_FALSE(octaveTypeFromText(text).has_value()) << text;
  }
  EXPECT_EQ(octaveTypeSpan({6, 3}), 12);
  EXPECT_EQ(octaveTypeSpan({4, 1}), 24);
  EXPECT_EQ(octaveTypeSpan({3, 1}), 19);
  EXPECT_FALSE(octaveTypeAllowed(Register::Bass, {2, 1}));
  EXPECT_FALSE(octaveTypeAllowed(Register::Middle, {6, 3}));
  EXPECT_FALSE(octaveTypeAllowed(Register::Treble, {4, 2}));
}

TEST(TuningSettingsCheck, RefusesWhatCannotGiveACurve) {
  const std::array<double, kKeyCount> b = typicalBCurve(PianoSize::Grand).B;
  std::vector<std::pair<const char*, TuningSettings>> bad;
  TuningSettings s;
  s.a4 = 399.0;
  bad.push_back({"A4", s});
  s = {};
  s.octaves.bass = {2, 1};
  bad.push_back({"bass", s});
  s = {};
  s.octaves.treble = {4, 2};
  bad.push_back({"treble", s});
  s = {};
  s.bounds.middleFirst = 34;  // after F3, the start of the temperament octave
  bad.push_back({"register bounds", s});
  s = {};
  s.bounds.middleLast = 47;  // A4 would be blended
  bad.push_back({"register bounds", s});
  for (const auto& [word, settings] : bad) {
    const auto problem = checkTuningSettings(settings);
    ASSERT_TRUE(problem.has_value()) << word;
    EXPECT_NE(problem->find(word), std::string::npos) << *problem;
    EXPECT_THROW(computeTargets(settings, b), std::invalid_argument);
  }
  std::array<double, kKeyCount> negative = b;
  negative[10] = -1e-4;
  EXPECT_THROW(computeTargets(TuningSettings{}, negative), std::invalid_argument);
  EXPECT_FALSE(checkTuningSettings(TuningSettings{}).has_value());
}

TEST(CurveJson, HasTheFixedStructureAndRoundTripsNumbers) {
  const TuningCurve curve = computeTargets(TuningSettings{}, typicalBCurve(PianoSize::Grand).B);
  const nlohmann::ordered_json j = curveJson(curve);
  const std::vector<std::string> top = {"a4", "temperament", "temperament_octave", "registers", "keys"};
  std::vector<std::string> names;
  for (const auto& [k, v] : j.items()) names.push_back(k);
  EXPECT_EQ(names, top);
  const std::string text = j.dump();
  EXPECT_EQ(text.rfind("{\"a4\":440.0,\"temperament\":\"equal\",\"temperament_octave\":[\"F3\",\"F4\"],"
                       "\"registers\":[{\"name\":\"bass\",\"type\":\"6:3\",\"first\":\"A0\",\"last\":\"D#2\"},"
                       "{\"name\":\"middle\",\"type\":\"4:2\",\"first\":\"F3\",\"last\":\"E5\"},"
                       "{\"name\":\"treble\",\"type\":\"2:1\",\"first\":\"A6\",\"last\":\"C8\"}],\"keys\":[",
                       0),
            0u)
      << text.substr(0, 400);
  ASSERT_EQ(j["keys"].size(), 88u);
  const std::vector<std::string> keyFields = {"key", "number", "B", "cents", "frequency", "partial",
                                              "partial_frequency"};
  const nlohmann::json back = nlohmann::json::parse(text);
  for (int key = 0; key < kKeyCount; ++key) {
    std::vector<std::string> fields;
    for (const auto& [k, v] : j["keys"][key].items()) fields.push_back(k);
    EXPECT_EQ(fields, keyFields);
    const auto& e = back["keys"][key];
    EXPECT_EQ(e["key"], keyName(key));
    EXPECT_EQ(e["number"], key);
    // Round-trip precision: the parsed doubles are the very same.
    EXPECT_EQ(e["B"].get<double>(), curve.keys[key].B);
    EXPECT_EQ(e["cents"].get<double>(), curve.keys[key].centsFromEqual);
    EXPECT_EQ(e["frequency"].get<double>(), curve.keys[key].partial1Hz);
    EXPECT_EQ(e["partial"].get<int>(), curve.keys[key].listenedPartial);
    EXPECT_EQ(e["partial_frequency"].get<double>(), curve.keys[key].listenedHz);
  }
}

TEST(CurveJson, NamesTheChosenTemperamentOctaveAndTypes) {
  TuningSettings s;
  s.temperament = Temperament::Kirnberger3;
  s.temperamentOctave = TemperamentOctave::A3A4;
  s.octaves = {{10, 5}, {2, 1}, {3, 1}};
  const nlohmann::ordered_json j = curveJson(computeTargets(s, typicalBCurve(PianoSize::Upright).B));
  EXPECT_EQ(j["temperament"], "kirnberger3");
  EXPECT_EQ(j["temperament_octave"], nlohmann::ordered_json::array({"A3", "A4"}));
  EXPECT_EQ(j["registers"][0]["type"], "10:5");
  EXPECT_EQ(j["registers"][1]["type"], "2:1");
  EXPECT_EQ(j["registers"][2]["type"], "3:1");
}

// ------------------------------------------------------------ learning

namespace {

// The curve the learning tests start from: the default settings over the
// fitted grand.
const TuningCurve& learningCurve() {
  static const TuningCurve curve = computeTargets(TuningSettings{}, fittedB());
  return curve;
}

// The string of `key` as the curve places it, moved `cents` and with B
// `factor` times the curve's, as measured when it was kept: partial 1, B and
// the partials up to `partials`.
TunedString tunedString(int key, double cents, double factor = 1.0, int partials = 8) {
  const KeyTarget& t = learningCurve().keys[key];
  TunedString s;
  s.key = key;
  s.string.partial1Hz = t.partial1Hz * std::exp2(cents / 1200.0);
  s.string.B = t.B * factor;
  s.string.BUncertainty = 0.01 * s.string.B;
  for (int n = 1; n <= partials; ++n) {
    s.string.partials.push_back({n, seriesPartial(s.string.partial1Hz / std::sqrt(1.0 + s.string.B), s.string.B, n), 0.01});
  }
  return s;
}

// Partial n of a target's string, off its series.
double targetPartial(const KeyTarget& t, int n) { return seriesPartial(seriesF0(t), t.B, n); }

}  // namespace

TEST(LearnedTarget, WithNothingTunedIsTheCurve) {
  for (int key = 0; key < kKeyCount; ++key) {
    const KeyTarget t = learnedTarget(learningCurve(), {}, key, 1.5 * learningCurve().keys[key].B);
    EXPECT_EQ(t.partial1Hz, learningCurve().keys[key].partial1Hz) << keyName(key);
    EXPECT_EQ(t.B, learningCurve().keys[key].B) << keyName(key) << ": the struck B is used only against a tuned string";
    EXPECT_FALSE(t.againstTuned);
  }
}

// The pair a register's type makes, read off the learned target and the
// tuned string's measured partial: they coincide, to rounding.
struct LearnCase {
  const char* name;
  int key;         // the key placed
  int inner;       // the tuned key its rule pairs it with
  int own, other;  // the partial of each that meet
};
void PrintTo(const LearnCase& c, std::ostream* os) { *os << c.name; }

class LearnedPair : public testing::TestWithParam<LearnCase> {};

TEST_P(LearnedPair, ATunedNeighbourMovesTheTargetOntoItsMeasuredPartial) {
  const LearnCase& c = GetParam();
  // The neighbour tuned 0.8 cent sharp of its own target, with a B 6 %
  // above the curve's; the string struck now has a B 4 % below it.
  const TunedString neighbour = tunedString(c.inner, 0.8, 1.06);
  const double struckB = 0.96 * learningCurve().keys[c.key].B;
  const KeyTarget t = learnedTarget(learningCurve(), std::vector<TunedString>{neighbour}, c.key, struckB);
  EXPECT_TRUE(t.againstTuned);
  EXPECT_EQ(t.B, struckB);
  const double measured = neighbour.string.partials[static_cast<size_t>(c.other - 1)].frequency;
  EXPECT_NEAR(centsOff(targetPartial(t, c.own), measured), 0.0, 1e-9);
  // The listened partial lies on the struck string's own series.
  EXPECT_NEAR(centsOff(targetPartial(t, t.listenedPartial), t.listenedHz), 0.0, 1e-9);
  // A neighbour exactly on its own target, struck strings exactly the
  // curve's: the curve again.
  const KeyTarget same = learnedTarget(learningCurve(), std::vector<TunedString>{tunedString(c.inner, 0.0)}, c.key,
                                       learningCurve().keys[c.key].B);
  EXPECT_NEAR(same.centsFromEqual, learningCurve().keys[c.key].centsFromEqual, 1e-9);
}

TEST_P(LearnedPair, APartialNotMeasuredComesFromPartialOneAndB) {
  const LearnCase& c = GetParam();
  const TunedString neighbour = tunedString(c.inner, -0.5, 0.95, 0);  // no partial measured
  const KeyTarget t = learnedTarget(learningCurve(), std::vector<TunedString>{neighbour}, c.key);
  const double fromModel = seriesPartial(neighbour.string.partial1Hz / std::sqrt(1.0 + neighbour.string.B),
                                         neighbour.string.B, c.other);
  EXPECT_NEAR(centsOff(targetPartial(t, c.own), fromModel), 0.0, 1e-9);
  EXPECT_EQ(t.B, learningCurve().keys[c.key].B) << "no struck B: the curve's";
}

INSTANTIATE_TEST_SUITE_P(
    Registers, LearnedPair,
    testing::Values(LearnCase{"A3AgainstA4", 36, 48, 4, 2},               // the middle type, down to A3
                    LearnCase{"F4AgainstF3", 44, 32, 2, 4},               // the temperament octave's top
                    LearnCase{"C5AgainstC4", 51, 39, 2, 4},               // middle 4:2 upward
                    LearnCase{"C8AgainstC7", 87, 75, 1, 2},               // treble 2:1
                    LearnCase{"C2AgainstC3", 15, 27, 6, 3},               // bass 6:3, below the blend
                    LearnCase{"A0AgainstA1", 0, 12, 6, 3}),
    [](const testing::TestParamInfo<LearnCase>& tp) { return std::string(tp.param.name); });

TEST(LearnedTarget, TheTemperamentOctaveHangsFromTheTunedA3) {
  // A3 tuned 0.6 cent sharp: every other key of F3-F4 but F4 follows it.
  const std::vector<TunedString> tuned = {tunedString(36, 0.6)};
  for (int key = 32; key < 44; ++key) {
    if (key == 36) continue;
    const KeyTarget t = learnedTarget(learningCurve(), tuned, key);
    EXPECT_NEAR(t.centsFromEqual - learningCurve().keys[key].centsFromEqual, 0.6, 1e-9) << keyName(key);
  }
  // A4 is the A4 whatever is tuned around it.
  const std::vector<TunedString> around = {tunedString(36, 0.6), tunedString(60, -1.0)};
  const KeyTarget a4 = learnedTarget(learningCurve(), around, kKeyA4, 5e-4);
  EXPECT_EQ(a4.partial1Hz, 440.0);
}

TEST(LearnedTarget, ABlendMeetsBothItsTunedNeighboursInTheirShare) {
  // F#5 (57) lies in the treble blend: by the middle 4:2 from F#4 and by the
  // treble 2:1 from F#4 too; E2 (19) in the bass blend, from E3 by both.
  for (const int key : {57, 19}) {
    const int inner = key < 32 ? key + 12 : key - 12;
    const KeyTarget t = learnedTarget(learningCurve(), std::vector<TunedString>{tunedString(inner, 1.0)}, key);
    EXPECT_GT(t.blend, 0.0);
    EXPECT_LT(t.blend, 1.0);
    EXPECT_NEAR(t.centsFromEqual - learningCurve().keys[key].centsFromEqual, 1.0, 1e-6) << keyName(key);
  }
}

TEST(LearnedTarget, AKeyIsNotPlacedAgainstItselfNorAgainstKeysItDoesNotPair) {
  const KeyTarget own = learnedTarget(learningCurve(), std::vector<TunedString>{tunedString(60, 3.0)}, 60);
  EXPECT_EQ(own.partial1Hz, learningCurve().keys[60].partial1Hz);
  EXPECT_FALSE(own.againstTuned);
  // C6 (63) pairs with C5 (51); D5 tuned changes nothing of it.
  const KeyTarget far = learnedTarget(learningCurve(), std::vector<TunedString>{tunedString(53, 3.0)}, 63);
  EXPECT_EQ(far.partial1Hz, learningCurve().keys[63].partial1Hz);
}
