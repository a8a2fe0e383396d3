// The string reading: window, peaks, candidate strings, fit, key.
// Must not touch the measurement state or any widget; everything it needs
// comes in through its arguments.
#include "reading/string_reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/fft.h"

namespace {

// Blackman-Harris, 4 terms: highest side lobe -92 dB.
constexpr std::array<double, 4> kWindowTerms = {0.35875, 0.48829, 0.14128, 0.01168};

constexpr double kLowestFrequency = 20.0;    // nothing below is a partial
constexpr double kNyquistGuard = 0.45;       // partials followed up to this fraction of the rate
constexpr double kPeakFloorDb = 10.0;        // a peak stands at least this far above the noise
constexpr double kPeakRangeDb = 70.0;        // and within this far of the strongest peak
constexpr double kSideLobeDb = 75.0;         // a peak this far below a close neighbour may be its side lobe
constexpr int kSideLobeBins = 12;
constexpr int kFloorBlock = 128;             // bins per noise-floor median
constexpr int kFloorStride = 8;              // of which every kFloorStride-th is taken
constexpr double kMeasuredPartialDb = 20.0;  // partial 1 is taken as measured this far above the noise
constexpr double kClearPartialDb = 25.0;     // a found string has one partial at least this clear
constexpr double kFewPartialsAbove = 1000.0;  // Hz: strings with partial 1 higher may show only one or two partials
constexpr size_t kLeastPartials = 3;         // partials a lower string shows at least
constexpr double kMinExplained = 0.75;       // of the peaks' energy in the string's band
constexpr double kWeightRangeDb = 50.0;      // peaks further below the strongest carry no weight
constexpr double kMissingCharge = 0.75;      // of the weight a missing partial's neighbours lead one to expect
constexpr size_t kPinnedPartials = 4;        // partials after which the fit alone sets the search window
constexpr int kMaxGap = 4;                   // missing partials in a row that end the series
constexpr int kSeedPeaks = 10;               // strongest peaks that seed candidate strings
constexpr int kSeedNumbers = 12;             // each taken as partial 1..12
constexpr double kRejectBound = 4.0;         // robust residuals beyond this many scales are dropped
constexpr double kModelSlackCents = 10.0;    // real strings stray from the stiff-string law by about this
constexpr double kCentsPerLn = 1200.0 / std::numbers::ln2;

// One standard deviation of a peak's position, in bins, from noise: the
// interpolation's spread is kPeakSpread / sqrt(peak power / mean noise power
// per bin), set by simulation of this window, interpolator and noise floor
// (strings in noise from 30 to 0 dB: about 70 % of errors within one
// uncertainty, 95 % within two); the widening of a decaying partial's lobe
// and low peaks enlarge it (see findPeaks). Added in quadrature, kPeakBias
// covers what the window correction leaves.
constexpr double kPeakSpread = 0.68;
constexpr double kPeakBias = 0.00005;

double keyFrequency(int key, double a4) { return a4 * std::exp2((key - kReadingA4Key) / 12.0); }

// Typical inharmonicity of a string with this f0: only a starting guess for
// following its partials until the fit has its own.
double priorB(double f0) {
  return std::clamp(4e-4 * std::exp2(1.5 * std::log2(f0 / 440.0)), 5e-5, 1.2e-2);
}

// The window's transform (in the limit of long records) at `nu` bins from
// the tone, relative to its value at the tone.
double windowLobe(double nu) {
  if (std::fabs(nu) < 1e-12) return 1.0;
  double sum = 0.0;
  for (int m = -3; m <= 3; m++) {
    const double c = (m == 0 ? 1.0 : 0.5) * kWindowTerms[std::abs(m)] * ((std::abs(m) % 2) ? -1.0 : 1.0);
    const double x = nu - m;
    if (std::fabs(x) < 1e-12) return c / kWindowTerms[0] * (m % 2 ? -1.0 : 1.0);
    sum += c / x;
  }
  return std::sin(std::numbers::pi * nu) / std::numbers::pi * sum / kWindowTerms[0];
}

// The parabola through the log power of three bins misplaces a peak of this
// window by a little, depending on where the tone lies between bins; the
// table maps the parabola's offset back to the tone's, and says how far the
// parabola's top lies below the tone's power.
struct LobeTable {
  static constexpr int kSteps = 256;
  std::array<double, kSteps + 1> parabola{};  // parabola offset for tone offset 0.5 i / kSteps
  std::array<double, kSteps + 1> heightLoss{};  // ln power lost at the parabola's top
  std::array<double, kSteps + 1> curvature{};   // the parabola's second difference (negative)

