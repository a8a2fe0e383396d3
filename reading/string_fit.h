// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading's fit: the stiff string's law through the partials a
// candidate string took, with the fit's uncertainties, and the fit that
// drops the partials that do not belong (see reading/string_reading.h).
// Internal to the string reading.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "reading/peaks.h"

namespace string_reading {

// A partial taken by a candidate string.
struct Match {
  int number;
  int peak;
  bool used;
};

// The stiff string f_n^2 / n^2 = x1 + n^2 x2 (x1 = f0^2, x2 = f0^2 B) fitted
// to a candidate's partials.
struct Fit {
  bool valid = false;
  bool fromPrior = false;  // fewer than two distinct partial numbers: B is the prior's
  double x1 = 0.0, x2 = 0.0;
  double c11 = 0.0, c12 = 0.0, c22 = 0.0;  // covariance of x1, x2
  double priorSigmaB = 0.0;

  double f0() const { return std::sqrt(std::max(x1, 0.0)); }
  double B() const { return x1 > 0.0 ? x2 / x1 : 0.0; }
  double predict(int n) const { return n * std::sqrt(std::max(x1 + x2 * n * n, 0.0)); }
  // One standard deviation of the predicted partial n, Hz.
  double predictSigma(int n) const {
    const double fn = predict(n);
    if (fn <= 0.0) return 0.0;
    if (fromPrior) {
      const double f0v = f0();
      const double nb = 1.0 + B() * n * n;
      const double fromB = n * f0v * n * n / (2.0 * std::sqrt(nb)) * priorSigmaB;
      const double fromF0 = fn * std::sqrt(c11) / (2.0 * std::max(x1, 1e-300));
      return std::hypot(fromB, fromF0);
    }
    const double n2 = static_cast<double>(n) * n;
    const double var = n2 * n2 * (c11 + 2.0 * n2 * c12 + n2 * n2 * c22);
    return std::sqrt(std::max(var, 0.0)) / (2.0 * fn);
  }
  // One standard deviation of B: the prior's own when it gave B, else
  // propagated from the covariance of x1 and x2.
  double sigmaB() const;
};

// Weighted least squares over the partials `matches` marks used, each
// weighted by its precision; the covariance widened when the residuals
// exceed the peaks' noise. One partial number only gives f0 with the
// register's typical B (fromPrior).
Fit fitString(const std::vector<Match>& matches, const std::vector<Peak>& peaks);

// Drops, one at a time, the partial that fits worst while it lies beyond
// kRejectBound robust scales (a false partial, a partial of another string).
Fit robustFit(std::vector<Match>& matches, const std::vector<Peak>& peaks);

}  // namespace string_reading
