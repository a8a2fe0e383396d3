// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading's peaks: window, transform's power, noise floor, and
// each peak's frequency from the window's own lobe shape.
#include "reading/peaks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>

namespace string_reading {

namespace {

// Blackman-Harris, 4 terms: highest side lobe -92 dB.
constexpr std::array<double, 4> kWindowTerms = {0.35875, 0.48829, 0.14128, 0.01168};

constexpr double kPeakFloorDb = 10.0;        // a peak stands at least this far above the noise
constexpr double kPeakRangeDb = 70.0;        // and within this far of the strongest peak
constexpr double kSideLobeDb = 75.0;         // a peak this far below a close neighbour may be its side lobe
constexpr int kSideLobeBins = 12;
constexpr int kFloorBlock = 128;             // bins per noise-floor estimate
constexpr int kFloorStride = 2;              // of which every kFloorStride-th is taken
// The floor is a low quantile of each block, not its median: where a bass
// string's partials lie a few bins apart their lobes fill most of a block,
// and a median would sit on them (13-17 dB high below 700 Hz at A0 in a
// 16384-sample record), hiding the string's weaker partials. The lowest
// fifth lies between the lobes; noise alone gives the same mean from it.
constexpr double kFloorQuantile = 0.2;
constexpr double kWeightRangeDb = 50.0;      // peaks further below the strongest carry no weight

// One standard deviation of a peak's position, in bins, from noise: the
// interpolation's spread is kPeakSpread / sqrt(peak power / mean noise power
// per bin), set by simulation of this window, interpolator and noise floor
// (strings in noise from 30 to 0 dB: about 70 % of errors within one
// uncertainty, 95 % within two); the widening of a decaying partial's lobe
// and low peaks enlarge it (see findPeaks). Added in quadrature, kPeakBias
// covers what the window correction leaves.
constexpr double kPeakSpread = 0.68;
constexpr double kPeakBias = 0.00005;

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

// The peak whose top bin is k: its frequency from the window's own lobe
// shape, its level, its clearance of the floor and its uncertainty.
Peak measurePeak(const Scratch& s, int k, double binHz) {
  const double a = std::log(s.power[k - 1]);
  const double b = std::log(s.power[k]);
  const double c = std::log(s.power[k + 1]);
  const double parabola = std::clamp(0.5 * (a - c) / (a - 2.0 * b + c), -0.5, 0.5);
  double delta = 0.0;
  double loss = 0.0;
  double curve = 0.0;
  lobeTable().correct(parabola, &delta, &loss, &curve);
  const double top = b - 0.25 * (a - c) * parabola + loss;  // ln power at the tone
  const double snr = std::exp(top) / s.floor[k];
  // A partial that decays within the record has a lobe wider than the
  // window's: as if read over a shorter record, its position is that much
  // less certain for the same peak height (the spread grows with the
  // square root of the widening).
  const double widening = std::clamp(std::sqrt(curve / std::min(a - 2.0 * b + c, -1e-12)), 1.0, 4.0);
  const double spread = kPeakSpread / std::sqrt(snr) * std::pow(widening, 0.75) * std::sqrt(1.0 + 8.0 / snr);
  // Full-scale sine: peak |X| = windowSum / 2.
  const double fullScalePower = 0.25 * s.windowSum * s.windowSum;
  Peak peak;
  peak.frequency = (k + delta) * binHz;
  peak.sigma = std::sqrt(spread * spread + kPeakBias * kPeakBias) * binHz;
  peak.amplitudeDb = 10.0 * (top - std::log(fullScalePower)) / std::numbers::ln10;
  peak.snrDb = 10.0 * std::log10(snr);
  peak.power = std::exp(top);
  return peak;
}

}  // namespace

// A window of one length and its sum.
struct Window {
  std::vector<double> values;
  double sum = 0.0;
};

// Windows kept per thread, shared by the slots: the live naming's four
// lengths and a few prefixes of a dying note, up to 8 MB for the longest
// records.
constexpr size_t kKeptWindows = 8;

Scratch& scratchFor(size_t n, int slot) {
  thread_local std::array<Scratch, 2> slots;
  thread_local std::vector<std::unique_ptr<Window>> windows;  // newest first
  Scratch& s = slots.at(static_cast<size_t>(slot));
  // Looked up even when the slot's length is unchanged: the other slot may
  // have pushed this slot's window out of the kept ones since.
  auto kept = std::find_if(windows.begin(), windows.end(), [n](const auto& w) { return w->values.size() == n; });
  if (kept == windows.end()) {
    if (windows.size() >= kKeptWindows) windows.pop_back();
    auto w = std::make_unique<Window>();
    w->values.resize(n);
    for (size_t t = 0; t < n; t++) {
      const double x = 2.0 * std::numbers::pi * static_cast<double>(t) / static_cast<double>(n);
      w->values[t] = kWindowTerms[0] - kWindowTerms[1] * std::cos(x) + kWindowTerms[2] * std::cos(2 * x) -
                     kWindowTerms[3] * std::cos(3 * x);
      w->sum += w->values[t];
    }
    windows.insert(windows.begin(), std::move(w));
  } else {
    std::rotate(windows.begin(), kept, kept + 1);
  }
  s.window = &windows.front()->values;
  s.windowSum = windows.front()->sum;
  if (s.length != n) {
    s.length = n;
    s.windowed.resize(n);
    s.power.resize(n / 2 + 1);
    s.floor.resize(n / 2 + 1);
  }
  return s;
}

void noiseFloor(Scratch& s) {
  const int bins = static_cast<int>(s.power.size());
  const int blocks = (bins + kFloorBlock - 1) / kFloorBlock;
  std::vector<double> means(blocks);  // noise power per bin, per block
  for (int b = 0; b < blocks; b++) {
    const int first = b * kFloorBlock;
    const int last = std::min(bins, first + kFloorBlock);
    s.block.clear();
    for (int k = first; k < last; k += kFloorStride) s.block.push_back(s.power[k]);
    auto low = s.block.begin() + static_cast<long>(kFloorQuantile * static_cast<double>(s.block.size()));
    std::nth_element(s.block.begin(), low, s.block.end());
    // The q-quantile of exponentially distributed noise power is -ln(1 - q)
    // of its mean.
    means[b] = std::max(*low / -std::log1p(-kFloorQuantile), 1e-300);
  }
  // Linear from one block's centre to the next; flat beyond the outer centres.
  const int half = kFloorBlock / 2;
  for (int k = 0; k < std::min(bins, half); k++) s.floor[k] = means[0];
  for (int b = 0; b + 1 < blocks; b++) {
    const int first = b * kFloorBlock + half;
    const int last = std::min(bins, first + kFloorBlock);
    const double step = (means[b + 1] - means[b]) / kFloorBlock;
    for (int k = first; k < last; k++) s.floor[k] = means[b] + step * (k - first);
  }
  for (int k = std::max(0, (blocks - 1) * kFloorBlock + half); k < bins; k++) s.floor[k] = means[blocks - 1];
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
    peaks.push_back(measurePeak(s, k, binHz));
  }
  double loudest = -1e300;
  for (const Peak& p : peaks) loudest = std::max(loudest, p.amplitudeDb);
  for (Peak& p : peaks) {
    p.weight = std::max(0.0, std::min(p.snrDb - kPeakFloorDb, p.amplitudeDb - (loudest - kWeightRangeDb)));
  }
  return peaks;  // in order of frequency
}

std::optional<Peak> peakNear(const Scratch& s, double rate, double hz, double reachHz, double clearDb) {
  const double binHz = rate / static_cast<double>(s.length);
  const int bins = static_cast<int>(s.power.size());
  const int lo = std::max(2, static_cast<int>(std::floor((hz - reachHz) / binHz)));
  const int hi = std::min(bins - 3, static_cast<int>(std::ceil((hz + reachHz) / binHz)));
  int best = -1;
  for (int k = lo; k <= hi; k++) {
    if (best < 0 || s.power[k] > s.power[best]) best = k;
  }
  const double floorRatio = std::pow(10.0, clearDb / 10.0);
  if (best < 0 || best == lo || best == hi || !(s.power[best] > floorRatio * s.floor[best])) return std::nullopt;
  return measurePeak(s, best, binHz);
}

}  // namespace string_reading