  LobeTable() {
    for (int i = 0; i <= kSteps; i++) {
      const double delta = 0.5 * i / kSteps;
      const double a = 2.0 * std::log(std::fabs(windowLobe(-1.0 - delta)));
      const double b = 2.0 * std::log(std::fabs(windowLobe(-delta)));
      const double c = 2.0 * std::log(std::fabs(windowLobe(1.0 - delta)));
      const double p = 0.5 * (a - c) / (a - 2.0 * b + c);
      parabola[i] = p;
      heightLoss[i] = 0.0 - (b - 0.25 * (a - c) * p);
      curvature[i] = a - 2.0 * b + c;
    }
  }

  // Tone offset, ln-power correction and the window's own second difference
  // for a parabola offset p in -0.5..0.5.
  void correct(double p, double* delta, double* loss, double* curve) const {
    const double ap = std::min(std::fabs(p), parabola[kSteps]);
    const auto it = std::lower_bound(parabola.begin(), parabola.end(), ap);
    int hi = static_cast<int>(it - parabola.begin());
    hi = std::clamp(hi, 1, kSteps);
    const int lo = hi - 1;
    const double span = parabola[hi] - parabola[lo];
    const double t = span > 0.0 ? (ap - parabola[lo]) / span : 0.0;
    const double d = 0.5 * (lo + t) / kSteps;
    *delta = p < 0.0 ? -d : d;
    *loss = heightLoss[lo] + t * (heightLoss[hi] - heightLoss[lo]);
    *curve = curvature[lo] + t * (curvature[hi] - curvature[lo]);
  }
};

const LobeTable& lobeTable() {
  static const LobeTable table;
  return table;
}

struct Peak {
  double frequency;    // Hz
  double sigma;        // Hz, one standard deviation
  double amplitudeDb;  // re full scale
  double snrDb;
  double weight;       // share of the spectral weight: dB above the floor, and within kWeightRangeDb of the strongest
  double power;        // linear, for the share of the energy a string explains
};

// Scratch kept per thread for the last record length: the window and the
// transform's buffers.
struct Scratch {
  size_t length = 0;
  std::vector<double> window;
  double windowSum = 0.0;
  std::vector<double> windowed, power, floor, block;
};

Scratch& scratchFor(size_t n) {
  thread_local Scratch s;
  if (s.length != n) {
    s.length = n;
    s.window.resize(n);
    s.windowSum = 0.0;
    for (size_t t = 0; t < n; t++) {
      const double x = 2.0 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(n);
      s.window[t] = kWindowTerms[0] - kWindowTerms[1] * std::cos(x) + kWindowTerms[2] * std::cos(2 * x) -
                    kWindowTerms[3] * std::cos(3 * x);
      s.windowSum += s.window[t];
    }
    s.windowed.resize(n);
    s.power.resize(n / 2 + 1);
    s.floor.resize(n / 2 + 1);
  }
  return s;
}

// Mean noise power per bin, from the median of blocks of bins (a partial's
// lobe covers few of a block's bins), interpolated between block centres.
// Every kFloorStride-th bin stands for its neighbours: the window makes
// adjacent bins' noise alike anyway, and the median of an eighth of the bins
// costs an eighth as much.
void noiseFloor(Scratch& s) {
  const int bins = static_cast<int>(s.power.size());
  const int blocks = (bins + kFloorBlock - 1) / kFloorBlock;
  std::vector<double> medians(blocks);
  for (int b = 0; b < blocks; b++) {
    const int first = b * kFloorBlock;
    const int last = std::min(bins, first + kFloorBlock);
    s.block.clear();
    for (int k = first; k < last; k += kFloorStride) s.block.push_back(s.power[k]);
    auto mid = s.block.begin() + static_cast<long>(s.block.size() / 2);
    std::nth_element(s.block.begin(), mid, s.block.end());
    // The median of exponentially distributed noise power is ln 2 of its mean.
    medians[b] = std::max(*mid / std::numbers::ln2, 1e-300);
  }
  // Linear from one block's centre to the next; flat beyond the outer centres.
  const int half = kFloorBlock / 2;
  for (int k = 0; k < std::min(bins, half); k++) s.floor[k] = medians[0];
  for (int b = 0; b + 1 < blocks; b++) {
    const int first = b * kFloorBlock + half;
    const int last = std::min(bins, first + kFloorBlock);
    const double step = (medians[b + 1] - medians[b]) / kFloorBlock;
    for (int k = first; k < last; k++) s.floor[k] = medians[b] + step * (k - first);
  }
  for (int k = std::max(0, (blocks - 1) * kFloorBlock + half); k < bins; k++) s.floor[k] = medians[blocks - 1];
}

std::vector<Peak> findPeaks(Scratch& s, double rate) {
  const int n = static_cast<int>(s.length);
  const int bins = static_cast<int>(s.power.size());
  const double binHz = rate / n;
  const int first = std::max(2, static_cast<int>(std::ceil(kLowestFrequency / binHz)));
  const int last = bins - 3;
  const double floorRatio = std::pow(10.0, kPeakFloorDb / 10.0);
  std::vector<int> tops;
  double strongest = 0.0;
  for (int k = first; k <= last; k++) {
    const double p = s.power[k];
    // The floor first: in noise it is rarely passed, so the branch is
    // predictable, where half the bins of noise are higher than a neighbour.
    if (p > floorRatio * s.floor[k] && p > s.power[k - 1] && p > s.power[k + 1] && p >= s.power[k - 2] &&
        p >= s.power[k + 2]) {
      tops.push_back(k);
      strongest = std::max(strongest, p);
    }
  }
  const double rangeLimit = strongest * std::pow(10.0, -kPeakRangeDb / 10.0);
  const double lobeRatio = std::pow(10.0, kSideLobeDb / 10.0);
  const LobeTable& table = lobeTable();
  // Full-scale sine: peak |X| = windowSum / 2.
  const double fullScalePower = 0.25 * s.windowSum * s.windowSum;
  std::vector<Peak> peaks;
  for (size_t i = 0; i < tops.size(); i++) {
    const int k = tops[i];
    const double p = s.power[k];
    if (p < rangeLimit) continue;
    bool sideLobe = false;
    for (size_t j = i; j-- > 0 && tops[j] >= k - kSideLobeBins;) sideLobe |= s.power[tops[j]] > lobeRatio * p;
    for (size_t j = i + 1; j < tops.size() && tops[j] <= k + kSideLobeBins; j++) {
      sideLobe |= s.power[tops[j]] > lobeRatio * p;
    }
    if (sideLobe) continue;
    const double a = std::log(s.power[k - 1]);
    const double b = std::log(p);
    const double c = std::log(s.power[k + 1]);
    const double parabola = std::clamp(0.5 * (a - c) / (a - 2.0 * b + c), -0.5, 0.5);
    double delta = 0.0;
    double loss = 0.0;
    double curve = 0.0;
    table.correct(parabola, &delta, &loss, &curve);
    const double top = b - 0.25 * (a - c) * parabola + loss;  // ln power at the tone
    const double snr = std::exp(top) / s.floor[k];
    // A partial that decays within the record has a lobe wider than the
    // window's: as if read over a shorter record, its position is that much
    // less certain for the same peak height (the spread grows with the
    // square root of the widening).
    const double widening = std::clamp(std::sqrt(curve / std::min(a - 2.0 * b + c, -1e-12)), 1.0, 4.0);
    const double spread = kPeakSpread / std::sqrt(snr) * std::pow(widening, 0.75) * std::sqrt(1.0 + 8.0 / snr);
    Peak peak;
    peak.frequency = (k + delta) * binHz;
    peak.sigma = std::sqrt(spread * spread + kPeakBias * kPeakBias) * binHz;
    peak.amplitudeDb = 10.0 * (top - std::log(fullScalePower)) / std::numbers::ln10;
    peak.snrDb = 10.0 * std::log10(snr);
    peak.power = std::exp(top);
    peaks.push_back(peak);
  }
  double loudest = -1e300;
  for (const Peak& p : peaks) loudest = std::max(loudest, p.amplitudeDb);
  for (Peak& p : peaks) {
    p.weight = std::max(0.0, std::min(p.snrDb - kPeakFloorDb, p.amplitudeDb - (loudest - kWeightRangeDb)));
  }
  return peaks;  // in order of frequency
}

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
};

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

