// Target curve: temperament octave, then octaves chained outward.
#include "piano/targets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Cents by which the pair's interval (ratio a/b between partial-1
// frequencies when partial a of `lowerKey` meets partial b of `upperKey`)
// exceeds its equal-tempered size of octaveTypeSpan(type) semitones.
double stretchCents(OctaveType type, double lowerB, double upperB) {
  const double a = type.lower, b = type.upper;
  const double ratio = (a / b) * std::sqrt(1.0 + lowerB * a * a) / std::sqrt(1.0 + upperB * b * b);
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

}  // namespace

double partialFrequency(double f0, double B, int n) {
  return n * f0 * std::sqrt(1.0 + B * n * n);
}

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
  const OctaveTypes& types = settings.octaves;
  const RegisterBounds& bounds = settings.bounds;
  std::array<double, kKeyCount> cents{};
  std::array<double, kKeyCount> blend{};
  const auto stretch = [&](OctaveType type, int lowerKey, int upperKey) {
    return stretchCents(type, B[lowerKey], B[upperKey]);
  };

  // The temperament octave: its width from the middle type, the stretch
  // shared evenly over its semitones, the temperament on top, placed so that
  // A3 lies one middle-type octave below A4 (which is 0 cents by definition).
  const int lo = temperamentOctaveFirstKey(settings.temperamentOctave);
  const int hi = lo + 12;
  const int a3 = kKeyA4 - 12;
  const double widthStretch = stretch(types.middle, lo, hi);
  const double a3Cents = -stretch(types.middle, a3, kKeyA4);
  const double offsetOfA = temperamentOffset(settings.temperament, settings.tonic, 9);
  for (int key = lo; key <= hi; ++key) {
    const double offset =
        temperamentOffset(settings.temperament, settings.tonic, pitchClassOfKey(key)) - offsetOfA;
    cents[key] = a3Cents + (key - a3) * widthStretch / 12.0 + offset;
  }

  // Downward: each key from the key one span above, by the middle type,
  // the bass type, or a blend of the two.
  for (int key = lo - 1; key >= 0; --key) {
    const double w = key >= bounds.middleFirst ? 0.0 : blendWeight(key, bounds.middleFirst, bounds.bassLast);
    double placed = 0;
    if (w < 1.0) {
      const int inner = key + octaveTypeSpan(types.middle);
      placed += (1.0 - w) * (cents[inner] - stretch(types.middle, key, inner));
    }
    if (w > 0.0) {
      const int inner = key + octaveTypeSpan(types.bass);
      placed += w * (cents[inner] - stretch(types.bass, key, inner));
    }
    cents[key] = placed;
    blend[key] = w;
  }

  // Upward likewise, by the middle type, the treble type or a blend; the
  // treble's inner key may be 12, 19 or 24 keys below.
  for (int key = hi + 1; key < kKeyCount; ++key) {
    const double w = key <= bounds.middleLast ? 0.0 : blendWeight(key, bounds.middleLast, bounds.trebleFirst);
    double placed = 0;
    if (w < 1.0) {
      const int inner = key - octaveTypeSpan(types.middle);
      placed += (1.0 - w) * (cents[inner] + stretch(types.middle, inner, key));
    }
    if (w > 0.0) {
      const int inner = key - octaveTypeSpan(types.treble);
      placed += w * (cents[inner] + stretch(types.treble, inner, key));
    }
    cents[key] = placed;
    blend[key] = w;
  }

  TuningCurve curve;
  curve.settings = settings;
  for (int key = 0; key < kKeyCount; ++key) {
    KeyTarget& t = curve.keys[key];
    t.key = key;
    t.B = B[key];
    t.cents = cents[key];
    t.frequency = equalTemperedFrequency(key, settings.a4) * std::exp2(cents[key] / 1200.0);
    t.partial = listeningPartial(key, types.bass);
    t.partialFrequency = partialFrequency(t.frequency, t.B, t.partial);
    t.blend = blend[key];
  }
  return curve;
}

double pairMismatchCents(const TuningCurve& curve, int lowerKey, int upperKey, OctaveType type) {
  const KeyTarget& l = curve.keys.at(lowerKey);
  const KeyTarget& u = curve.keys.at(upperKey);
  return 1200.0 * std::log2(partialFrequency(l.frequency, l.B, type.lower) /
                            partialFrequency(u.frequency, u.B, type.upper));
}

double placeByType(const TuningCurve& curve, int key, OctaveType type) {
  const int span = octaveTypeSpan(type);
  const int lo = temperamentOctaveFirstKey(curve.settings.temperamentOctave);
  if (key < lo) {
    const int inner = key + span;
    return curve.keys.at(inner).cents - stretchCents(type, curve.keys.at(key).B, curve.keys.at(inner).B);
  }
  const int inner = key - span;
  return curve.keys.at(inner).cents + stretchCents(type, curve.keys.at(inner).B, curve.keys.at(key).B);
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
    k["cents"] = t.cents;
    k["frequency"] = t.frequency;
    k["partial"] = t.partial;
    k["partial_frequency"] = t.partialFrequency;
    keys.push_back(std::move(k));
  }
  out["keys"] = std::move(keys);
  return out;
}
