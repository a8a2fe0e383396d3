// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Robust two-line fit of ln B over the keys: three line parameters, a few
// hundred break candidates, from 8 strings to all 88, everything solved
// directly by normal equations.
#include "piano/inharmonicity.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Tukey's usual tuning constant (95 % efficiency under Gaussian
// residuals), in units of the standardised residual.
constexpr double kTukey = 4.685;
constexpr double kBreakStep = 0.25;
constexpr int kIterations = 50;
constexpr double kTypicalLnUncertainty = 0.5;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Point {
  double key;
  double y;      // ln B
  double sigma;  // standard uncertainty of ln B
};

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

struct Lines {
  double c = 0, bass = 0, treble = 0;  // ln B at the break and the two slopes
  Mat3 inverse{};  // (X^T W X)^-1
};

std::array<double, 3> basis(double key, double breakKey) {
  const double d = key - breakKey;
  return {1.0, std::min(d, 0.0), std::max(d, 0.0)};
}

double predict(const Lines& lines, double key, double breakKey) {
  const auto x = basis(key, breakKey);
  return lines.c * x[0] + lines.bass * x[1] + lines.treble * x[2];
}

double variance(const Lines& lines, double key, double breakKey) {
  const auto x = basis(key, breakKey);
  double v = 0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) v += x[r] * lines.inverse[r][c] * x[c];
  }
  return v;
}

// Strings each line needs at least.
constexpr int kMinPerSide = 2;
// Standard deviation of the weak prior on both slopes (per key, in ln B)
// about the typical curve's. It only decides between fits the strings
// cannot tell apart: with few strings in the bass, a wild string and its
// neighbour can make a steep line of their own if the break moves between
// them, and the prior prefers leaving the wild one out. It does not move a
// fit the strings determine (tested on curves whose slopes differ from the
// typical ones by 0.03 per key).
constexpr double kSlopePriorSd = 0.04;

// Weighted least squares for one break; nothing when a line is undetermined
// (fewer than kMinPerSide weighted strings on a side, or all on one key).
std::optional<Lines> solve(const std::vector<Point>& points, const std::vector<double>& weights,
                           double breakKey) {
  std::array<std::array<double, 3>, 3> a{};
  std::array<double, 3> b{};
  int below = 0, above = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (weights[i] <= 0) continue;
    if (points[i].key < breakKey) ++below;
    if (points[i].key > breakKey) ++above;
    const auto x = basis(points[i].key, breakKey);
    for (int r = 0; r < 3; ++r) {
      b[r] += weights[i] * x[r] * points[i].y;
      for (int c = 0; c < 3; ++c) a[r][c] += weights[i] * x[r] * x[c];
    }
  }
  if (below < kMinPerSide || above < kMinPerSide) return std::nullopt;
  // Gauss-Jordan inversion of the symmetric 3x3 matrix.
  std::array<std::array<double, 6>, 3> m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = a[r][c];
    m[r][3 + r] = 1.0;
  }
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r) {
      if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
    }
    if (std::abs(m[pivot][col]) < 1e-12 * std::max(1.0, std::abs(a[col][col]))) return std::nullopt;
    std::swap(m[col], m[pivot]);
    const double p = m[col][col];
    for (double& v : m[col]) v /= p;
    for (int r = 0; r < 3; ++r) {
      if (r == col) continue;
      const double f = m[r][col];
      for (int c = 0; c < 6; ++c) m[r][c] -= f * m[col][c];
    }
  }
  Lines lines;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) lines.inverse[r][c] = m[r][3 + c];
  }
  std::array<double, 3> p{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) p[r] += lines.inverse[r][c] * b[c];
  }
  lines.c = p[0];
  lines.bass = p[1];
  lines.treble = p[2];
  return lines;
}

double tukeyWeight(double u) {
  if (std::abs(u) >= kTukey) return 0.0;
  const double t = 1.0 - (u / kTukey) * (u / kTukey);
  return t * t;
}

// Scaled so that rho(u) = u^2 for small u: a cost difference of one is one
// standard deviation.
double tukeyCost(double u) {
  if (std::abs(u) >= kTukey) return kTukey * kTukey / 3.0;
  const double t = 1.0 - (u / kTukey) * (u / kTukey);
  return kTukey * kTukey / 3.0 * (1.0 - t * t * t);
}