// Drops, one at a time, the partial that fits worst while it lies beyond
// kRejectBound robust scales (a false partial, a partial of another string).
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

struct Candidate {
  std::vector<Match> matches;
  Fit fit;
  double score = -std::numeric_limits<double>::infinity();
  double explained = 0.0;  // weight of the partials used
  double energy = 0.0;     // their power
  double topFrequency = 0.0;
  double clearest = 0.0;   // snr of its clearest used partial, dB
  int key = -1;
  double partial1 = 0.0;
};

// Follows the stretched series from peak `seed` taken as partial `n0`.
Candidate follow(const std::vector<Peak>& peaks, int seed, int n0, double rate, int maxPartials,
                 double binHz) {
  Candidate cand;
  const double lowestF0 = keyFrequency(0, kReadingA4Lowest) * std::exp2(-60.0 / 1200.0);
  const double highestF0 = keyFrequency(kReadingKeys - 1, kReadingA4Highest) * std::exp2(60.0 / 1200.0);
  const double guess = peaks[seed].frequency / n0;
  if (guess < lowestF0 || guess > highestF0 * 1.1 || n0 > maxPartials) return cand;
  cand.matches.push_back({n0, seed, true});
  cand.fit = fitString(cand.matches, peaks);
  std::vector<char> taken(peaks.size(), 0);
  taken[seed] = 1;
  const double slack = std::exp2(kModelSlackCents / 1200.0) - 1.0;
  int highest = n0;
  for (int n = 1; n <= maxPartials; n++) {
    if (n == n0) continue;
    // A partial found only after a long run of missing ones is more likely
    // noise that happened to lie in the window than the string.
    if (n > highest + kMaxGap) break;
    const double fn = cand.fit.predict(n);
    if (fn >= kNyquistGuard * rate) break;
    const double f0 = cand.fit.f0();
    // Until a few partials pin the string down, allow for real strings
    // straying from the law; after that the fit's own spread (widened by
    // its residuals) says how far the partial may lie.
    const double stray = cand.matches.size() < kPinnedPartials ? fn * slack : 0.0;
    const double tol = std::min(0.3 * f0, std::hypot(4.0 * cand.fit.predictSigma(n), 3.0 * binHz, stray));
    const auto lo = std::lower_bound(peaks.begin(), peaks.end(), fn - tol,
                                     [](const Peak& p, double f) { return p.frequency < f; });
    int best = -1;
    for (auto it = lo; it != peaks.end() && it->frequency <= fn + tol; ++it) {
      const int idx = static_cast<int>(it - peaks.begin());
      if (!taken[idx] && (best < 0 || it->weight > peaks[best].weight)) best = idx;
    }
    if (best < 0) continue;
    taken[best] = 1;
    cand.matches.push_back({n, best, true});
    highest = std::max(highest, n);
    cand.fit = fitString(cand.matches, peaks);
  }
  std::sort(cand.matches.begin(), cand.matches.end(),
            [](const Match& a, const Match& b) { return a.number < b.number; });
  // The outliers are dropped only from the chosen string (in readRecord):
  // the score counts every partial taken, used or not.
  if (!cand.fit.valid || !(cand.fit.x1 > 0.0)) return cand;

  // Every partial taken counts towards what the string explains, also one
  // the fit dropped: it lay in the string's window, and real strings stray
  // from the law.
  int top = 0;
  for (const Match& m : cand.matches) {
    cand.explained += peaks[m.peak].weight;
    cand.energy += peaks[m.peak].power;
    cand.clearest = std::max(cand.clearest, peaks[m.peak].snrDb);
    top = std::max(top, m.number);
  }
  // Each partial below the top one that is missing is charged the mean
  // weight of the partials taken on either side of it: the octave below the
  // true string lacks every odd partial at the level of the even ones
  // around it, while a true string whose upper partials fade into the noise
  // is charged little.
  std::vector<double> weightOf(static_cast<size_t>(top) + 1, 0.0);
  for (const Match& m : cand.matches) {
    weightOf[m.number] = peaks[m.peak].weight;
  }
  double charge = 0.0;
  double below = -1.0;  // weight of the nearest taken partial below, -1: none yet
  for (int n = 1; n < top; n++) {
    if (weightOf[n] > 0.0) {
      below = weightOf[n];
      continue;
    }
    if (!(cand.fit.predict(n) > kLowestFrequency)) continue;
    double above = 0.0;
    for (int m = n + 1; m <= top && above == 0.0; m++) above = weightOf[m];
    const double expected = below < 0.0 ? above : 0.5 * (below + above);
    charge += expected;
  }
  cand.score = cand.explained - kMissingCharge * charge;
  cand.topFrequency = cand.fit.predict(top);
  return cand;
}

