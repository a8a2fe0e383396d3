// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic pianos whose B curve is known exactly, and strings sampled from
// them with chosen noise and outliers, for the fit and target tests.
#pragma once

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "piano/inharmonicity.h"

struct KnownCurve {
  const char* name;
  double breakKey;
  double atBreak;       // B at the break
  double bassSlope;     // d ln B / d key below the break
  double trebleSlope;   // above
  double cornerWidth;   // keys over which the corner is rounded (0: sharp)

  double B(double key) const {
    const double d = key - breakKey;
    const double mean = 0.5 * (bassSlope + trebleSlope);
    const double half = 0.5 * (trebleSlope - bassSlope);
    // |d| rounded to sqrt(d^2 + w^2) - w: the same lines far from the break.
    const double bend = std::sqrt(d * d + cornerWidth * cornerWidth) - cornerWidth;
    return atBreak * std::exp(mean * d + half * bend);
  }
  std::array<double, kKeyCount> all() const {
    std::array<double, kKeyCount> b{};
    for (int key = 0; key < kKeyCount; ++key) b[key] = B(key);
    return b;
  }
};

// A concert-grand-like and an upright-like piano, and a grand whose break
// is rounded over a few keys (not quite the fitted model).
inline constexpr KnownCurve kGrandCurve{"grand", 25.0, 1.2e-4, -0.035, 0.07, 0.0};
inline constexpr KnownCurve kUprightCurve{"upright", 19.5, 2.4e-4, -0.07, 0.06, 0.0};
inline constexpr KnownCurve kRoundedCurve{"rounded", 27.0, 1.5e-4, -0.03, 0.075, 2.0};
// Slopes well away from the typical curves' (whose slopes the fit's weak
// prior leans to): a steep grand and a flat one.
inline constexpr KnownCurve kSteepCurve{"steep", 22.0, 1.0e-4, -0.06, 0.09, 0.0};
inline constexpr KnownCurve kFlatCurve{"flat", 30.0, 2.0e-4, -0.015, 0.05, 0.0};

// Ten keys a technician might sample, A0 side to C7 side.
inline const std::vector<int> kTenSampledKeys = {2, 9, 17, 24, 32, 41, 50, 59, 68, 77};

// Samples `keys` of `curve`; each B carries Gaussian noise of relative size
// `noise` (and states that as its uncertainty, at least 1 %); the strings
// listed in `outliers` get B multiplied by `outlierFactor`.
inline std::vector<SampledString> sampleStrings(const KnownCurve& curve, const std::vector<int>& keys,
                                                double noise, unsigned seed,
                                                const std::vector<int>& outliers = {},
                                                double outlierFactor = 1.0) {
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<SampledString> strings;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SampledString s;
    s.key = keys[i];
    s.B = curve.B(keys[i]) * std::exp(noise * gauss(random));
    for (const int o : outliers) {
      if (o == static_cast<int>(i)) s.B *= outlierFactor;
    }
    s.BUncertainty = std::max(noise, 0.01) * s.B;
    s.f0 = 27.5 * std::exp2(keys[i] / 12.0);
    s.centsUncertainty = 0.2;
    s.when = "2026-12-31T08:00:00Z";
    strings.push_back(s);
  }
  return strings;
}