struct Candidate {
  double breakKey = 0;
  Lines lines;
  std::vector<double> robust;  // robust weight per point
  double cost = std::numeric_limits<double>::infinity();
};

// The prior's cost, in the units of the robust cost.
struct SlopePrior {
  double bass = 0, treble = 0, sd = 1;
  double penalty(const Lines& lines) const {
    const double b = (lines.bass - bass) / sd, t = (lines.treble - treble) / sd;
    return b * b + t * t;
  }
};

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 times(const Mat3& m, const Vec3& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

// Tukey's rho'(u), and the least rho'' over [u - radius, u + radius]. Inside
// kTukey rho'' = 2 (1 - 6 x + 5 x^2) with x = (u / kTukey)^2, falling from 2
// at 0 to its least, -1.6, at x = 0.6 and rising to 0 at kTukey; beyond it
// rho is flat. rho'' is continuous, so rho is twice differentiable.
double tukeySlope(double u) {
  if (std::abs(u) >= kTukey) return 0.0;
  const double t = 1.0 - (u / kTukey) * (u / kTukey);
  return 2.0 * u * t * t;
}

double tukeyCurvature(double s) {
  if (s >= kTukey) return 0.0;
  const double x = (s / kTukey) * (s / kTukey);
  return 2.0 * (1.0 - 6.0 * x + 5.0 * x * x);
}

constexpr double kTukeyLeastCurvature = -1.6;

double tukeyLeastCurvature(double u, double radius) {
  const double lowest = std::max(0.0, std::abs(u) - radius);
  const double highest = std::abs(u) + radius;
  const double turn = kTukey * std::sqrt(0.6);
  if (lowest <= turn && turn <= highest) return kTukeyLeastCurvature;
  return highest < turn ? tukeyCurvature(highest) : tukeyCurvature(lowest);
}

// Stage one's cost (below) for the sets with one or two strings left out at
// one break, from the fit of all strings alone. Each such set's fit is that
// fit downdated by one or two strings (Sherman-Morrison), in O(1), and
// Tukey's cost there is bounded below, in O(1) too, by its expansion to
// second order about the all-strings fit with the least curvature rho''
// takes on the way (within a radius of how far any standardised residual
// moves; the least of all, -1.6, beyond the largest radius). The cost at the
// downdated fit itself takes O(n) but no solving.
class StartBound {
 public:
  StartBound(const std::vector<Point>& points, double breakKey, const Lines& fit, const SlopePrior& prior)
      : points_(points), breakKey_(breakKey), prior_(prior), perSd_(1.0 / prior.sd), fit_(fit) {
    const std::size_t n = points.size();
    x_.resize(n);
    z_.resize(n);
    w_.resize(n);
    h_.resize(n);
    r_.resize(n);
    u_.resize(n);
    below_.resize(n);
    above_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Point& p = points[i];
      x_[i] = basis(p.key, breakKey);
      w_[i] = 1.0 / (p.sigma * p.sigma);
      z_[i] = times(fit.inverse, x_[i]);
      h_[i] = w_[i] * dot(x_[i], z_[i]);
      r_[i] = p.y - predict(fit, p.key, breakKey);
      below_[i] = p.key < breakKey;
      above_[i] = p.key > breakKey;
      belowCount_ += below_[i];
      aboveCount_ += above_[i];
      const double u = r_[i] / p.sigma;
      u_[i] = u;
      cost_ += tukeyCost(u);
      Side& side = below_[i] ? bass_ : above_[i] ? treble_ : at_;
      const double d = std::abs(p.key - breakKey);
      side.nearest = std::min(side.nearest, d);
      side.farthest = std::max(side.farthest, d);
      side.sigma = std::min(side.sigma, p.sigma);
      const Vec3 xs = {x_[i][0] / p.sigma, x_[i][1] / p.sigma, x_[i][2] / p.sigma};
      const double slope = tukeySlope(u);
      for (int j = 0; j < 3; ++j) {
        gradient_[j] += slope * xs[j];
        for (int k = 0; k < 3; ++k) normal_[j][k] += xs[j] * xs[k];
      }
      // Half the curvature bound per radius, and beyond the largest.
      for (std::size_t l = 0; l <= kRadii.size(); ++l) {
        const double least =
            0.5 * (l < kRadii.size() ? tukeyLeastCurvature(u, kRadii[l]) : kTukeyLeastCurvature);
        for (int j = 0; j < 3; ++j) {
          for (int k = 0; k < 3; ++k) halfCurvature_[l][j][k] += least * xs[j] * xs[k];
        }
      }
    }
    settle(bass_);
    settle(treble_);
    settle(at_);
    // A badly conditioned system leaves the downdated fits inexact: then
    // nothing is bounded.
    double normA = 0, normInverse = 0;
    for (int r = 0; r < 3; ++r) {
      normA = std::max(normA, std::abs(normal_[r][0]) + std::abs(normal_[r][1]) + std::abs(normal_[r][2]));
      normInverse =
          std::max(normInverse, std::abs(fit.inverse[r][0]) + std::abs(fit.inverse[r][1]) + std::abs(fit.inverse[r][2]));
    }
    usable_ = normA * normInverse < kWorstCondition;
  }

  // How far a bound must clear a cost for its set to lose to it: far more
  // than the rounding of either.
  static double margin(double cost) { return kMargin * (1.0 + std::abs(cost)); }

  // The bound with string `a` left out, and the change of the lines it
  // makes in `delta`; +inf when a line would be left with too few strings
  // (the set cannot be solved), -inf when it cannot bound the set (`delta`
  // then unset).
  double leftOut(std::size_t a, Vec3* delta) const {
    if (!usable_) return kUnbounded;
    if (belowCount_ - below_[a] < kMinPerSide || aboveCount_ - above_[a] < kMinPerSide) return kNever;
    const double free = 1.0 - h_[a];
    if (!(free > kLeastFreedom)) return kUnbounded;
    const double alpha = w_[a] * r_[a] / free;
    *delta = {-alpha * z_[a][0], -alpha * z_[a][1], -alpha * z_[a][2]};
    return atChange(*delta);
  }

  // The same for the sets {a, b} with every b after `a`, into bounds[b]
  // and changes[b]: `b` downdated from the fit without `a`.
  // Pairs of two strings both marked in `quiet` are not bounded (+inf).
  void leftOutWith(std::size_t a, const std::vector<char>& quiet, double* bounds, Vec3* changes) const {
    const std::size_t n = x_.size();
    const double freeA = 1.0 - h_[a];
    if (!usable_ || !(freeA > kLeastFreedom)) {
      for (std::size_t b = a + 1; b < n; ++b) bounds[b] = kUnbounded;
      return;
    }
    const double alphaA = w_[a] * r_[a] / freeA;
    const double weightA = w_[a] / freeA;
    const Vec3 za = z_[a];
    const Vec3 moveA = {-alphaA * za[0], -alphaA * za[1], -alphaA * za[2]};
    const int belowLeft = belowCount_ - below_[a] - kMinPerSide;
    const int aboveLeft = aboveCount_ - above_[a] - kMinPerSide;
    for (std::size_t b = a + 1; b < n; ++b) {
      if (below_[b] > belowLeft || above_[b] > aboveLeft || (quiet[a] && quiet[b])) {
        bounds[b] = kNever;
        continue;
      }
      const Vec3& xb = x_[b];
      const Vec3& zb = z_[b];
      const double cross = xb[0] * za[0] + xb[1] * za[1] + xb[2] * za[2];  // x_b^T (X^T W X)^-1 x_a
      const double spread = weightA * cross;
      const double freeB = 1.0 - (h_[b] + w_[b] * spread * cross);
      if (!(freeB > kLeastFreedom)) {
        bounds[b] = kUnbounded;
        continue;
      }
      const double alphaB = w_[b] * (r_[b] + cross * alphaA) / freeB;
      Vec3& delta = changes[b];
      delta = {moveA[0] - alphaB * (zb[0] + spread * za[0]), moveA[1] - alphaB * (zb[1] + spread * za[1]),
               moveA[2] - alphaB * (zb[2] + spread * za[2])};
      bounds[b] = atChange(delta);
    }
  }

  // How far any string's standardised residual moves with the lines moved
  // by `delta`: a line's change is linear in the key, so largest at its
  // nearest or farthest string.
  double reachOf(const Vec3& delta) const {
    return std::max(std::max(std::max(std::abs(delta[0] - delta[1] * bass_.nearest),
                                      std::abs(delta[0] - delta[1] * bass_.farthest)) * bass_.perSigma,
                             std::max(std::abs(delta[0] + delta[2] * treble_.nearest),
                                      std::abs(delta[0] + delta[2] * treble_.farthest)) * treble_.perSigma),
                    std::abs(delta[0]) * at_.perSigma);
  }

  // Marks strings such that no set of two of them can cost `limit` or less:
  // as many as can be, of those whose own leaving out moves the residuals
  // least (`moves`, per string). For any two of them the residuals move by
  // at most a reach bounded from the strings' leverages, residuals and
  // reaches alone (Cauchy-Schwarz on their cross term), and Tukey's cost of
  // residuals each moved towards zero by that reach is the floor.
  std::vector<char> quietStrings(double limit, const std::vector<double>& moves) const {
    const std::size_t n = x_.size();
    std::vector<char> quiet(n, 0);
    std::vector<std::size_t> byMove;
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isfinite(moves[i]) && 1.0 - h_[i] > kLeastFreedom) byMove.push_back(i);
    }
    std::sort(byMove.begin(), byMove.end(), [&](std::size_t a, std::size_t b) { return moves[a] < moves[b]; });
    // Whether no two of the first k can win.
    const auto none = [&](std::size_t k) {
      double hM = 0, qM = 0, aM = 0, wqM = 0, zM = 0, sM = 0;
      for (std::size_t j = 0; j < k; ++j) {
        const std::size_t i = byMove[j];
        hM = std::max(hM, h_[i]);
        qM = std::max(qM, std::sqrt(h_[i] / w_[i]));
        aM = std::max(aM, std::abs(w_[i] * r_[i] / (1.0 - h_[i])));
        wqM = std::max(wqM, std::sqrt(h_[i] * w_[i]));
        zM = std::max(zM, reachOf(z_[i]));
        sM = std::max(sM, moves[i]);
      }
      const double free = (1.0 - hM) - hM * hM / (1.0 - hM);
      if (!(free > kLeastFreedom)) return false;
      const double spread = wqM * qM / (1.0 - hM);
      double second = 0;
      for (std::size_t j = 0; j < k; ++j) {
        const std::size_t i = byMove[j];
        const double alpha = (w_[i] * std::abs(r_[i]) + std::sqrt(h_[i] * w_[i]) * qM * aM) / free;
        second = std::max(second, alpha * (reachOf(z_[i]) + spread * zM));
      }
      const double reach = sM + second;
      double floor = 0;
      for (std::size_t i = 0; i < n; ++i) floor += tukeyCost(std::max(0.0, std::abs(u_[i]) - reach));
      return floor > limit;
    };
    std::size_t lo = 0, hi = byMove.size();  // none(lo) holds; find the largest such k
    while (lo < hi) {
      const std::size_t mid = (lo + hi + 1) / 2;
      if (none(mid)) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    for (std::size_t j = 0; j < lo; ++j) quiet[byMove[j]] = 1;
    return quiet;
  }

  // Stage one's cost at the all-strings lines moved by `delta`: a set's
  // cost but for the rounding of its downdated fit.
  double costAt(const Vec3& delta) const {
    Lines moved = fit_;
    moved.c += delta[0];
    moved.bass += delta[1];
    moved.treble += delta[2];
    double cost = prior_.penalty(moved);
    for (const Point& p : points_) cost += tukeyCost((p.y - predict(moved, p.key, breakKey_)) / p.sigma);
    return cost;
  }

 private:
  // Radii (standardised units) of the curvature bounds, smallest first.
  static constexpr std::array<double, 6> kRadii = {0.0625, 0.125, 0.25, 0.5, 1.0, 2.0};
  static constexpr double kMargin = 1e-6;
  static constexpr double kLeastFreedom = 1e-3;  // 1 - leverage below this: not bounded
  static constexpr double kWorstCondition = 1e8;
  static constexpr double kNever = std::numeric_limits<double>::infinity();
  static constexpr double kUnbounded = -std::numeric_limits<double>::infinity();

  // The strings on one side of the break (or on it): their distances from
  // it in keys, and their smallest sigma.
  struct Side {
    double nearest = kNever, farthest = 0, sigma = kNever;
    double perSigma = 0;  // 1 / sigma; 0 for no strings
  };
  static void settle(Side& side) {
    if (side.nearest == kNever) side.nearest = 0;
    side.perSigma = side.sigma < kNever ? 1.0 / side.sigma : 0.0;
  }

  // Tukey's cost at the all-strings lines moved by `delta` is at least this.
  double atChange(const Vec3& delta) const {
    const double bass = (fit_.bass + delta[1] - prior_.bass) * perSd_;
    const double treble = (fit_.treble + delta[2] - prior_.treble) * perSd_;
    const double reach = reachOf(delta);
    std::size_t l = 0;
    while (l < kRadii.size() && reach > kRadii[l]) ++l;
    const Mat3& m = halfCurvature_[l];
    const double quadratic = m[0][0] * delta[0] * delta[0] + m[1][1] * delta[1] * delta[1] +
                             m[2][2] * delta[2] * delta[2] +
                             2.0 * (m[0][1] * delta[0] * delta[1] + m[0][2] * delta[0] * delta[2] +
                                    m[1][2] * delta[1] * delta[2]);
    return bass * bass + treble * treble + cost_ - dot(gradient_, delta) + quadratic;
  }

  const std::vector<Point>& points_;
  double breakKey_;
  SlopePrior prior_;
  double perSd_;
  Lines fit_;
  std::vector<Vec3> x_, z_;        // each string's basis, and (X^T W X)^-1 times it
  std::vector<double> w_, h_, r_, u_;  // weight, leverage, residual in ln B and standardised
  std::vector<int> below_, above_;
  int belowCount_ = 0, aboveCount_ = 0;
  Side bass_, treble_, at_;
  double cost_ = 0;   // Tukey's cost of the fit, without the prior
  Vec3 gradient_{};   // sum of rho'(u_i) x_i / sigma_i
  Mat3 normal_{};     // sum of x_i x_i^T / sigma_i^2
  // Half the sum of the least rho'' x_i x_i^T / sigma_i^2, per radius and beyond.
  std::array<Mat3, kRadii.size() + 1> halfCurvature_{};
  bool usable_ = false;
};

