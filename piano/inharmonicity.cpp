// Robust two-line fit of ln B over the keys. Small problems (8-15 strings,
// three line parameters, a few hundred break candidates), so everything is
// solved directly by normal equations.
#include "piano/inharmonicity.h"

#include <algorithm>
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

struct Point {
  double key;
  double y;      // ln B
  double sigma;  // standard uncertainty of ln B
};

struct Lines {
  double c = 0, bass = 0, treble = 0;  // ln B at the break and the two slopes
  std::array<std::array<double, 3>, 3> inverse{};  // (X^T W X)^-1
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

BCurve fitBCurve(std::span<const SampledString> strings, PianoSize size) {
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
  // the strings with none, any one or any two of them left out (the sets are
  // few: 121 for 15 strings), each judged by Tukey's cost over all strings at
  // the stated uncertainties. Iterating from an all-strings fit instead lets
  // a wild string at either end of the keyboard, where it has most leverage,
  // pull the lines far enough to keep its weight.
  const BCurve typical = typicalBCurve(size);
  const SlopePrior prior{typical.bassSlope, typical.trebleSlope, kSlopePriorSd};
  const std::size_t n = points.size();
  const int maxLeftOut = n >= 10 ? 2 : 1;
  std::vector<std::vector<double>> starts(breaks.size());
  std::vector<double> startCost(breaks.size(), std::numeric_limits<double>::infinity());
  std::optional<std::size_t> bestStart;
  std::optional<Lines> bestStartLines;
  std::vector<double> keep(n);
  const auto tryStart = [&](std::size_t c) {
    std::vector<double> weights(n);
    for (std::size_t i = 0; i < n; ++i) weights[i] = keep[i] / (points[i].sigma * points[i].sigma);
    const auto lines = solve(points, weights, breaks[c]);
    if (!lines) return;
    double cost = prior.penalty(*lines);
    for (const Point& p : points) {
      cost += tukeyCost((p.y - predict(*lines, p.key, breaks[c])) / p.sigma);
    }
    if (cost < startCost[c]) {
      startCost[c] = cost;
      starts[c] = keep;
      if (!bestStart || cost < startCost[*bestStart] || *bestStart == c) {
        bestStart = c;
        bestStartLines = lines;
      }
    }
  };
  for (std::size_t c = 0; c < breaks.size(); ++c) {
    std::fill(keep.begin(), keep.end(), 1.0);
    tryStart(c);
    for (std::size_t a = 0; a < n; ++a) {
      keep[a] = 0.0;
      tryStart(c);
      if (maxLeftOut >= 2) {
        for (std::size_t b = a + 1; b < n; ++b) {
          keep[b] = 0.0;
          tryStart(c);
          keep[b] = 1.0;
        }
      }
      keep[a] = 1.0;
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
