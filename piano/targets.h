// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The stretched target of every key. The temperament octave is laid out
// from the temperament, its width the middle register's octave with the
// piano's B; every other key is placed, key by key outward, where the chosen
// partials of it and of the key an interval inside coincide. A key's target
// is its partial 1's (A4's partial 1 is the piano's A4); the partial
// listened to lies where the key's own string puts it (piano/stiff_string.h).
// Once strings are tuned, a later key is placed against what they were
// measured to do. Value types in and out.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "piano/inharmonicity.h"
#include "piano/keys.h"
#include "piano/stiff_string.h"
#include "piano/temperament.h"

// An interval type a:b: partial `lower` of the lower key sounds with partial
// `upper` of the higher key. 2:1, 4:2, 6:3 and 10:5 are octaves, 4:1 a
// double octave, 3:1 a twelfth.
struct OctaveType {
  int lower = 2;
  int upper = 1;
  friend bool operator==(const OctaveType&, const OctaveType&) = default;
};

// "6:3" and back; nothing unless the text is two whole numbers a > b >= 1
// whose ratio is a power of two or three times one (the types above).
std::string octaveTypeText(OctaveType type);
std::optional<OctaveType> octaveTypeFromText(std::string_view text);

// Keys between the two keys of a pair: 12 log2(a/b) rounded, so 12 for an
// octave, 24 for 4:1 and 19 for the twelfth 3:1 (19.02 semitones: the
// twelfth's key is the key 19 keys away; the 0.02 semitones are the pure
// twelfth's own excess over equal temperament).
int octaveTypeSpan(OctaveType type);

enum class Register { Bass, Middle, Treble };
std::string_view registerName(Register reg);

// Types offered per register: bass 6:3, 4:2, 10:5; middle 4:2, 2:1;
// treble 2:1, 4:1, 3:1.
bool octaveTypeAllowed(Register reg, OctaveType type);

struct OctaveTypes {
  OctaveType bass{6, 3};
  OctaveType middle{4, 2};
  OctaveType treble{2, 1};
  friend bool operator==(const OctaveTypes&, const OctaveTypes&) = default;
};

// The octave set from the temperament: F3-F4 (keys 32..44) or A3-A4 (36..48).
enum class TemperamentOctave { F3F4, A3A4 };
std::string_view temperamentOctaveText(TemperamentOctave octave);  // "F3-F4"
std::optional<TemperamentOctave> temperamentOctaveFromText(std::string_view text);
int temperamentOctaveFirstKey(TemperamentOctave octave);  // the lower key; the upper is 12 above

// Keys each register's type places alone. Keys between bassLast and
// middleFirst, and between middleLast and trebleFirst, are the blends: the
// weight of the outer register's type rises key by key along a smooth step
// (3x^2 - 2x^3 of the fraction x of the way through the blend). The
// defaults give blends of 13 keys (E2..E3) and 16 keys (F5..G#6). They were
// chosen so that the curve rises key by key outside the temperament octave
// for every type combination with grand-like B and for the default types
// with upright-like B: a shorter treble blend dips where the wide 4:2
// octaves give way to 2:1, and a bass type starting at F2 dips on uprights,
// whose break lies near F2 with B climbing steeply below it.
struct RegisterBounds {
  int bassLast = 18;     // D#2
  int middleFirst = 32;  // F3
  int middleLast = 55;   // E5
  int trebleFirst = 72;  // A6
  friend bool operator==(const RegisterBounds&, const RegisterBounds&) = default;
};

struct TuningSettings {
  double a4 = 440.0;  // Hz: the target of A4's partial 1
  Temperament temperament = Temperament::Equal;
  int tonic = 0;      // pitch class the temperament is laid on, 0 = C
  TemperamentOctave temperamentOctave = TemperamentOctave::F3F4;
  OctaveTypes octaves;
  RegisterBounds bounds;
};

// A key's place on the curve: the target of its partial 1 and the B of its
// string, which together place every other partial (partialOfString()).
struct KeyTarget {
  int key = 0;
  double B = 0.0;               // the B the target was computed with
  double partial1Hz = 0.0;      // partial 1's target, Hz: the equal-tempered pitch moved by centsFromEqual
  double centsFromEqual = 0.0;  // partial 1's target from equal temperament at the settings' A4
  int listenedPartial = 1;      // the partial a technician listens to at this key
  double listenedHz = 0.0;      // its target: partialOfString(partial1Hz, B, listenedPartial)
  // How the key was placed: 0 = by the inner register's type (or the
  // temperament inside the temperament octave), 1 = by the outer register's,
  // between = blended.
  double blend = 0.0;
  bool againstTuned = false;    // placed against the measured partials of tuned strings (learnedTarget())
};

struct TuningCurve {
  TuningSettings settings;
  std::array<KeyTarget, kKeyCount> keys{};
};

// The partial listened to: A0-B1 partial 6 (4 when the bass type is 4:2),
// C2-B2 partial 4, C3-B3 partial 2, C4 upward partial 1.
int listeningPartial(int key, OctaveType bassType);

// Why settings cannot give a curve (bounds out of order, the temperament
// octave outside the middle register, a type not offered in its register,
// A4 outside 400..480 Hz), or nothing when they can.
std::optional<std::string> checkTuningSettings(const TuningSettings& settings);

// Targets of all 88 keys. `B` must hold finite values >= 0 and the settings
// must pass checkTuningSettings; otherwise std::invalid_argument is thrown
// with the reason.
TuningCurve computeTargets(const TuningSettings& settings, const std::array<double, kKeyCount>& B);

// Cents of a pair a:b as placed: partial `lower` of the lower key over
// partial `upper` of the higher key (0 when they coincide).
double pairMismatchCents(const TuningCurve& curve, int lowerKey, int upperKey, OctaveType type);

// The placement of `key` from its inner key by `type` alone, as cents of
// its partial 1 from equal temperament (the targets of the inner keys and
// every B taken from `curve`).
double placeByType(const TuningCurve& curve, int key, OctaveType type);

// A key kept as tuned, with what was measured of its string.
struct TunedString {
  int key = 0;
  StringMeasurement string;
};

// The target of `key` once some strings are tuned: placed by the curve's
// own rule, but against the measured partials of the tuned keys that rule
// pairs it with (the key one type's span inside, both of a blend's, A4 for
// A3, A3 and the width of the temperament octave for its other keys, its
// lowest key for its highest), and with the B of those tuned strings;
// `struckB`, the B the string reading found for the string now sounding,
// converts between the key's own partials. A key whose rule meets no tuned
// key is curve.keys[key] exactly, and so is A4, the pitch everything hangs
// from. A measurement of `key` itself in `tuned` is not used: a key is
// never placed against itself.
KeyTarget learnedTarget(const TuningCurve& curve, std::span<const TunedString> tuned, int key,
                        std::optional<double> struckB = std::nullopt);

// The curve as the `curve --json` command prints it: a4, temperament,
// temperament_octave [first, last], registers (name, type, first, last key
// each type places alone) and keys (88 entries: key, number, B, cents
// (centsFromEqual), frequency (partial1Hz), partial (listenedPartial),
// partial_frequency (listenedHz)), in that order.
nlohmann::ordered_json curveJson(const TuningCurve& curve);
