// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A pitch raise: a piano well below its pitch cannot be tuned in one pass,
// as the tension the first keys take moves the plate and the soundboard and
// lets the keys tuned earlier sag. So its pitch is measured first at a few
// keys across the compass (C, E and G of every octave), and each key is then
// tuned above its target by an overpull: a share of how far that part of
// the piano lay below its targets, so that the key lands near its target
// once the rest of the piano has been pulled up. Value types in and out.
//
// The rule, for every key k:
//  - its present deviation d(k), cents from its target (negative: flat): as
//    measured at a measured key; between two measured keys, the straight
//    line between theirs (by key number); below the lowest or above the
//    highest measured key, that key's;
//  - its share s(k): the bass register's share up to the bass register's
//    last key, the middle's from its first to its last key, the treble's
//    from its first key on (RegisterBounds of the piano's settings), and in
//    each blend between two registers a straight line from the one share to
//    the other;
//  - its overpull: -s(k) d(k), none when |d(k)| <= the dead band (2 cents).
// A piano sharp of its targets gets the same rule the other way: its keys
// are tuned below their targets.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/keys.h"
#include "piano/targets.h"

// The share of the deficit each register is pulled above its target, in per
// cent. The defaults are the ones electronic tuning aids have long started
// from: the treble's short strings on the bridge the soundboard carries
// sag most as tension moves onto the plate, the bass on its own bridge
// least.
struct OverpullShares {
  double bass = 20.0;
  double middle = 25.0;
  double treble = 30.0;
  friend bool operator==(const OverpullShares&, const OverpullShares&) = default;
};

inline constexpr double kDefaultOverpullDeadBand = 2.0;  // cents
inline constexpr double kMostOverpullPercent = 100.0;
inline constexpr double kMostDeadBandCents = 50.0;

struct PitchRaiseSettings {
  OverpullShares shares;
  // Keys whose present deviation lies within this many cents of the target
  // get no overpull: they are where a fine tuning leaves them.
  double deadBandCents = kDefaultOverpullDeadBand;
  friend bool operator==(const PitchRaiseSettings&, const PitchRaiseSettings&) = default;
};

// Why the settings cannot be used (a share outside 0..100 %, a dead band
// outside 0..50 cents), or nothing.
std::optional<std::string> checkPitchRaiseSettings(const PitchRaiseSettings& settings);

// "bass=20,middle=25,treble=30" (any of the three, in any order) into
// `shares`; false, `shares` untouched, when the text is not that or a
// share lies outside 0..100.
bool readOverpullShares(const std::string& text, OverpullShares* shares);
std::string overpullSharesText(const OverpullShares& shares);  // "bass=20,middle=25,treble=30"

// A key's pitch as measured before the raise: its partial 1.
struct PresentPitch {
  int key = 0;
  double partial1Hz = 0.0;
  double uncertaintyCents = 0.0;  // one standard uncertainty
  std::string when;               // ISO-8601 time
};

// The 22 keys a raise measures: C, E and G of octaves 1 to 7, then C8.
const std::vector<int>& pitchRaiseKeys();

// The key of `keys` whose target (curve.keys[k].partial1Hz) lies nearest
// to `partial1Hz`, when it lies within `withinCents` of it; else -1. With
// the raise's keys, 3 to 5 semitones apart, 150 cents tells every key from
// its neighbours however far the piano lies off.
int nearestKeyOf(const TuningCurve& curve, std::span<const int> keys, double partial1Hz, double withinCents = 150.0);

struct PitchRaisePlan {
  PitchRaiseSettings settings;
  int measuredKeys = 0;                      // distinct keys measured; 0: no raise (every overpull 0)
  std::array<double, kKeyCount> presentCents{};   // d(k): measured or interpolated, cents
  std::array<bool, kKeyCount> measured{};         // d(k) was measured at k itself
  std::array<double, kKeyCount> share{};          // s(k), 0..1
  std::array<double, kKeyCount> overpullCents{};  // -s(k) d(k), or 0 inside the dead band
};

// The plan of a raise from the pitches measured (a key measured twice: the
// later entry), against the targets of `curve`. Throws
// std::invalid_argument for settings checkPitchRaiseSettings refuses.
PitchRaisePlan planPitchRaise(const TuningCurve& curve, std::span<const PresentPitch> measured,
                              const PitchRaiseSettings& settings);

// s(k) of the rule above, 0..1.
double overpullShare(const RegisterBounds& bounds, const OverpullShares& shares, int key);

// The plan into the curve as curveJson() prints it: every key gains
// "present_cents" (d(k)) and "overpull_cents", and the object a member
// "pitch_raise" after "registers": {"overpull_percent": {"bass": 20, ...},
// "dead_band_cents": 2.0, "measured_keys": 22}.
void addPitchRaiseJson(nlohmann::ordered_json* curve, const PitchRaisePlan& plan);
