// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Aural checks from the targets (see interval_checks.h).
#include "piano/interval_checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "piano/keys.h"

namespace {

// Lookups by span return the first row that matches, and these rows are tried before the octave,
// twelfth and double octave, so each span here must be distinct and none may be 12, 19 or 24. A
// row added here is also predicted for every key by checkIntervals.
constexpr std::array<CheckInterval, 6> kChecked = {{
    {"M3", 4, 5, 4},
    {"M6", 9, 5, 3},
    {"P4", 5, 4, 3},
    {"P5", 7, 3, 2},
    {"M10", 16, 5, 2},
    {"M17", 28, 5, 1},
}};

// Kept out of kChecked so that checkIntervals does not list them, while intervalBetween and
// intervalSemitones still recognise them.
constexpr CheckInterval kTwelfth{"P12", 19, 3, 1};
constexpr CheckInterval kDoubleOctave{"P15", 24, 4, 1};

// The octave type the curve places this octave by: the outer register's
// where it weighs most in the placing key's blend and spans an octave (a
// 4:1 or 3:1 treble places no octave), else the middle register's.
OctaveType octaveTypeOf(const TuningCurve& curve, int lowerKey) {
  const TuningSettings& s = curve.settings;
  const int lo = temperamentOctaveFirstKey(s.temperamentOctave);
  const int upperKey = lowerKey + 12;
  // At most one of the two outer tests can hold, since lowerKey < lo puts upperKey below lo + 12.
  // The octave starting exactly at lo fails both and takes the middle type.
  if (lowerKey < lo && curve.keys[lowerKey].blend >= 0.5) return s.octaves.bass;
  if (upperKey > lo + 12 && curve.keys[upperKey].blend >= 0.5 && octaveTypeSpan(s.octaves.treble) == 12) {
    return s.octaves.treble;
  }
  return s.octaves.middle;
}

}  // namespace

double curvePartialHz(const TuningCurve& curve, int key, int n) {
  // A negative key becomes a huge size_t, so at() throws for it just as for a key past the top.
  const KeyTarget& t = curve.keys.at(static_cast<size_t>(key));
  return partialOfString(t.partial1Hz, t.B, n);
}

std::span<const CheckInterval> checkedIntervals() { return kChecked; }

std::optional<CheckInterval> intervalBetween(const TuningCurve& curve, int lowerKey, int upperKey) {
  const int span = upperKey - lowerKey;
  // Must come before octaveTypeOf, which indexes the curve's keys unchecked. With a positive span,
  // these two bounds keep both keys on the keyboard.
  if (lowerKey < 0 || upperKey >= kKeyCount || span <= 0) return std::nullopt;
  for (const CheckInterval& i : kChecked) {
    if (i.semitones == span) return i;
  }
  if (span == 12) {
    const OctaveType type = octaveTypeOf(curve, lowerKey);
    return CheckInterval{"P8", 12, type.lower, type.upper};
  }
  if (span == kTwelfth.semitones) return kTwelfth;
  if (span == kDoubleOctave.semitones) return kDoubleOctave;
  return std::nullopt;
}

std::string intervalNames() {
  std::string names;
  for (const CheckInterval& i : kChecked) names += std::string(i.name) + ", ";
  return names + "P8, " + std::string(kTwelfth.name) + " or " + std::string(kDoubleOctave.name);
}

std::optional<int> intervalSemitones(std::string_view name) {
  for (const CheckInterval& i : kChecked) {
    if (i.name == name) return i.semitones;
  }
  if (name == "P8") return 12;
  if (name == kTwelfth.name) return kTwelfth.semitones;
  if (name == kDoubleOctave.name) return kDoubleOctave.semitones;
  return std::nullopt;
}

IntervalBeat intervalBeat(const TuningCurve& curve, int lowerKey, int upperKey) {
  const std::optional<CheckInterval> interval = intervalBetween(curve, lowerKey, upperKey);
  if (!interval) {
    // Keys off the keyboard are printed as plain numbers, so the message can name them too.
    const auto name = [](int key) { return key >= 0 && key < kKeyCount ? keyName(key) : std::to_string(key); };
    throw std::invalid_argument(name(lowerKey) + " and " + name(upperKey) + " make none of the intervals " +
                                intervalNames());
  }
  IntervalBeat b;
  b.lowerKey = lowerKey;
  b.upperKey = upperKey;
  b.interval = *interval;
  // Ignoring inharmonicity, 220 Hz and 277.18 Hz as an M3 give 5 x 220 = 1100 and 4 x 277.18 =
  // 1108.7, a rate of about 8.7 and wide.
  b.lowerHz = curvePartialHz(curve, lowerKey, interval->lower);
  b.upperHz = curvePartialHz(curve, upperKey, interval->upper);
  b.rate = std::fabs(b.upperHz - b.lowerHz);
  b.wide = b.upperHz > b.lowerHz;
  const double middle = 0.5 * (b.lowerHz + b.upperHz);
  b.clearHz = std::numeric_limits<double>::infinity();
  for (const auto& [key, n] : {std::pair{lowerKey, interval->lower}, std::pair{upperKey, interval->upper}}) {
    // Partials rise with n, so only the neighbours on either side can be nearest. In the 220 Hz
    // example the middle is 1104.4 and the closest is 6 x 220 = 1320, giving about 215.6. Partial
    // 0 does not exist, hence the test when n is 1.
    for (const int other : {n - 1, n + 1}) {
      if (other >= 1) b.clearHz = std::min(b.clearHz, std::fabs(curvePartialHz(curve, key, other) - middle));
    }
  }
  return b;
}

std::vector<IntervalBeat> checkIntervals(const TuningCurve& curve) {
  std::vector<IntervalBeat> beats;
  for (int key = 0; key < kKeyCount; ++key) {
    for (const CheckInterval& i : kChecked) {
      // Near the top the wider intervals drop out first: the last M17 starts at key 59, as 59 + 28
      // = 87. Without this test intervalBeat would throw.
      if (key + i.semitones < kKeyCount) beats.push_back(intervalBeat(curve, key, key + i.semitones));
    }
  }
  return beats;
}

nlohmann::ordered_json checksJson(std::span<const IntervalBeat> beats) {
  // Made an array explicitly so that no beats gives [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const IntervalBeat& b : beats) {
    nlohmann::ordered_json j;
    j["lower"] = keyName(b.lowerKey);
    j["upper"] = keyName(b.upperKey);
    j["interval"] = std::string(b.interval.name);
    j["partials"] = nlohmann::ordered_json::array({b.interval.lower, b.interval.upper});
    j["rate"] = b.rate;
    j["wide"] = b.wide;
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json out;
  out["intervals"] = std::move(list);
  return out;
}

std::optional<std::pair<int, int>> keyPairFromText(std::string_view text) {
  // Splits at the first colon; any later one stays in the second name.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<int> a = keyFromName(text.substr(0, colon));
  const std::optional<int> b = keyFromName(text.substr(colon + 1));
  if (!a || !b || *a == *b) return std::nullopt;
  return std::pair{std::min(*a, *b), std::max(*a, *b)};
}
