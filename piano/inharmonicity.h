// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The inharmonicity coefficient B of every key, fitted from a few sampled
// strings. Model: ln B is a straight line in the key number on each side of
// a break (falling through the wound bass, rising through the plain-wire
// treble), the two lines meeting at the break. Value types in and out.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "piano/keys.h"

// One string measured on its own (the other strings of its unison muted).
struct SampledString {
  int key = 0;                     // 0 = A0 .. 87 = C8
  double f0 = 0.0;                 // f0 of the stiff string's series, Hz (partial 1 lies at f0 sqrt(1 + B))
  double B = 0.0;                  // inharmonicity: partial n at n f0 sqrt(1 + B n^2)
  double centsUncertainty = 0.0;   // standard uncertainty of f0, cents
  double BUncertainty = 0.0;       // standard uncertainty of B (absolute)
  std::string when;                // ISO-8601 time of the measurement
};

enum class PianoSize { Grand, Upright };

// Fewer sampled strings than this and the curve is the typical one.
inline constexpr int kMinStringsForFit = 8;

enum class BCurveSource { Fitted, Typical };

struct BCurve {
  BCurveSource source = BCurveSource::Typical;
  std::array<double, kKeyCount> B{};              // per key
  std::array<double, kKeyCount> lnUncertainty{};  // standard uncertainty of ln B per key
  double breakKey = 0.0;      // where the lines meet (fractional key number)
  double lnBAtBreak = 0.0;
  double bassSlope = 0.0;     // d ln B / d key below the break (negative for a real piano)
  double trebleSlope = 0.0;   // d ln B / d key above the break
  int stringsUsed = 0;        // strings that carried weight in the fit
  std::vector<int> rejected;  // indices into the input of strings judged outliers or unusable
  std::string note;           // for the user: how the curve was obtained

  // Standard uncertainty of B at `key`, to first order: B * lnUncertainty.
  double BUncertaintyAt(int key) const;
};

// A representative curve for the piano size (used when too few strings are
// sampled). lnUncertainty is a broad 0.5 (a factor of about 1.6): real
// pianos of one size differ that much.
BCurve typicalBCurve(PianoSize size);

// Fits the curve from `strings`. Each string weighs by its B uncertainty
// (relative, with a floor of kModelScatter for how far real strings stray
// from the two lines); strings with B <= 0, a non-finite value, a key
// outside 0..87 or no positive uncertainty are left out and listed in
// `rejected`. The break and both lines are fitted robustly: at every break
// candidate on a quarter-key grid the start is the best least-squares fit
// with up to two strings left out, then Tukey-biweight iteratively
// reweighted least squares (scale from the start's residuals, never below
// the stated uncertainties) refines it; the candidate of lowest robust cost
// wins, a weak prior on the slopes about those of typicalBCurve(size)
// deciding between fits the strings cannot tell apart. Strings the winner
// gives no weight are listed in `rejected`. The per-key uncertainty
// combines the lines' covariance and the spread over break candidates whose
// cost is within one of the best. With fewer than kMinStringsForFit usable
// strings, or strings that do not reach two on each side of any break, the
// result is typicalBCurve(size) with source Typical and a note saying so.
BCurve fitBCurve(std::span<const SampledString> strings, PianoSize size);
// The same fit with stage one solving every left-out set afresh, as
// fitBCurve's pruned search must match bit for bit; cubic in the strings
// (for tests and benchmarks).
BCurve fitBCurveExhaustive(std::span<const SampledString> strings, PianoSize size);

// Relative scatter of real strings about the two-line model, as a standard
// deviation of ln B.
inline constexpr double kModelScatter = 0.03;

// A curve with the given B at every key and no uncertainty (tests, and
// pianos described by their B values directly).
BCurve bCurveFromValues(const std::array<double, kKeyCount>& B);
