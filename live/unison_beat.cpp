// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/unison_beat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tune {

namespace {

using Complex = std::complex<double>;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Beat rates the power's swing is tried at, log-spaced, then refined by a
// parabola through the best three.
constexpr int kGridSteps = 90;
// A swing explains at least this share of what the level mean alone leaves.
constexpr double kExplained = 0.6;
// The tones are fitted anew every this many readings (about ten times a
// second): the beat does not change faster than that.
constexpr int kFitEvery = 4;
constexpr int kRounds = 3;                    // of fitting the decay and the swing in turn
constexpr double kLeastPeriods = 1.25;        // seen before the power's swing alone tells a beat
constexpr double kLeastPeriodsOfTones = 0.4;  // seen before the two tones tell one
constexpr double kSteadyPole = 0.99;          // per hop, once the decay is divided out

// Least squares of y = m + a cos(w t) + b sin(w t) (y = m for w = 0): what
// it leaves, the swing's depth (|a, b| / m), and the fitted values.
struct SwingFit {
  double left = 1e300;
  double depth = 0.0;
};

SwingFit fitSwing(const std::vector<double>& y, const std::vector<double>& t, double w,
                  std::vector<double>* model = nullptr) {
  SwingFit f;
  const size_t n = y.size();
  const int terms = w > 0.0 ? 3 : 1;
  double g[3][3] = {};
  double h[3] = {};
  for (size_t k = 0; k < n; ++k) {
    const double col[3] = {1.0, std::cos(w * t[k]), std::sin(w * t[k])};
    for (int r = 0; r < terms; ++r) {
      for (int c = 0; c < terms; ++c) g[r][c] += col[r] * col[c];
      h[r] += col[r] * y[k];
    }
  }
  double sol[3] = {};
  if (terms == 1) {
    if (!(g[0][0] > 0.0)) return f;
    sol[0] = h[0] / g[0][0];
  } else {
    // Cramer's rule on the 3x3 normal equations.
    auto det3 = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det3(g);
    if (!(std::fabs(d) > 1e-12 * g[0][0] * g[1][1] * g[2][2])) return f;
    for (int j = 0; j < 3; ++j) {
      double m[3][3];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[r][c] = c == j ? h[r] : g[r][c];
      }
      sol[j] = det3(m) / d;
    }
  }
  f.left = 0.0;
  if (model) model->resize(n);
  for (size_t k = 0; k < n; ++k) {
    const double v = sol[0] + sol[1] * std::cos(w * t[k]) + sol[2] * std::sin(w * t[k]);
    f.left += (y[k] - v) * (y[k] - v);
    if (model) (*model)[k] = v;
  }
  f.depth = std::hypot(sol[1], sol[2]) / std::max(std::fabs(sol[0]), 1e-300);
  return f;
}

// The power with its decay divided out: an exponential fitted to power /
// swing (the swing as the last fit left it, in units of its mean) in log
// power, weighted by power so the beat's dips pull it little.
bool levelled(const std::vector<double>& power, const std::vector<double>& t, const std::vector<double>& swing,
              std::vector<double>* y) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, r0 = 0.0, r1 = 0.0;
  for (size_t k = 0; k < power.size(); ++k) {
    const double v = std::log(std::max(power[k], 1e-300) / std::max(swing[k], 1e-3));
    s0 += power[k];
    s1 += power[k] * t[k];
    s2 += power[k] * t[k] * t[k];
    r0 += power[k] * v;
    r1 += power[k] * t[k] * v;
  }
  const double det = s0 * s2 - s1 * s1;
  if (!(det > 0.0)) return false;
  const double c0 = (s2 * r0 - s1 * r1) / det;
  const double c1 = (s0 * r1 - s1 * r0) / det;
  y->resize(power.size());
  for (size_t k = 0; k < power.size(); ++k) (*y)[k] = power[k] * std::exp(-(c0 + c1 * t[k]));
  return true;
}

// The weaker string's amplitude as a share of the stronger's, from the
// power's swing depth 2 g / (1 + g^2).
double weakerShare(double depth) {
  depth = std::min(depth, 1.0);
  return depth > 0.0 ? (1.0 - std::sqrt(1.0 - depth * depth)) / depth : 0.0;
}

}  // namespace

std::optional<double> UnisonBeat::twoTones(const std::deque<Point>& points, const std::vector<double>& levelledPower,
                                           const std::vector<double>& power) {
  const size_t n = points.size();
  // One hop: the shortest time between readings; an equation joins three
  // readings that follow each other at it (none across a beat's dip).
  double hop = 1e300;
  for (size_t k = 1; k < n; ++k) hop = std::min(hop, points[k].time - points[k - 1].time);
  auto next = [&](size_t k) { return std::fabs(points[k].time - points[k - 1].time - hop) < 0.25 * hop; };
  std::vector<Complex> w(n);
  for (size_t k = 0; k < n; ++k) w[k] = points[k].phasor * std::sqrt(levelledPower[k] / std::max(power[k], 1e-300));
  // w[k] = c1 w[k-1] + c2 w[k-2], and the same read backwards on the
  // conjugates (steady tones predict both ways alike).
  Complex a = 0.0, b = 0.0, d = 0.0, p = 0.0, q = 0.0;
  auto add = [&](Complex y, Complex u, Complex v) {
    a += std::norm(u);
    b += std::conj(u) * v;
    d += std::norm(v);
    p += std::conj(u) * y;
    q += std::conj(v) * y;
  };
  int equations = 0;
  for (size_t k = 2; k < n; ++k) {
    if (!next(k) || !next(k - 1)) continue;
    add(w[k], w[k - 1], w[k - 2]);
    add(std::conj(w[k - 2]), std::conj(w[k - 1]), std::conj(w[k]));
    ++equations;
  }
  if (equations < 8) return std::nullopt;
  const Complex det = a * d - b * std::conj(b);
  if (!(std::abs(det) > 1e-12 * std::abs(a) * std::abs(d))) return std::nullopt;
  const Complex c1 = (d * p - b * q) / det;
  const Complex c2 = (a * q - std::conj(b) * p) / det;
  const Complex root = std::sqrt(c1 * c1 + 4.0 * c2);
  const Complex l1 = 0.5 * (c1 + root), l2 = 0.5 * (c1 - root);
  // Steady tones: neither dies nor grows much from one hop to the next.
  for (const Complex l : {l1, l2}) {
    if (std::abs(l) < kSteadyPole || std::abs(l) > 1.0 / kSteadyPole) return std::nullopt;
  }
  const double hz = std::abs(std::arg(l1 / l2)) / (kTwoPi * hop);
  if (hz < kSlowestHz || hz > kFastestHz) return std::nullopt;
  return hz;
}