// Partial 1 as the string sounds it (measured when clear, else the fit's)
// and the key it belongs to; false when that lies off the keyboard.
bool settleKey(Candidate& cand, const std::vector<Peak>& peaks, double a4) {
  const auto first = std::find_if(cand.matches.begin(), cand.matches.end(),
                                  [](const Match& m) { return m.number == 1; });
  const bool measured = first != cand.matches.end() && peaks[first->peak].snrDb >= kMeasuredPartialDb;
  cand.partial1 = measured ? peaks[first->peak].frequency : cand.fit.predict(1);
  const long key = std::lround(12.0 * std::log2(cand.partial1 / a4)) + kReadingA4Key;
  cand.key = key >= 0 && key < kReadingKeys ? static_cast<int>(key) : -1;
  return cand.key >= 0;
}

StringReading readRecord(Scratch& s, double rate, const ReadingOptions& options) {
  StringReading reading;
  reading.a4 = options.a4;
  const size_t n = s.length;
  reading.samplesRead = n;
  if (RealFFTPower(s.windowed.data(), static_cast<int>(n), s.power.data()) != 0) {
    reading.error = "the transform refused a record of " + std::to_string(n) + " samples";
    return reading;
  }
  noiseFloor(s);
  const std::vector<Peak> peaks = findPeaks(s, rate);
  if (peaks.empty()) return reading;
  const double binHz = rate / static_cast<double>(n);

  std::vector<int> order(peaks.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return peaks[a].weight > peaks[b].weight; });
  if (order.size() > static_cast<size_t>(kSeedPeaks)) order.resize(kSeedPeaks);

  Candidate best;
  // (peak, partial number) pairs some candidate already took: seeding there
  // again would follow the same string.
  std::vector<std::pair<int, int>> seen;
  for (const int seed : order) {
    for (int n0 = 1; n0 <= kSeedNumbers; n0++) {
      if (std::find(seen.begin(), seen.end(), std::make_pair(seed, n0)) != seen.end()) continue;
      Candidate cand = follow(peaks, seed, n0, rate, options.maxPartials, binHz);
      for (const Match& m : cand.matches) seen.emplace_back(m.peak, m.number);
      if (!cand.fit.valid || !(cand.score > best.score)) continue;
      if (!settleKey(cand, peaks, options.a4)) continue;
      best = std::move(cand);
    }
  }
  if (best.key < 0) return reading;
  // The chosen string without the partials that do not fit it.
  best.fit = robustFit(best.matches, peaks);
  if (!best.fit.valid || !(best.fit.x1 > 0.0) || !settleKey(best, peaks, options.a4)) return reading;

  double band = 0.0;
  for (const Peak& p : peaks) {
    if (p.frequency <= best.topFrequency * 1.02) band += p.power;
  }
  // A string below the treble always sounds several partials; one or two
  // lone peaks there are more likely noise that happened to line up.
  const size_t needed = best.partial1 >= kFewPartialsAbove ? 1 : kLeastPartials;
  if (best.clearest < kClearPartialDb || best.energy < kMinExplained * band || best.matches.size() < needed) {
    return reading;
  }

  reading.found = true;
  reading.keyNumber = best.key;
  reading.key = readingKeyName(best.key);
  reading.f0 = best.fit.f0();
  reading.B = best.fit.B();
  reading.partial1 = best.partial1;
  reading.cents = kCentsPerLn * std::log(best.partial1 / keyFrequency(best.key, options.a4));
  const auto first = std::find_if(best.matches.begin(), best.matches.end(),
                                  [](const Match& m) { return m.number == 1; });
  reading.partial1Measured = first != best.matches.end() && peaks[first->peak].snrDb >= kMeasuredPartialDb;
  const double sigma1 = reading.partial1Measured ? peaks[first->peak].sigma : best.fit.predictSigma(1);
  reading.centsUncertainty = kCentsPerLn * sigma1 / best.partial1;
  if (best.fit.fromPrior) {
    reading.BUncertainty = best.fit.priorSigmaB;
  } else {
    const double x1 = best.fit.x1, x2 = best.fit.x2;
    const double d1 = -x2 / (x1 * x1), d2 = 1.0 / x1;
    const double var = d1 * d1 * best.fit.c11 + 2.0 * d1 * d2 * best.fit.c12 + d2 * d2 * best.fit.c22;
    reading.BUncertainty = std::sqrt(std::max(var, 0.0));
  }
  for (const Match& m : best.matches) {
    const Peak& p = peaks[m.peak];
    reading.partials.push_back(
        {m.number, p.frequency, p.amplitudeDb, p.snrDb, kCentsPerLn * p.sigma / p.frequency, m.used});
  }
  return reading;
}

