// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Target curve: temperament octave, then octaves chained outward.
#include "piano/targets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace {

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Cents by which the pair's interval (ratio a/b between partial-1
// frequencies when partial a of `lowerKey` meets partial b of `upperKey`)
// exceeds its equal-tempered size of octaveTypeSpan(type) semitones.
double stretchCents(OctaveType type, double lowerB, double upperB) {
  const int a = type.lower, b = type.upper;
  const double ratio = partialOfString(1.0, lowerB, a) / partialOfString(1.0, upperB, b);
  return 1200.0 * std::log2(ratio) - 100.0 * octaveTypeSpan(type);
}

double blendWeight(int key, int innerEdge, int outerEdge) {
  // innerEdge: last key of the inner register's own span; outerEdge: first
  // key of the outer register's own span (either side).
  // A smooth step rather than a straight ramp: the weight starts and ends
  // with zero slope, so the curve's slope has no kink at either end of the
  // blend either (a straight ramp let a 4:1 treble, which reaches down into
  // the bass blend, dip at the first blended key).
  const double span = std::abs(outerEdge - innerEdge);
  const double x = std::clamp(std::abs(key - innerEdge) / span, 0.0, 1.0);
  return x * x * (3.0 - 2.0 * x);
}

// What placing one key needs of the others: where partial n of another
// key's string sounds (placed or measured), and the B of any key's string
// (the placed key's own converts between its partials).
struct Strings {
  std::function<double(int key, int n)> partialHz;
  std::function<double(int key)> B;
};

struct Placed {
  double cents = 0.0;  // partial 1 from equal temperament
  double blend = 0.0;
};

double centsFromEqual(const TuningSettings& s, int key, double partial1Hz) {
  return 1200.0 * std::log2(partial1Hz / equalTemperedFrequency(key, s.a4));
}

// Partial 1 of `key` in cents when its partial `own` meets partial `other`
// of `inner`.
double meeting(const TuningSettings& s, const Strings& strings, int key, int own, int inner, int other) {
  return centsFromEqual(s, key, partial1OfString(strings.partialHz(inner, other), strings.B(key), own));
}

// The curve's one rule for placing `key` against the keys it pairs with.
//  - A4 is the settings' A4.
//  - A3 lies one middle-type octave below A4, and the temperament octave
//    hangs from A3: its width the middle type's octave between its two
//    keys, the stretch shared evenly over its semitones, the temperament on
//    top; its highest key is the middle-type octave of its lowest (which
//    the even sharing gives too, while no string is tuned).
//  - Below it each key from the key one span above, by the middle type, the
//    bass type or a blend of the two; above it likewise by the middle type,
//    the treble type (whose inner key may be 12, 19 or 24 keys below) or a
//    blend.
Placed place(const TuningSettings& s, int key, const Strings& strings) {
  const OctaveTypes& types = s.octaves;
  const RegisterBounds& bounds = s.bounds;
  const int lo = temperamentOctaveFirstKey(s.temperamentOctave);
  const int hi = lo + 12;
  const int a3 = kKeyA4 - 12;
  if (key == kKeyA4) return {};
  if (key == a3) return {meeting(s, strings, a3, types.middle.lower, kKeyA4, types.middle.upper)};
  if (key == hi) return {meeting(s, strings, hi, types.middle.upper, lo, types.middle.lower)};
  if (key >= lo && key < hi) {
    const double width = stretchCents(types.middle, strings.B(lo), strings.B(hi));
    const double offset = temperamentOffset(s.temperament, s.tonic, pitchClassOfKey(key)) -
                          temperamentOffset(s.temperament, s.tonic, 9);
    return {centsFromEqual(s, a3, strings.partialHz(a3, 1)) + (key - a3) * width / 12.0 + offset};
  }
  const bool below = key < lo;
  const OctaveType outer = below ? types.bass : types.treble;
  const double w = below ? (key >= bounds.middleFirst ? 0.0 : blendWeight(key, bounds.middleFirst, bounds.bassLast))
                         : (key <= bounds.middleLast ? 0.0 : blendWeight(key, bounds.middleLast, bounds.trebleFirst));
  // The key's own partial of the pair, and the inner key's.
  const auto by = [&](OctaveType type) {
    const int span = octaveTypeSpan(type);
    return below ? meeting(s, strings, key, type.lower, key + span, type.upper)
                 : meeting(s, strings, key, type.upper, key - span, type.lower);
  };
  Placed placed;
  placed.blend = w;
  if (w < 1.0) placed.cents += (1.0 - w) * by(types.middle);
  if (w > 0.0) placed.cents += w * by(outer);
  return placed;
}

KeyTarget targetOf(const TuningSettings& s, int key, const Placed& placed, double B) {
  KeyTarget t;
  t.key = key;
  t.B = B;
  t.centsFromEqual = placed.cents;
  t.partial1Hz = equalTemperedFrequency(key, s.a4) * std::exp2(placed.cents / 1200.0);
  t.listenedPartial = listeningPartial(key, s.octaves.bass);
  t.listenedHz = partialOfString(t.partial1Hz, B, t.listenedPartial);
  t.blend = placed.blend;
  return t;
}

