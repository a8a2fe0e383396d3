// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The stiff string's law in the piano's terms, and what was measured of one
// string. Everything here is said from partial 1, the pitch a key is tuned
// to: partial n of a string whose partial 1 sounds at f1 lies at
// n f1 sqrt((1 + B n^2) / (1 + B)), the series n f0 sqrt(1 + B n^2) with
// f0 = f1 / sqrt(1 + B). Value types in and out.
#pragma once

#include <vector>

// Hz of partial n of a string whose partial 1 sounds at `partial1Hz`.
double partialOfString(double partial1Hz, double B, int n);
// Hz of partial 1 of a string whose partial n sounds at `partialHz`.
double partial1OfString(double partialHz, double B, int n);

struct MeasuredPartial {
  int number = 1;
  double frequency = 0.0;         // Hz, as measured
  double uncertaintyCents = 0.0;  // one standard uncertainty
};

// A string as the string reading found it when it was kept as tuned.
struct StringMeasurement {
  double partial1Hz = 0.0;
  double partial1UncertaintyCents = 0.0;
  double B = 0.0;
  double BUncertainty = 0.0;
  std::vector<MeasuredPartial> partials;  // the clear ones, in order of number

  // Where partial n sounds: as measured when it was among the clear
  // partials, else from partial 1 and B.
  double partialHz(int n) const;
  // The same string `cents` higher (lower when negative): partial 1 and
  // every partial moved alike, B as it is. Where an overpulled string is
  // meant to settle.
  StringMeasurement shifted(double cents) const;
};
