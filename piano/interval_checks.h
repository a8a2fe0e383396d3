// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Aural checks: the beat rates of the intervals a technician listens to
// across the keyboard (contiguous thirds and sixths beating faster as they
// rise, tenths and seventeenths, fourths and fifths slow), predicted from
// the targets, and the coinciding partials that a beat counter listens to
// when two keys are struck together. Value types in and out.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/targets.h"

// Partial n of `key` where the curve puts it, Hz. The one place the checks
// read the curve.
double curvePartialHz(const TuningCurve& curve, int key, int n);

// An interval by its size and its lowest coinciding partials: partial
// `lower` of the lower key sounds with partial `upper` of the higher.
struct CheckInterval {
  std::string_view name;  // "M3"
  int semitones = 0;
  int lower = 0;
  int upper = 0;
};

// The intervals `checks` predicts for every key, in this order: M3 5:4,
// M6 5:3, P4 4:3, P5 3:2, M10 5:2, M17 5:1.
std::span<const CheckInterval> checkedIntervals();

// The interval between two keys `semitones` apart (lower key `lowerKey`) as
// the beat counter listens to it: those above, and the octave by the type
// the curve tunes that octave by (6:3, 4:2, 10:5 or 2:1), the twelfth 3:1
// and the double octave 4:1. Nothing for any other distance.
std::optional<CheckInterval> intervalBetween(const TuningCurve& curve, int lowerKey, int upperKey);

// The names the counter knows, for messages: "M3, M6, P4, P5, M10, M17,
// P8, P12 or P15".
std::string intervalNames();
// The keys between the two keys of the interval named so, or nothing.
std::optional<int> intervalSemitones(std::string_view name);

// Two keys struck together, on the targets.
struct IntervalBeat {
  int lowerKey = 0;
  int upperKey = 0;
  CheckInterval interval;
  double lowerHz = 0.0;  // partial interval.lower of the lower key
  double upperHz = 0.0;  // partial interval.upper of the upper key
  double rate = 0.0;     // |upperHz - lowerHz|, beats per second
  bool wide = false;     // the upper key's partial is the higher
  // From the pair's middle to the nearest other partial of either key, Hz:
  // how wide a band around the pair holds nothing else of the two keys.
  double clearHz = 0.0;
};

// The pair on the curve. Throws std::invalid_argument naming the keys when
// they are no interval intervalBetween() knows, or lie outside A0..C8.
IntervalBeat intervalBeat(const TuningCurve& curve, int lowerKey, int upperKey);

// Every key's checked intervals upward that end on the keyboard, by key and
// then in the order of checkedIntervals().
std::vector<IntervalBeat> checkIntervals(const TuningCurve& curve);

// {"intervals": [{"lower": "F3", "upper": "A3", "interval": "M3",
// "partials": [5, 4], "rate": 6.9, "wide": true}, ...]}
nlohmann::ordered_json checksJson(std::span<const IntervalBeat> beats);

// "F3:A3" (either order) into the two keys, lower first; nothing unless both
// are key names A0..C8 and differ.
std::optional<std::pair<int, int>> keyPairFromText(std::string_view text);