// The keys in the order the curve places them: each after every key its
// placement pairs it with.
std::array<int, kKeyCount> placingOrder(const TuningSettings& s) {
  const int lo = temperamentOctaveFirstKey(s.temperamentOctave);
  const int hi = lo + 12;
  const int a3 = kKeyA4 - 12;
  std::array<int, kKeyCount> order{};
  size_t n = 0;
  order[n++] = kKeyA4;
  order[n++] = a3;
  for (int key = lo; key <= hi; ++key) {
    if (key != a3 && key != kKeyA4) order[n++] = key;
  }
  for (int key = lo - 1; key >= 0; --key) order[n++] = key;
  for (int key = hi + 1; key < kKeyCount; ++key) {
    if (key != kKeyA4) order[n++] = key;
  }
  return order;
}

// The strings as `curve` places them.
Strings curveStrings(const TuningCurve& curve) {
  return {[&curve](int key, int n) {
            const KeyTarget& t = curve.keys.at(key);
            return partialOfString(t.partial1Hz, t.B, n);
          },
          [&curve](int key) { return curve.keys.at(key).B; }};
}

}  // namespace

std::string octaveTypeText(OctaveType type) {
  return std::to_string(type.lower) + ":" + std::to_string(type.upper);
}

std::optional<OctaveType> octaveTypeFromText(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  OctaveType type;
  const auto lowerText = text.substr(0, colon);
  const auto upperText = text.substr(colon + 1);
  const auto r1 = std::from_chars(lowerText.data(), lowerText.data() + lowerText.size(), type.lower);
  const auto r2 = std::from_chars(upperText.data(), upperText.data() + upperText.size(), type.upper);
  if (r1.ec != std::errc() || r1.ptr != lowerText.data() + lowerText.size() ||
      r2.ec != std::errc() || r2.ptr != upperText.data() + upperText.size()) {
    return std::nullopt;
  }
  if (type.upper < 1 || type.lower <= type.upper || type.lower % type.upper != 0) return std::nullopt;
  const int ratio = type.lower / type.upper;
  if (!isPowerOfTwo(ratio) && !(ratio % 3 == 0 && isPowerOfTwo(ratio / 3))) return std::nullopt;
  return type;
}

int octaveTypeSpan(OctaveType type) {
  return static_cast<int>(std::lround(12.0 * std::log2(static_cast<double>(type.lower) / type.upper)));
}

std::string_view registerName(Register reg) {
  switch (reg) {
    case Register::Bass: return "bass";
    case Register::Middle: return "middle";
    case Register::Treble: return "treble";
  }
  throw std::invalid_argument("unknown register");
}

bool octaveTypeAllowed(Register reg, OctaveType type) {
  switch (reg) {
    case Register::Bass:
      return type == OctaveType{6, 3} || type == OctaveType{4, 2} || type == OctaveType{10, 5};
    case Register::Middle:
      return type == OctaveType{4, 2} || type == OctaveType{2, 1};
    case Register::Treble:
      return type == OctaveType{2, 1} || type == OctaveType{4, 1} || type == OctaveType{3, 1};
  }
  return false;
}

std::string_view temperamentOctaveText(TemperamentOctave octave) {
  return octave == TemperamentOctave::F3F4 ? "F3-F4" : "A3-A4";
}

std::optional<TemperamentOctave> temperamentOctaveFromText(std::string_view text) {
  if (text == "F3-F4") return TemperamentOctave::F3F4;
  if (text == "A3-A4") return TemperamentOctave::A3A4;
  return std::nullopt;
}

int temperamentOctaveFirstKey(TemperamentOctave octave) {
  return octave == TemperamentOctave::F3F4 ? 32 : 36;
}

int listeningPartial(int key, OctaveType bassType) {
  if (key <= 14) return bassType == OctaveType{4, 2} ? 4 : 6;  // A0..B1
  if (key <= 26) return 4;                                      // C2..B2
  if (key <= 38) return 2;                                      // C3..B3
  return 1;
}

std::optional<std::string> checkTuningSettings(const TuningSettings& s) {
  if (!(s.a4 >= 400.0 && s.a4 <= 480.0)) return "A4 must lie between 400 and 480 Hz";
  if (s.tonic < 0 || s.tonic > 11) return "the tonic must be a pitch class 0..11";
  const int lo = temperamentOctaveFirstKey(s.temperamentOctave);
  const RegisterBounds& b = s.bounds;
  // A3 and A4 are placed by the middle type alone, so A4 stays at its pitch.
  if (!(0 <= b.bassLast && b.bassLast < b.middleFirst && b.middleFirst <= lo &&
        b.middleFirst <= kKeyA4 - 12 && lo + 12 <= b.middleLast && kKeyA4 <= b.middleLast &&
        b.middleLast < b.trebleFirst && b.trebleFirst < kKeyCount)) {
    return "the register bounds must run bass < middle (holding the temperament octave, A3 and "
           "A4) < treble inside A0..C8";
  }
  if (!octaveTypeAllowed(Register::Bass, s.octaves.bass)) return "bass octaves must be 6:3, 4:2 or 10:5";
  if (!octaveTypeAllowed(Register::Middle, s.octaves.middle)) return "middle octaves must be 4:2 or 2:1";
  if (!octaveTypeAllowed(Register::Treble, s.octaves.treble)) {
    return "treble octaves must be 2:1, 4:1 or 3:1";
  }
  return std::nullopt;
}

