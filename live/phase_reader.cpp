// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/phase_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace tune {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Raw estimates averaged into one reading: three hops, about 70 ms.
constexpr size_t kAveraged = 3;
// Windows hold at least this many periods of the partial spacing, so the
// neighbouring partials lie eight bins away, where the Hann window's leakage
// is far below what moves a reading by a hundredth of a cent.
constexpr double kSpacingPeriods = 8.0;
// Hann windows kept per reader: a few keys' lengths, each up to 128 KB.
constexpr size_t kKeptWindows = 4;

double wrapPhase(double x) { return x - kTwoPi * std::round(x / kTwoPi); }

}  // namespace

double centsBetween(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

PhaseReader::PhaseReader(double sampleRate)
    : rate_(sampleRate), ring_(kMaxWindow + kHop, 0.0), frame_(2 * kMaxWindow, 0.0) {
  recent_.reserve(kAveraged + 1);
  setTarget(Target{});
}

void PhaseReader::setTarget(const Target& target) {
  target_ = target;
  const double spacing = std::max(target.spacingHz, 1.0);
  window_ = std::clamp(static_cast<int>(std::ceil(kSpacingPeriods * rate_ / spacing)), kMinWindow,
                       kMaxWindow);
  auto kept = std::find_if(hanns_.begin(), hanns_.end(),
                           [this](const std::vector<double>& h) { return static_cast<int>(h.size()) == window_; });
  if (kept == hanns_.end()) {
    if (hanns_.size() >= kKeptWindows) hanns_.pop_back();
    std::vector<double> hann(window_);
    for (int m = 0; m < window_; ++m) hann[m] = 0.5 - 0.5 * std::cos(kTwoPi * (m + 0.5) / window_);
    hanns_.insert(hanns_.begin(), std::move(hann));
  } else {
    std::rotate(hanns_.begin(), kept, kept + 1);
  }

  // The coarse grid: half-bin steps over the search range.
  const double listened = target_.listenedHz;
  gridPoints_ = 0;
  gridPhasors_.clear();
  if (listened > 0.0 && listened < 0.5 * rate_) {
    const double bin = rate_ / window_;
    const double lo = listened * std::exp2(-kSearchCents / 1200.0);
    const double hi = std::min(listened * std::exp2(kSearchCents / 1200.0), 0.5 * rate_ - bin);
    gridLow_ = lo;
    gridStep_ = 0.5 * bin;
    gridPoints_ = std::max(3, static_cast<int>(std::ceil((hi - lo) / gridStep_)) + 1);
    std::vector<double> grid(gridPoints_);
    for (int p = 0; p < gridPoints_; ++p) grid[p] = lo + p * gridStep_;
    for (int first = 0; first < gridPoints_; first += kLanes) {
      gridPhasors_.emplace_back();
      phasorsAt(grid.data() + first, std::min(kLanes, gridPoints_ - first), &gridPhasors_.back(), true);
    }
  }
  gridRe_.assign(gridPoints_, 0.0);
  gridIm_.assign(gridPoints_, 0.0);
  gridMags_.assign(gridPoints_, 0.0);
  recent_.clear();
  phasorHz_ = 0.0;
}

void PhaseReader::reset() {
  std::fill(ring_.begin(), ring_.end(), 0.0);
  head_ = 0;
  total_ = 0;
  sinceReading_ = 0;
  hopEnergy_ = 0.0;
  recent_.clear();
  phasorHz_ = 0.0;
}

void PhaseReader::push(const int16_t* samples, size_t n, std::vector<Reading>* out) {
  for (size_t t = 0; t < n; ++t) append(samples[t] / 32768.0, out);
}

void PhaseReader::push(const double* samples, size_t n, std::vector<Reading>* out) {
  // In runs up to the end of the ring or of the hop: the same additions in
  // the same order as one sample at a time.
  for (size_t t = 0; t < n;) {
    const size_t run = std::min({n - t, ring_.size() - head_, static_cast<size_t>(kHop - sinceReading_)});
    std::copy(samples + t, samples + t + run, ring_.begin() + static_cast<std::ptrdiff_t>(head_));
    for (size_t k = 0; k < run; ++k) hopEnergy_ += samples[t + k] * samples[t + k];
    head_ += run;
    if (head_ == ring_.size()) head_ = 0;
    total_ += run;
    sinceReading_ += static_cast<int>(run);
    t += run;
    if (sinceReading_ == kHop) read(out);
  }
}

void PhaseReader::append(double sample, std::vector<Reading>* out) {
  ring_[head_] = sample;
  if (++head_ == ring_.size()) head_ = 0;
  ++total_;
  hopEnergy_ += sample * sample;
  if (++sinceReading_ == kHop) read(out);
}

void PhaseReader::read(std::vector<Reading>* out) {
  Reading r = readNow();
  r.levelDb = 10.0 * std::log10(std::max(hopEnergy_ / kHop, 1e-20));
  sinceReading_ = 0;
  hopEnergy_ = 0.0;
  if (out) out->push_back(r);
}

void PhaseReader::windowed(int back, double* out) const {
  const size_t cap = ring_.size();
  const double* hann = hanns_.front().data();
  // Oldest sample of the window first: up to the ring's end, then from its
  // start.
  const size_t first = (head_ + cap - static_cast<size_t>(back) - static_cast<size_t>(window_)) % cap;
  const int before = static_cast<int>(std::min(cap - first, static_cast<size_t>(window_)));
  const double* ring = ring_.data();
  for (int m = 0; m < before; ++m) out[m] = ring[first + m] * hann[m];
  for (int m = before; m < window_; ++m) out[m] = ring[m - before] * hann[m];
}

void PhaseReader::phasorsAt(const double* hz, int count, Phasors* out, bool tabled) const {
  out->lanes = count;
  const int stretches = (window_ + kRestart - 1) / kRestart;
  out->startRe.resize(static_cast<size_t>(stretches) * kLanes);
  out->startIm.resize(static_cast<size_t>(stretches) * kLanes);
  for (int l = 0; l < kLanes; ++l) {
    const double w = l < count ? -kTwoPi * hz[l] / rate_ : 0.0;
    out->stepRe[l] = std::cos(w);
    out->stepIm[l] = std::sin(w);
    for (int s = 0; s < stretches; ++s) {
      out->startRe[s * kLanes + l] = std::cos(w * (s * kRestart));
      out->startIm[s * kLanes + l] = std::sin(w * (s * kRestart));
    }
  }
  out->tableRe.clear();
  out->tableIm.clear();
  if (!tabled) return;
  // The steps exactly as a pass takes them.
  out->tableRe.resize(static_cast<size_t>(window_) * kLanes);
  out->tableIm.resize(static_cast<size_t>(window_) * kLanes);
  for (int l = 0; l < kLanes; ++l) {
    const double stepRe = out->stepRe[l];
    const double stepIm = out->stepIm[l];
    for (int start = 0, s = 0; start < window_; start += kRestart, ++s) {
      double pRe = out->startRe[s * kLanes + l];
      double pIm = out->startIm[s * kLanes + l];
      for (int m = start; m < std::min(window_, start + kRestart); ++m) {
        out->tableRe[m * kLanes + l] = pRe;
        out->tableIm[m * kLanes + l] = pIm;
        const double nRe = pRe * stepRe - pIm * stepIm;
        pIm = pRe * stepIm + pIm * stepRe;
        pRe = nRe;
      }
    }
  }
}

namespace {

// Four lanes of doubles. Each operation works on each lane alone, as the
// same operation on one double would (no reassociation, no contraction), so
// a lane's result is the very one a loop over doubles gives, whatever the
// lanes beside it or the instructions used.
using Four = double __attribute__((vector_size(32)));

// One pass over the window for 4 * Groups phasors, their multiplications
// overlapping instead of waiting on each other; with `Last`, the last lane
// reads `last` instead of `frame`.
template <int Groups, bool Last>
[[gnu::always_inline]] inline void transformFours(const double* frame, const double* last, int window, int restart, const double* stepRe,
                           const double* stepIm, const double* startRe, const double* startIm, int stride,
                           double* re, double* im) {
  Four sRe[Groups], sIm[Groups], pRe[Groups], pIm[Groups], sumRe[Groups] = {}, sumIm[Groups] = {};
  for (int g = 0; g < Groups; ++g) {
    std::memcpy(&sRe[g], stepRe + 4 * g, sizeof(Four));
    std::memcpy(&sIm[g], stepIm + 4 * g, sizeof(Four));
  }
  for (int start = 0, s = 0; start < window; start += restart, ++s) {
    const int end = std::min(window, start + restart);
    for (int g = 0; g < Groups; ++g) {
      std::memcpy(&pRe[g], startRe + s * stride + 4 * g, sizeof(Four));
      std::memcpy(&pIm[g], startIm + s * stride + 4 * g, sizeof(Four));
    }
    for (int m = start; m < end; ++m) {
      for (int g = 0; g < Groups; ++g) {
        Four v = Four{} + frame[m];
        if (Last && g == Groups - 1) v[3] = last[m];
        sumRe[g] += v * pRe[g];
        sumIm[g] += v * pIm[g];
        const Four nRe = pRe[g] * sRe[g] - pIm[g] * sIm[g];
        pIm[g] = pRe[g] * sIm[g] + pIm[g] * sRe[g];
        pRe[g] = nRe;
      }
    }
  }
  for (int g = 0; g < Groups; ++g) {
    for (int l = 0; l < 4; ++l) {
      re[4 * g + l] = sumRe[g][l];
      im[4 * g + l] = sumIm[g][l];
    }
  }
}

// The same with every sample's phasor from a table: the multiplications and
// additions of the pass above, in the same order.
template <int Groups>
[[gnu::always_inline]] inline void transformTabled(const double* frame, int window, const double* tableRe,
                                                   const double* tableIm, int stride, double* re, double* im) {
  Four sumRe[Groups] = {}, sumIm[Groups] = {};
  for (int m = 0; m < window; ++m) {
    const Four v = Four{} + frame[m];
    for (int g = 0; g < Groups; ++g) {
      Four pRe, pIm;
      std::memcpy(&pRe, tableRe + m * stride + 4 * g, sizeof(Four));
      std::memcpy(&pIm, tableIm + m * stride + 4 * g, sizeof(Four));
      sumRe[g] += v * pRe;
      sumIm[g] += v * pIm;
    }
  }
  for (int g = 0; g < Groups; ++g) {
    for (int l = 0; l < 4; ++l) {
      re[4 * g + l] = sumRe[g][l];
      im[4 * g + l] = sumIm[g][l];
    }
  }
}

// Each pass is compiled for any x86-64 and again for AVX's wider registers,
// and which runs is chosen once from the processor (the same results
// either way). Chosen here rather than by the loader (target_clones, an
// ifunc), which ThreadSanitizer cannot start under.
struct Passes {
  void (*four)(const double*, const double*, int, int, const double*, const double*, const double*, const double*,
               int, double*, double*);
  void (*eight)(const double*, const double*, int, int, const double*, const double*, const double*, const double*,
                int, double*, double*);
  void (*tabledFour)(const double*, int, const double*, const double*, int, double*, double*);
  void (*tabledEight)(const double*, int, const double*, const double*, int, double*, double*);
};

template <int Groups>
void passPlain(const double* frame, const double* last, int window, int restart, const double* stepRe,
               const double* stepIm, const double* startRe, const double* startIm, int stride, double* re,
               double* im) {
  if (last != nullptr) {
    transformFours<Groups, true>(frame, last, window, restart, stepRe, stepIm, startRe, startIm, stride, re, im);
  } else {
    transformFours<Groups, false>(frame, nullptr, window, restart, stepRe, stepIm, startRe, startIm, stride, re, im);
  }
}

template <int Groups>
void tabledPassPlain(const double* frame, int window, const double* tableRe, const double* tableIm, int stride,
                     double* re, double* im) {
  transformTabled<Groups>(frame, window, tableRe, tableIm, stride, re, im);
}

#if defined(__x86_64__)
template <int Groups>
__attribute__((target("avx"))) void passAvx(const double* frame, const double* last, int window, int restart,
                                            const double* stepRe, const double* stepIm, const double* startRe,
                                            const double* startIm, int stride, double* re, double* im) {
  if (last != nullptr) {
    transformFours<Groups, true>(frame, last, window, restart, stepRe, stepIm, startRe, startIm, stride, re, im);
  } else {
    transformFours<Groups, false>(frame, nullptr, window, restart, stepRe, stepIm, startRe, startIm, stride, re, im);
  }
}

template <int Groups>
__attribute__((target("avx"))) void tabledPassAvx(const double* frame, int window, const double* tableRe,
                                                  const double* tableIm, int stride, double* re, double* im) {
  transformTabled<Groups>(frame, window, tableRe, tableIm, stride, re, im);
}
#endif

const Passes& passes() {
  static const Passes chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx")) return Passes{passAvx<1>, passAvx<2>, tabledPassAvx<1>, tabledPassAvx<2>};
#endif
    return Passes{passPlain<1>, passPlain<2>, tabledPassPlain<1>, tabledPassPlain<2>};
  }();
  return chosen;
}

}  // namespace