// Checks what the reading cannot work with; empty when all is well.
std::string inputProblem(size_t count, double rate, const ReadingOptions& options) {
  if (count < kReadingShortestRecord || count > kReadingLongestRecord) {
    return "a record of " + std::to_string(count) + " samples cannot be read: it needs " +
           std::to_string(kReadingShortestRecord) + " to " + std::to_string(kReadingLongestRecord);
  }
  if (!(rate >= 8000.0 && rate <= 384000.0)) {
    return "sample rate " + std::to_string(rate) + " Hz is outside 8000..384000 Hz";
  }
  if (!(options.a4 >= kReadingA4Lowest && options.a4 <= kReadingA4Highest)) {
    return "A4 = " + std::to_string(options.a4) + " Hz is outside 400..480 Hz";
  }
  if (options.maxPartials < 1 || options.maxPartials > kReadingMaxPartials) {
    return "up to " + std::to_string(options.maxPartials) + " partials: the reading follows 1 to 32";
  }
  return {};
}

}  // namespace

std::string readingKeyName(int keyNumber) {
  static constexpr const char* kNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  if (keyNumber < 0 || keyNumber >= kReadingKeys) return {};
  // Octave numbers change at C: key 3 is C1.
  const int octave = (keyNumber + 9) / 12;
  return std::string(kNames[keyNumber % 12]) + std::to_string(octave);
}

