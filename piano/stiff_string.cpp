// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The stiff string's law from partial 1, and a measured string's partials.
#include "piano/stiff_string.h"

#include <cmath>

double partialOfString(double partial1Hz, double B, int n) {
  return n * partial1Hz * std::sqrt((1.0 + B * n * n) / (1.0 + B));
}

double partial1OfString(double partialHz, double B, int n) {
  return partialHz / (n * std::sqrt((1.0 + B * n * n) / (1.0 + B)));
}

double StringMeasurement::partialHz(int n) const {
  for (const MeasuredPartial& p : partials) {
    if (p.number == n) return p.frequency;
  }
  return partialOfString(partial1Hz, B, n);
}

StringMeasurement StringMeasurement::shifted(double cents) const {
  StringMeasurement moved = *this;
  const double ratio = std::exp2(cents / 1200.0);
  moved.partial1Hz *= ratio;
  for (MeasuredPartial& p : moved.partials) p.frequency *= ratio;
  return moved;
}