void PhaseReader::transform(const double* frame, const Phasors& p, double* re, double* im,
                            const double* last) const {
  // As few lanes as hold the frequencies: a lane left empty costs as much
  // as a used one.
  double r[kLanes];
  double i[kLanes];
  const Passes& run = passes();
  if (!p.tableRe.empty() && last == nullptr) {
    (p.lanes <= 4 ? run.tabledFour : run.tabledEight)(frame, window_, p.tableRe.data(), p.tableIm.data(), kLanes, r, i);
  } else {
    (p.lanes <= 4 && last == nullptr ? run.four : run.eight)(frame, last, window_, kRestart, p.stepRe.data(),
                                                            p.stepIm.data(), p.startRe.data(), p.startIm.data(),
                                                            kLanes, r, i);
  }
  for (int l = 0; l < p.lanes; ++l) {
    re[l] = r[l];
    im[l] = i[l];
  }
}

Reading PhaseReader::readNow() {
  Reading r;
  r.time = static_cast<double>(total_) / rate_;
  if (total_ < static_cast<uint64_t>(window_ + kHop)) {
    recent_.clear();
    return r;
  }
  const double target = target_.listenedHz;
  if (!(target > 0.0) || target >= 0.5 * rate_) return r;

  // Coarse: the largest magnitude on a grid of half-bin steps over the
  // search range, interpolated on log magnitude.
  const double bin = rate_ / window_;
  const double step = gridStep_;
  const int points = gridPoints_;
  double bestMag = -1.0;
  int best = 0;
  double* newest = frame_.data();
  double* older = frame_.data() + kMaxWindow;
  windowed(0, newest);
  for (size_t g = 0; g < gridPhasors_.size(); ++g) {
    transform(newest, gridPhasors_[g], &gridRe_[g * kLanes], &gridIm_[g * kLanes]);
  }
  double* mags = gridMags_.data();
  for (int p = 0; p < points; ++p) {
    mags[p] = std::hypot(gridRe_[p], gridIm_[p]);
    if (mags[p] > bestMag) {
      bestMag = mags[p];
      best = p;
    }
  }
  // A maximum on the edge of the range is the skirt of something outside
  // it (another key's partial), not the listened partial.
  if (best == 0 || best == points - 1) {
    recent_.clear();
    return r;
  }
  double coarse = gridLow_ + best * step;
  if (mags[best - 1] > 0.0 && mags[best + 1] > 0.0) {
    const double a = std::log(mags[best - 1]);
    const double b = std::log(mags[best]);
    const double c = std::log(mags[best + 1]);
    const double den = a - 2.0 * b + c;
    if (den < 0.0) coarse += step * 0.5 * (a - c) / den;
  }

  // Clear of the noise: against the mean power midway between partials,
  // in one pass with the peak itself.
  const double windowGain = 0.5 * window_;  // sum of the Hann window
  const double spacing = std::max(target_.spacingHz, 4.0 * bin);
  // The older window's transform at `coarse` (for the fine reading below)
  // rides along as the last lane.
  double probe[kLanes] = {coarse};
  int probes = 1;
  for (const double offset : {0.35, 0.5, 0.65}) {
    for (const double sign : {-1.0, 1.0}) {
      const double f = coarse + sign * offset * spacing;
      if (f > 0.0 && f < 0.5 * rate_) probe[probes++] = f;
    }
  }
  probe[kLanes - 1] = coarse;
  double probeRe[kLanes];
  double probeIm[kLanes];
  windowed(kHop, older);
  phasorsAt(probe, kLanes, &scratch_);
  transform(newest, scratch_, probeRe, probeIm, older);
  const double re = probeRe[0];
  const double im = probeIm[0];
  const double peak = std::hypot(re, im);
  double noisePower = 0.0;
  for (int p = 1; p < probes; ++p) noisePower += probeRe[p] * probeRe[p] + probeIm[p] * probeIm[p];
  const double noise = probes > 1 ? std::sqrt(noisePower / (probes - 1)) : 0.0;
  r.snrDb = 20.0 * std::log10(std::max(peak, 1e-30) / std::max(noise, 1e-30));
  const double amplitude = 2.0 * peak / windowGain;
  if (amplitude < kMinAmplitude || r.snrDb < kMinSnrDb) {
    recent_.clear();
    r.snrDb = std::min(r.snrDb, 300.0);
    return r;
  }

  // Fine: the phase advance at `coarse` over one hop.
  const double reOld = probeRe[kLanes - 1];
  const double imOld = probeIm[kLanes - 1];
  const double advance = std::atan2(im * reOld - re * imOld, re * reOld + im * imOld);
  // Each window's phasor starts at its own first sample, so a partial at f
  // advances by 2 pi f hop / rate from the older window to the newer one;
  // the part beyond what `coarse` predicts is the fine offset (unambiguous
  // within rate / (2 hop), 21.5 Hz, far wider than the coarse error).
  const double expected = kTwoPi * coarse * kHop / rate_;
  const double offsetHz = wrapPhase(advance - expected) * rate_ / (kTwoPi * kHop);
  const double raw = coarse + offsetHz;

  if (recent_.size() == kAveraged) recent_.erase(recent_.begin());
  recent_.push_back(raw);
  r.frequency = std::accumulate(recent_.begin(), recent_.end(), 0.0) / recent_.size();
  r.cents = centsBetween(r.frequency, target);
  r.valid = true;
  // The window's phasor starts at its own first sample: turned back to a
  // phase counted from one fixed sample, so a tone at phasorHz stands still.
  const uint64_t windowStart = total_ - static_cast<uint64_t>(window_);
  if (phasorHz_ <= 0.0) {
    // One frequency for the whole series: its every sample's phasor tabled
    // once, as the coarse grid's are.
    phasorHz_ = r.frequency;
    phasorFrom_ = windowStart;
    phasorsAt(&phasorHz_, 1, &phasor_, true);
  }
  double phasorRe = 0.0;
  double phasorIm = 0.0;
  transform(newest, phasor_, &phasorRe, &phasorIm);
  const double turn = -kTwoPi * phasorHz_ * static_cast<double>(windowStart - phasorFrom_) / rate_;
  r.phasorRe = phasorRe * std::cos(turn) - phasorIm * std::sin(turn);
  r.phasorIm = phasorRe * std::sin(turn) + phasorIm * std::cos(turn);
  r.phasorHz = phasorHz_;
  return r;
}

}  // namespace tune