double readingKeyFrequency(int keyNumber, double a4) { return keyFrequency(keyNumber, a4); }

namespace {

// The part of the record the note sounds in: the shortest prefix of the
// record (halving down to kReadingShortestRecord) that holds
// kSoundingEnergy of its energy. A long-sounding note keeps the whole record
// and its full resolution; a short one in the top octave, gone in a tenth of
// a second, would otherwise fall where the window is near zero and leave no
// peak above the floor.
constexpr double kSoundingEnergy = 0.9;

// Energy of samples[first, last): whole-number arithmetic for 16-bit
// samples (exact, and the compiler keeps it in vector registers), four
// running sums for floating point so the additions need not wait on each
// other.
double energyOf(std::span<const int16_t> samples, size_t first, size_t last) {
  int64_t sum = 0;
  for (size_t t = first; t < last; t++) sum += static_cast<int32_t>(samples[t]) * samples[t];
  return static_cast<double>(sum);
}

double energyOf(std::span<const double> samples, size_t first, size_t last) {
  double e[4] = {0.0, 0.0, 0.0, 0.0};
  size_t t = first;
  for (; t + 4 <= last; t += 4) {
    for (int j = 0; j < 4; j++) e[j] += samples[t + j] * samples[t + j];
  }
  for (; t < last; t++) e[0] += samples[t] * samples[t];
  return (e[0] + e[1]) + (e[2] + e[3]);
}

template <typename T>
size_t soundingLength(std::span<const T> samples) {
  const size_t n = samples.size();
  constexpr size_t kParts = 64;
  std::array<double, kParts> partEnergy{};
  for (size_t part = 0; part < kParts; part++) {
    partEnergy[part] = energyOf(samples, part * n / kParts, (part + 1) * n / kParts);
  }
  double total = 0.0;
  for (double e : partEnergy) total += e;
  size_t length = n;
  if (!(total > 0.0)) return length;
  for (size_t parts = kParts / 2; parts >= 1; parts /= 2) {
    const size_t candidate = n * parts / kParts;
    if (candidate < kReadingShortestRecord) break;
    double prefix = 0.0;
    for (size_t i = 0; i < parts; i++) prefix += partEnergy[i];
    if (prefix < kSoundingEnergy * total) break;
    length = candidate;
  }
  return length;
}

// Reads the sounding part of the record; when no string is found there, a
// note that died early may still stand clear in a shorter prefix, where the
// window does not fade it out: each half down to kReadingShortestRecord is
// tried in turn while it is at least kDyingLoudness times as loud as the
// whole record. Steady sound (noise above all) is never read over a prefix,
// whose coarser floor would let more noise peaks pass.
constexpr double kDyingLoudness = 2.0;

template <typename T>
StringReading readPrefixes(std::span<const T> samples, double scale, double rate, const ReadingOptions& options) {
  StringReading reading;
  const size_t first = soundingLength(samples);
  double total = -1.0;  // the record's energy, once a prefix needs it
  for (size_t n = first; n >= kReadingShortestRecord; n /= 2) {
    if (n < first) {
      if (total < 0.0) total = energyOf(samples, 0, samples.size());
      const double share = energyOf(samples, 0, n) / total;
      if (!(share >= kDyingLoudness * static_cast<double>(n) / static_cast<double>(samples.size()))) break;
    }
    Scratch& s = scratchFor(n);
    for (size_t t = 0; t < n; t++) s.windowed[t] = static_cast<double>(samples[t]) * scale * s.window[t];
    reading = readRecord(s, rate, options);
    if (reading.found || !reading.error.empty()) break;
  }
  return reading;
}

}  // namespace

StringReading readString(std::span<const int16_t> samples, double sampleRate, const ReadingOptions& options) {
  StringReading reading;
  reading.a4 = options.a4;
  reading.error = inputProblem(samples.size(), sampleRate, options);
  if (!reading.error.empty()) return reading;
  return readPrefixes(samples, 1.0 / 32768.0, sampleRate, options);
}

StringReading readString(std::span<const double> samples, double sampleRate, const ReadingOptions& options) {
  StringReading reading;
  reading.a4 = options.a4;
  reading.error = inputProblem(samples.size(), sampleRate, options);
  if (!reading.error.empty()) return reading;
  for (const double v : samples) {
    if (!std::isfinite(v)) {
      reading.error = "the record holds a sample that is not a finite number";
      return reading;
    }
  }
  return readPrefixes(samples, 1.0, sampleRate, options);
}