TuningCurve computeTargets(const TuningSettings& settings, const std::array<double, kKeyCount>& B) {
  if (auto problem = checkTuningSettings(settings)) throw std::invalid_argument(*problem);
  for (int key = 0; key < kKeyCount; ++key) {
    if (!std::isfinite(B[key]) || B[key] < 0) {
      throw std::invalid_argument("B of " + keyName(key) + " must be finite and not negative");
    }
  }
  TuningCurve curve;
  curve.settings = settings;
  for (int key = 0; key < kKeyCount; ++key) curve.keys[key].B = B[key];
  const Strings strings = curveStrings(curve);
  for (const int key : placingOrder(settings)) {
    curve.keys[key] = targetOf(settings, key, place(settings, key, strings), B[key]);
  }
  return curve;
}

double pairMismatchCents(const TuningCurve& curve, int lowerKey, int upperKey, OctaveType type) {
  const KeyTarget& l = curve.keys.at(lowerKey);
  const KeyTarget& u = curve.keys.at(upperKey);
  return 1200.0 * std::log2(partialOfString(l.partial1Hz, l.B, type.lower) /
                            partialOfString(u.partial1Hz, u.B, type.upper));
}

double placeByType(const TuningCurve& curve, int key, OctaveType type) {
  const int span = octaveTypeSpan(type);
  const Strings strings = curveStrings(curve);
  if (key < temperamentOctaveFirstKey(curve.settings.temperamentOctave)) {
    return meeting(curve.settings, strings, key, type.lower, key + span, type.upper);
  }
  return meeting(curve.settings, strings, key, type.upper, key - span, type.lower);
}

KeyTarget learnedTarget(const TuningCurve& curve, std::span<const TunedString> tuned, int key,
                        std::optional<double> struckB) {
  const KeyTarget& placed = curve.keys.at(key);
  std::array<const StringMeasurement*, kKeyCount> measured{};
  for (const TunedString& t : tuned) {
    if (t.key >= 0 && t.key < kKeyCount && t.key != key) measured[t.key] = &t.string;
  }
  bool met = false;  // the rule asked something of a tuned string
  const Strings curveOnes = curveStrings(curve);
  const Strings strings{[&](int other, int n) {
                          if (!measured.at(other)) return curveOnes.partialHz(other, n);
                          met = true;
                          return measured[other]->partialHz(n);
                        },
                        [&](int other) {
                          if (other == key) return struckB.value_or(placed.B);
                          if (!measured.at(other)) return curveOnes.B(other);
                          met = true;
                          return measured[other]->B;
                        }};
  const Placed learned = place(curve.settings, key, strings);
  if (!met) return placed;
  KeyTarget t = targetOf(curve.settings, key, learned, strings.B(key));
  t.againstTuned = true;
  return t;
}

nlohmann::ordered_json curveJson(const TuningCurve& curve) {
  using nlohmann::ordered_json;
  const TuningSettings& s = curve.settings;
  const int lo = temperamentOctaveFirstKey(s.temperamentOctave);
  ordered_json out;
  out["a4"] = s.a4;
  out["temperament"] = std::string(temperamentName(s.temperament));
  out["temperament_octave"] = ordered_json::array({keyName(lo), keyName(lo + 12)});
  const auto reg = [](Register r, OctaveType type, int first, int last) {
    ordered_json j;
    j["name"] = std::string(registerName(r));
    j["type"] = octaveTypeText(type);
    j["first"] = keyName(first);
    j["last"] = keyName(last);
    return j;
  };
  out["registers"] = ordered_json::array(
      {reg(Register::Bass, s.octaves.bass, 0, s.bounds.bassLast),
       reg(Register::Middle, s.octaves.middle, s.bounds.middleFirst, s.bounds.middleLast),
       reg(Register::Treble, s.octaves.treble, s.bounds.trebleFirst, kKeyCount - 1)});
  ordered_json keys = ordered_json::array();
  for (const KeyTarget& t : curve.keys) {
    ordered_json k;
    k["key"] = keyName(t.key);
    k["number"] = t.key;
    k["B"] = t.B;
    k["cents"] = t.centsFromEqual;
    k["frequency"] = t.partial1Hz;
    k["partial"] = t.listenedPartial;
    k["partial_frequency"] = t.listenedHz;
    keys.push_back(std::move(k));
  }
  out["keys"] = std::move(keys);
  return out;
}