void UnisonBeat::reset() {
  points_.clear();
  phasorHz_ = 0.0;
  rate_ = 0.0;
  sinceFit_ = 0;
}

void UnisonBeat::push(double time, std::complex<double> phasor, double phasorHz, double cents) {
  if (phasorHz != phasorHz_ || (!points_.empty() && time <= points_.back().time) || !(std::abs(phasor) > 0.0)) {
    reset();
  }
  phasorHz_ = phasorHz;
  points_.push_back({time, phasor, cents});
  while (points_.back().time - points_.front().time > kHistorySeconds) points_.pop_front();
  if (++sinceFit_ >= kFitEvery) {
    sinceFit_ = 0;
    fit();
  }
}

void UnisonBeat::fit() {
  rate_ = 0.0;
  const size_t n = points_.size();
  const double span = n > 1 ? points_.back().time - points_.front().time : 0.0;
  if (n < 16 || span < kLeastSeconds) return;
  std::vector<double> t(n), power(n), y, swing(n, 1.0);
  for (size_t k = 0; k < n; ++k) {
    t[k] = points_[k].time - points_.front().time;
    power[k] = std::norm(points_[k].phasor);
  }
  if (!levelled(power, t, swing, &y)) return;
  const double levelLeft = fitSwing(y, t, 0.0).left;
  if (!(levelLeft > 0.0)) return;

  // First the two tones themselves: the phasor, its decay divided out, as
  // two steady tones. Their difference holds from well under one beat
  // period on, where the swing of the power alone does not; it counts when
  // the power's swing at that rate explains most of the power's change.
  const std::optional<double> tones = twoTones(points_, y, power);
  if (tones && span * *tones >= kLeastPeriodsOfTones) {
    const SwingFit at = fitSwing(y, t, kTwoPi * *tones);
    if (at.left <= (1.0 - kExplained) * levelLeft && weakerShare(at.depth) >= kWeakestShare) {
      rate_ = *tones;
      return;
    }
  }

  // Else the power's swing alone, once the readings hold more than a period
  // of it: two tones' power swings as a cosine at their difference,
  // exactly, on the mean of their powers, the whole dying away with the
  // strings; one tone's does not swing at all. The decay and the swing are
  // fitted in turn, each on what the other leaves.
  const double ratio = std::pow(kFastestHz / kSlowestHz, 1.0 / (kGridSteps - 1));
  double hz = 0.0;
  SwingFit at;
  int best = -1;
  double left0 = levelLeft;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      if (!levelled(power, t, swing, &y)) return;
      left0 = fitSwing(y, t, 0.0).left;
      if (!(left0 > 0.0)) return;
    }
    std::array<double, kGridSteps> left{};
    best = 0;
    for (int i = 0; i < kGridSteps; ++i) {
      left[i] = fitSwing(y, t, kTwoPi * kSlowestHz * std::pow(ratio, i)).left;
      if (left[i] < left[best]) best = i;
    }
    hz = kSlowestHz * std::pow(ratio, best);
    if (best > 0 && best < kGridSteps - 1) {
      const double a = left[best - 1], b = left[best], c = left[best + 1];
      const double den = a - 2.0 * b + c;
      if (den > 0.0) hz *= std::pow(ratio, std::clamp(0.5 * (a - c) / den, -0.5, 0.5));
    }
    at = fitSwing(y, t, kTwoPi * hz, &swing);
    double mean = 0.0;
    for (const double v : swing) mean += v / static_cast<double>(n);
    if (!(mean > 0.0)) return;
    for (double& v : swing) v /= mean;
  }
  if (!(at.left <= (1.0 - kExplained) * left0)) return;
  // An edge of the grid is no rate, and over less than a period or so a
  // faster swing on a falling mean fits about as well.
  if (best > 0 && best < kGridSteps - 1 && weakerShare(at.depth) >= kWeakestShare && span * hz >= kLeastPeriods) {
    rate_ = hz;
  }
}

double UnisonBeat::shownCents() const {
  if (points_.empty()) return 0.0;
  if (!(rate_ > 0.0)) return points_.back().cents;
  const double span = points_.back().time - points_.front().time;
  const double periods = std::floor(span * rate_);
  const double from = periods >= 1.0 ? points_.back().time - periods / rate_ : points_.front().time;
  double sum = 0.0;
  int count = 0;
  for (const Point& p : points_) {
    if (p.time < from - 1e-9) continue;
    sum += p.cents;
    ++count;
  }
  return count > 0 ? sum / count : points_.back().cents;
}

}  // namespace tune
