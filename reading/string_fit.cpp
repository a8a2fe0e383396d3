// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading's fit of f_n^2 / n^2 = f0^2 + n^2 f0^2 B.
#include "reading/string_fit.h"

namespace string_reading {

namespace {

constexpr double kRejectBound = 4.0;  // robust residuals beyond this many scales are dropped

// Typical inharmonicity of a string with this f0: only a starting guess for
// following its partials until the fit has its own.
double priorB(double f0) {
  return std::clamp(4e-4 * std::exp2(1.5 * std::log2(f0 / 440.0)), 5e-5, 1.2e-2);
}

}  // namespace

Fit fitString(const std::vector<Match>& matches, const std::vector<Peak>& peaks) {
  Fit fit;
  double s00 = 0, s01 = 0, s11 = 0, t0 = 0, t1 = 0;
  int count = 0;
  int lowest = 1 << 30, highest = 0;
  for (const Match& m : matches) {
    if (!m.used) continue;
    const Peak& p = peaks[m.peak];
    const double n2 = static_cast<double>(m.number) * m.number;
    const double z = p.frequency * p.frequency / n2;
    const double sz = 2.0 * p.frequency * p.sigma / n2;
    const double w = 1.0 / (sz * sz);
    s00 += w;
    s01 += w * n2;
    s11 += w * n2 * n2;
    t0 += w * z;
    t1 += w * z * n2;
    count++;
    lowest = std::min(lowest, m.number);
    highest = std::max(highest, m.number);
  }
  if (count == 0) return fit;
  fit.valid = true;
  if (lowest == highest) {
    // One partial number: f0 from it with the register's typical B.
    const double zMean = t0 / s00;
    const double n2 = static_cast<double>(lowest) * lowest;
    double b = priorB(std::sqrt(zMean));
    b = priorB(std::sqrt(zMean / (1.0 + n2 * b)));
    fit.fromPrior = true;
    fit.x1 = zMean / (1.0 + n2 * b);
    fit.x2 = fit.x1 * b;
    fit.c11 = 1.0 / s00 / ((1.0 + n2 * b) * (1.0 + n2 * b));
    fit.priorSigmaB = b;
    return fit;
  }
  const double det = s00 * s11 - s01 * s01;
  fit.x1 = (s11 * t0 - s01 * t1) / det;
  fit.x2 = (s00 * t1 - s01 * t0) / det;
  fit.c11 = s11 / det;
  fit.c12 = -s01 / det;
  fit.c22 = s00 / det;
  if (count > 2) {
    // Residuals wider than the peaks' own noise say the string strays from
    // the law (or the noise was underrated): widen the covariance to match.
    double chi2 = 0.0;
    for (const Match& m : matches) {
      if (!m.used) continue;
      const Peak& p = peaks[m.peak];
      const double r = (p.frequency - fit.predict(m.number)) / p.sigma;
      chi2 += r * r;
    }
    const double scale = chi2 / (count - 2);
    if (scale > 1.0) {
      fit.c11 *= scale;
      fit.c12 *= scale;
      fit.c22 *= scale;
    }
  }
  return fit;
}

namespace {

// The factor fitString() widened the covariance by (1 when it did not).
double fitScale(const std::vector<Match>& matches, const std::vector<Peak>& peaks, const Fit& fit) {
  double chi2 = 0.0;
  int count = 0;
  for (const Match& m : matches) {
    if (!m.used) continue;
    const Peak& p = peaks[m.peak];
    const double r = (p.frequency - fit.predict(m.number)) / p.sigma;
    chi2 += r * r;
    count++;
  }
  return count > 2 ? std::max(1.0, chi2 / (count - 2)) : 1.0;
}

}  // namespace

Fit robustFit(std::vector<Match>& matches, const std::vector<Peak>& peaks) {
  Fit fit = fitString(matches, peaks);
  while (fit.valid && !fit.fromPrior) {
    // Residuals as if each partial were left out of the fit: a lone false
    // partial far up the series would otherwise bend B to pass through it.
    std::vector<double> residuals;
    int worst = -1;
    double worstValue = 0.0;
    const double scaleUp = fitScale(matches, peaks, fit);
    for (size_t i = 0; i < matches.size(); i++) {
      if (!matches[i].used) continue;
      const Peak& p = peaks[matches[i].peak];
      const double n2 = static_cast<double>(matches[i].number) * matches[i].number;
      const double sz = 2.0 * p.frequency * p.sigma / n2;
      // Leverage: (1, n^2) C (1, n^2)' / sz^2, with C the unscaled covariance.
      const double h = (fit.c11 + 2.0 * n2 * fit.c12 + n2 * n2 * fit.c22) / scaleUp / (sz * sz);
      const double r = std::fabs(p.frequency - fit.predict(matches[i].number)) / p.sigma /
                       std::sqrt(std::max(1.0 - h, 1e-6));
      residuals.push_back(r);
      if (r > worstValue) {
        worstValue = r;
        worst = static_cast<int>(i);
      }
    }
    if (residuals.size() <= 3) break;
    auto mid = residuals.begin() + static_cast<long>(residuals.size() / 2);
    std::nth_element(residuals.begin(), mid, residuals.end());
    const double scale = std::max(1.0, 1.4826 * *mid);
    if (worstValue <= kRejectBound * scale) break;
    matches[worst].used = false;
    fit = fitString(matches, peaks);
  }
  return fit;
}

double Fit::sigmaB() const {
  if (fromPrior) return priorSigmaB;
  const double d1 = -x2 / (x1 * x1), d2 = 1.0 / x1;
  const double var = d1 * d1 * c11 + 2.0 * d1 * d2 * c12 + d2 * d2 * c22;
  return std::sqrt(std::max(var, 0.0));
}

}  // namespace string_reading