// Iteratively reweighted least squares at one break, residuals standardised
// by each point's sigma times `scale`.
std::optional<Candidate> fitAt(const std::vector<Point>& points, double breakKey, double scale,
                               std::vector<double> robust, const SlopePrior& prior) {
  std::vector<double> weights(points.size());
  std::optional<Lines> lines;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      weights[i] = robust[i] / (points[i].sigma * points[i].sigma);
    }
    lines = solve(points, weights, breakKey);
    if (!lines) return std::nullopt;
    double change = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double u = (points[i].y - predict(*lines, points[i].key, breakKey)) /
                       (points[i].sigma * scale);
      const double w = tukeyWeight(u);
      change = std::max(change, std::abs(w - robust[i]));
      robust[i] = w;
    }
    if (change < 1e-9) break;
  }
  Candidate candidate;
  candidate.breakKey = breakKey;
  candidate.lines = *lines;
  candidate.robust = robust;
  candidate.cost = prior.penalty(*lines);
  for (const Point& p : points) {
    candidate.cost +=
        tukeyCost((p.y - predict(*lines, p.key, breakKey)) / (p.sigma * scale));
  }
  return candidate;
}

void fillFromLines(BCurve& curve, double breakKey, double c, double bass, double treble) {
  curve.breakKey = breakKey;
  curve.lnBAtBreak = c;
  curve.bassSlope = bass;
  curve.trebleSlope = treble;
  for (int key = 0; key < kKeyCount; ++key) {
    const double d = key - breakKey;
    curve.B[key] = std::exp(c + bass * std::min(d, 0.0) + treble * std::max(d, 0.0));
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

double BCurve::BUncertaintyAt(int key) const { return B.at(key) * lnUncertainty.at(key); }

BCurve typicalBCurve(PianoSize size) {
  // Representative values (B at the bottom key, at the break and at C8)
  // within the ranges published for grands and uprights, e.g. R. W. Young,
  // Inharmonicity of plain wire piano strings, JASA 24 (1952) 267-273, and
  // H. Fletcher, Normal vibration frequencies of a stiff piano string, JASA
  // 36 (1964) 203-209. Not any one instrument.
  const bool grand = size == PianoSize::Grand;
  const double breakKey = grand ? 26.0 : 22.0;
  const double atA0 = grand ? 3.0e-4 : 1.2e-3;
  const double atBreak = grand ? 1.3e-4 : 2.5e-4;
  const double atC8 = grand ? 8.0e-3 : 1.5e-2;
  BCurve curve;
  curve.source = BCurveSource::Typical;
  fillFromLines(curve, breakKey, std::log(atBreak), std::log(atA0 / atBreak) / (0.0 - breakKey),
                std::log(atC8 / atBreak) / (87.0 - breakKey));
  curve.lnUncertainty.fill(kTypicalLnUncertainty);
  curve.note = grand ? "typical curve for a grand piano" : "typical curve for an upright piano";
  return curve;
}

BCurve bCurveFromValues(const std::array<double, kKeyCount>& B) {
  BCurve curve;
  curve.source = BCurveSource::Fitted;
  curve.B = B;
  curve.lnUncertainty.fill(0.0);
  curve.note = "given B values";
  return curve;
}

namespace {

// Stage one's search: every set solved, or only those its bound cannot rule out.
enum class Search { Exhaustive, Pruned };


BCurve fitCurve(std::span<const SampledString> strings, PianoSize size, Search search) {
  std::vector<Point> points;
  std::vector<int> sourceIndex;
  std::vector<int> rejected;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const SampledString& s = strings[i];
    const bool usable = s.key >= 0 && s.key < kKeyCount && std::isfinite(s.B) && s.B > 0 &&
                        std::isfinite(s.BUncertainty) && s.BUncertainty > 0;
    if (!usable) {
      rejected.push_back(static_cast<int>(i));
      continue;
    }
    const double relative = s.BUncertainty / s.B;
    points.push_back({static_cast<double>(s.key), std::log(s.B),
                      std::sqrt(relative * relative + kModelScatter * kModelScatter)});
    sourceIndex.push_back(static_cast<int>(i));
  }

  const auto fallBack = [&](const std::string& why) {
    BCurve curve = typicalBCurve(size);
    curve.rejected = rejected;
    curve.note = why + ": " + curve.note;
    return curve;
  };
  if (static_cast<int>(points.size()) < kMinStringsForFit) {
    return fallBack(std::to_string(points.size()) + " usable sampled strings, fewer than " +
                    std::to_string(kMinStringsForFit));
  }

  double lowest = 1e9, highest = -1e9;
  for (const Point& p : points) {
    lowest = std::min(lowest, p.key);
    highest = std::max(highest, p.key);
  }
  std::vector<double> breaks;
  for (double b = lowest + kBreakStep; b < highest; b += kBreakStep) breaks.push_back(b);

  // Stage one, the start: at every break, plain weighted least squares on
  // the strings with none, any one or any two of them left out (121 sets for
  // 15 strings, 3917 for 88), each judged by Tukey's cost over all strings at
  // the stated uncertainties. Iterating from an all-strings fit instead lets
  // a wild string at either end of the keyboard, where it has most leverage,
  // pull the lines far enough to keep its weight. The pruned search solves
  // only the sets a bound cannot rule out (StartBound), and chooses exactly
  // the set the exhaustive search would.
  const BCurve typical = typicalBCurve(size);
  const SlopePrior prior{typical.bassSlope, typical.trebleSlope, kSlopePriorSd};
  const std::size_t n = points.size();
  const int maxLeftOut = n >= 10 ? 2 : 1;
  std::vector<std::vector<double>> starts(breaks.size());
  std::vector<double> startCost(breaks.size(), std::numeric_limits<double>::infinity());
  std::optional<std::size_t> bestStart;
  std::optional<Lines> bestStartLines;
  // A set of strings left out, as its place in the order of the
  // exhaustive search: none, {0}, {0, 1}, ..., {0, n-1}, {1}, {1, 2}, ...
  struct LeftOut {
    std::size_t a, b;  // b == n: one string; a == n: none
  };
  std::vector<LeftOut> order{{n, n}};
  for (std::size_t a = 0; a < n; ++a) {
    order.push_back({a, n});
    if (maxLeftOut >= 2) {
      for (std::size_t b = a + 1; b < n; ++b) order.push_back({a, b});
    }
  }
  std::vector<double> keep(n);
  // Solves the set with the strings in `keep` and its cost, nothing when a
  // line is undetermined.
  const auto judge = [&](std::size_t c, double* cost) -> std::optional<Lines> {
    std::vector<double> weights(n);
    for (std::size_t i = 0; i < n; ++i) weights[i] = keep[i] / (points[i].sigma * points[i].sigma);
    const auto lines = solve(points, weights, breaks[c]);
    if (!lines) return lines;
    *cost = prior.penalty(*lines);
    for (const Point& p : points) {
      *cost += tukeyCost((p.y - predict(*lines, p.key, breaks[c])) / p.sigma);
    }
    return lines;
  };
  const auto keepAllBut = [&](const LeftOut& set) {
    std::fill(keep.begin(), keep.end(), 1.0);
    if (set.a < n) keep[set.a] = 0.0;
    if (set.b < n) keep[set.b] = 0.0;
  };
  std::vector<std::optional<Lines>> startLines(breaks.size());
  std::vector<double> bounds(order.size());
  std::vector<Vec3> changes(order.size());
  for (std::size_t c = 0; c < breaks.size(); ++c) {
    // The first set in the order with the lowest cost, as the exhaustive
    // search finds it (a NaN cost never wins).
    std::size_t chosen = order.size();
    const auto consider = [&](std::size_t index) {
      keepAllBut(order[index]);
      double cost = 0;
      const auto lines = judge(c, &cost);
      if (lines && (cost < startCost[c] || (cost == startCost[c] && index < chosen))) {
        startCost[c] = cost;
        chosen = index;
        startLines[c] = lines;
      }
      return lines;
    };
    // A break with too few strings on a side for all of them has too few
    // for every set.
    int below = 0, above = 0;
    for (const Point& p : points) {
      below += p.key < breaks[c];
      above += p.key > breaks[c];
    }
    if (search == Search::Pruned && (below < kMinPerSide || above < kMinPerSide)) continue;
    const std::optional<Lines> all = consider(0);
    std::optional<StartBound> bound;
    if (all && search == Search::Pruned) bound.emplace(points, breaks[c], *all, prior);
    if (!bound) {
      for (std::size_t index = 1; index < order.size(); ++index) consider(index);
    } else {
      // The sets of one string left out first, and the set of the lowest
      // bound among them and the pair of the two lowest, for a low cost to
      // judge the others by. Then the strings too quiet for any two of them
      // to win, and the bounds of every other pair; then, in order, each set
      // whose bound does not clear the lowest cost so far, nor its cost at
      // its downdated fit. Any set left unsolved costs more than one solved,
      // so the choice is the exhaustive search's.
      const auto single = [&](std::size_t a) { return maxLeftOut < 2 ? 1 + a : 1 + a * n - a * (a - 1) / 2; };
      std::vector<double> moves(n);
      std::size_t first = n, second = n;  // the singles of the lowest bounds
      for (std::size_t a = 0; a < n; ++a) {
        const std::size_t index = single(a);
        bounds[index] = bound->leftOut(a, &changes[index]);
        moves[a] = std::isfinite(bounds[index]) ? bound->reachOf(changes[index]) : kInfinity;
        if (first == n || bounds[index] < bounds[single(first)]) {
          second = first;
          first = a;
        } else if (second == n || bounds[index] < bounds[single(second)]) {
          second = a;
        }
      }
      std::vector<char> done(order.size(), 0);
      const auto beaten = [&](double lower) { return lower > startCost[c] + StartBound::margin(startCost[c]); };
      if (!beaten(bounds[single(first)])) {
        consider(single(first));
        done[single(first)] = 1;
      }
      if (maxLeftOut >= 2 && second < n) {
        const std::size_t a = std::min(first, second), b = std::max(first, second);
        consider(single(a) + (b - a));
        done[single(a) + (b - a)] = 1;
      }
      std::vector<char> quiet(n, 0);
      if (maxLeftOut >= 2) {
        quiet = bound->quietStrings(startCost[c] + StartBound::margin(startCost[c]), moves);
        for (std::size_t a = 0; a < n; ++a) {
          bound->leftOutWith(a, quiet, &bounds[single(a)] - a, &changes[single(a)] - a);
        }
      }
      for (std::size_t index = 1; index < order.size(); ++index) {
        if (done[index] || beaten(bounds[index])) continue;
        if (std::isfinite(bounds[index]) && beaten(bound->costAt(changes[index]))) continue;
        consider(index);
      }
    }
    if (chosen == order.size()) continue;
    keepAllBut(order[chosen]);
    starts[c] = keep;
    if (!bestStart || startCost[c] < startCost[*bestStart]) {
      bestStart = c;
      bestStartLines = startLines[c];
    }
  }
  if (!bestStart) return fallBack("the sampled strings do not reach two on each side of a break");

  // The stated uncertainties may be too small, never trust them to be too
  // large: the scale is at least one.
  std::vector<double> standardised;
  for (const Point& p : points) {
    standardised.push_back(std::abs(p.y - predict(*bestStartLines, p.key, breaks[*bestStart])) / p.sigma);
  }
  const double count = static_cast<double>(n);
  const double scale =
      std::max(1.0, 1.4826 * median(standardised) * std::sqrt(count / std::max(1.0, count - 4.0)));

  // Stage two: Tukey's biweight iterated from each break's start, so that a
  // wild string ends with no weight at all and a string near the edge keeps
  // some.
  std::vector<Candidate> tukey;
  for (std::size_t c = 0; c < breaks.size(); ++c) {
    if (!std::isfinite(startCost[c])) continue;
    if (auto fit = fitAt(points, breaks[c], scale, starts[c], prior)) {
      tukey.push_back(*fit);
    }
  }
  if (tukey.empty()) return fallBack("the sampled strings do not reach two on each side of a break");
  const Candidate& best =
      *std::min_element(tukey.begin(), tukey.end(),
                        [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; });

  BCurve curve;
  curve.source = BCurveSource::Fitted;
  fillFromLines(curve, best.breakKey, best.lines.c, best.lines.bass, best.lines.treble);
  for (int key = 0; key < kKeyCount; ++key) {
    double spread = 0;
    for (const Candidate& other : tukey) {
      if (other.cost <= best.cost + 1.0) {
        spread = std::max(spread, std::abs(predict(other.lines, key, other.breakKey) -
                                           predict(best.lines, key, best.breakKey)));
      }
    }
    curve.lnUncertainty[key] =
        std::sqrt(scale * scale * variance(best.lines, key, best.breakKey) + spread * spread);
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (best.robust[i] > 0) {
      ++curve.stringsUsed;
    } else {
      rejected.push_back(sourceIndex[i]);
    }
  }
  std::sort(rejected.begin(), rejected.end());
  curve.rejected = rejected;
  curve.note = "fitted from " + std::to_string(curve.stringsUsed) + " sampled strings";
  if (curve.stringsUsed < static_cast<int>(strings.size())) {
    curve.note += " (" + std::to_string(strings.size() - curve.stringsUsed) + " left out)";
  }
  return curve;
}

}  // namespace

// The last few fits are kept: the Piano view, the Tune view and the curve
// of an open piano file ask for the same strings' curve again and again,
// and a fit of 88 strings takes tens of milliseconds. What the fit reads of
// a string (key, B, its uncertainty) decides whether it is the same.
BCurve fitBCurve(std::span<const SampledString> strings, PianoSize size) {
  struct Kept {
    PianoSize size;
    std::vector<std::array<double, 3>> strings;
    BCurve curve;
  };
  static std::mutex mutex;
  static std::deque<Kept> kept;  // newest first
  constexpr std::size_t kKept = 4;
  std::vector<std::array<double, 3>> key;
  for (const SampledString& s : strings) key.push_back({static_cast<double>(s.key), s.B, s.BUncertainty});
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Kept& k : kept) {
      if (k.size == size && k.strings == key) return k.curve;
    }
  }
  BCurve curve = fitCurve(strings, size, Search::Pruned);
  std::lock_guard<std::mutex> lock(mutex);
  kept.push_front({size, std::move(key), curve});
  if (kept.size() > kKept) kept.pop_back();
  return curve;
}

BCurve fitBCurveExhaustive(std::span<const SampledString> strings, PianoSize size) {
  return fitCurve(strings, size, Search::Exhaustive);
}
