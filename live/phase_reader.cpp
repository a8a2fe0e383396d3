#include "live/phase_reader.h"

#include <algorithm>
#include <cmath>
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

double wrapPhase(double x) { return x - kTwoPi * std::round(x / kTwoPi); }

}  // namespace

double centsBetween(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

PhaseReader::PhaseReader(double sampleRate)
    : rate_(sampleRate), ring_(kMaxWindow + kHop, 0.0), frame_(2 * kMaxWindow, 0.0) {
  setTarget(Target{});
}

void PhaseReader::setTarget(const Target& target) {
  target_ = target;
  const double spacing = std::max(target.spacingHz, 1.0);
  window_ = std::clamp(static_cast<int>(std::ceil(kSpacingPeriods * rate_ / spacing)), kMinWindow,
                       kMaxWindow);
  hann_.resize(window_);
  for (int m = 0; m < window_; ++m) {
    hann_[m] = 0.5 - 0.5 * std::cos(kTwoPi * (m + 0.5) / window_);
  }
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
  for (size_t t = 0; t < n; ++t) append(samples[t], out);
}

void PhaseReader::append(double sample, std::vector<Reading>* out) {
  ring_[head_] = sample;
  head_ = (head_ + 1) % ring_.size();
  ++total_;
  hopEnergy_ += sample * sample;
  if (++sinceReading_ < kHop) return;
  Reading r = readNow();
  r.levelDb = 10.0 * std::log10(std::max(hopEnergy_ / kHop, 1e-20));
  sinceReading_ = 0;
  hopEnergy_ = 0.0;
  if (out) out->push_back(r);
}

void PhaseReader::windowed(int back, double* out) const {
  const size_t cap = ring_.size();
  // Oldest sample of the window first.
  size_t idx = (head_ + cap - static_cast<size_t>(back) - static_cast<size_t>(window_)) % cap;
  for (int m = 0; m < window_; ++m) {
    out[m] = ring_[idx] * hann_[m];
    if (++idx == cap) idx = 0;
  }
}

void PhaseReader::transformAt(const double* frame, const double* hz, int count, double* re,
                              double* im) const {
  // Up to eight frequencies share one pass over the window: their phasors
  // turn independently, so the multiplications overlap instead of waiting
  // on each other. Each phasor is set afresh from the closed form every 512
  // samples, so rounding never builds up.
  constexpr int kLanes = 8;
  for (int first = 0; first < count; first += kLanes) {
    const int lanes = std::min(kLanes, count - first);
    double w[kLanes] = {};
    double stepRe[kLanes];
    double stepIm[kLanes];
    double pRe[kLanes];
    double pIm[kLanes];
    double sumRe[kLanes] = {};
    double sumIm[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
      w[l] = l < lanes ? -kTwoPi * hz[first + l] / rate_ : 0.0;
      stepRe[l] = std::cos(w[l]);
      stepIm[l] = std::sin(w[l]);
    }
    for (int start = 0; start < window_; start += 512) {
      const int end = std::min(window_, start + 512);
      for (int l = 0; l < kLanes; ++l) {
        pRe[l] = std::cos(w[l] * start);
        pIm[l] = std::sin(w[l] * start);
      }
      for (int m = start; m < end; ++m) {
        const double v = frame[m];
        for (int l = 0; l < kLanes; ++l) {
          sumRe[l] += v * pRe[l];
          sumIm[l] += v * pIm[l];
          const double nRe = pRe[l] * stepRe[l] - pIm[l] * stepIm[l];
          pIm[l] = pRe[l] * stepIm[l] + pIm[l] * stepRe[l];
          pRe[l] = nRe;
        }
      }
    }
    for (int l = 0; l < lanes; ++l) {
      re[first + l] = sumRe[l];
      im[first + l] = sumIm[l];
    }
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
  const double lo = target * std::exp2(-kSearchCents / 1200.0);
  const double hi = std::min(target * std::exp2(kSearchCents / 1200.0), 0.5 * rate_ - bin);
  const double step = 0.5 * bin;
  const int points = std::max(3, static_cast<int>(std::ceil((hi - lo) / step)) + 1);
  double bestMag = -1.0;
  int best = 0;
  double* newest = frame_.data();
  double* older = frame_.data() + kMaxWindow;
  windowed(0, newest);
  std::vector<double> grid(points);
  std::vector<double> gridRe(points);
  std::vector<double> gridIm(points);
  std::vector<double> mags(points);
  for (int p = 0; p < points; ++p) grid[p] = lo + p * step;
  transformAt(newest, grid.data(), points, gridRe.data(), gridIm.data());
  for (int p = 0; p < points; ++p) {
    mags[p] = std::hypot(gridRe[p], gridIm[p]);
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
  double coarse = lo + best * step;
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
  // The phasor's frequency rides along in the same pass (its eighth lane).
  double probe[8] = {coarse};
  int probes = 1;
  for (const double offset : {0.35, 0.5, 0.65}) {
    for (const double sign : {-1.0, 1.0}) {
      const double f = coarse + sign * offset * spacing;
      if (f > 0.0 && f < 0.5 * rate_) probe[probes++] = f;
    }
  }
  probe[probes] = phasorHz_ > 0.0 ? phasorHz_ : coarse;
  double probeRe[8];
  double probeIm[8];
  transformAt(newest, probe, probes + 1, probeRe, probeIm);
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
  double reOld = 0.0;
  double imOld = 0.0;
  windowed(kHop, older);
  transformAt(older, &coarse, 1, &reOld, &imOld);
  const double advance = std::atan2(im * reOld - re * imOld, re * reOld + im * imOld);
  // Each window's phasor starts at its own first sample, so a partial at f
  // advances by 2 pi f hop / rate from the older window to the newer one;
  // the part beyond what `coarse` predicts is the fine offset (unambiguous
  // within rate / (2 hop), 21.5 Hz, far wider than the coarse error).
  const double expected = kTwoPi * coarse * kHop / rate_;
  const double offsetHz = wrapPhase(advance - expected) * rate_ / (kTwoPi * kHop);
  const double raw = coarse + offsetHz;

  recent_.push_back(raw);
  if (recent_.size() > kAveraged) recent_.erase(recent_.begin());
  r.frequency = std::accumulate(recent_.begin(), recent_.end(), 0.0) / recent_.size();
  r.cents = centsBetween(r.frequency, target);
  r.valid = true;
  // The window's phasor starts at its own first sample: turned back to a
  // phase counted from one fixed sample, so a tone at phasorHz stands still.
  const uint64_t windowStart = total_ - static_cast<uint64_t>(window_);
  if (phasorHz_ <= 0.0) {
    phasorHz_ = r.frequency;
    phasorFrom_ = windowStart;
    transformAt(newest, &phasorHz_, 1, &probeRe[probes], &probeIm[probes]);
  }
  const double turn = -kTwoPi * phasorHz_ * static_cast<double>(windowStart - phasorFrom_) / rate_;
  r.phasorRe = probeRe[probes] * std::cos(turn) - probeIm[probes] * std::sin(turn);
  r.phasorIm = probeRe[probes] * std::sin(turn) + probeIm[probes] * std::cos(turn);
  r.phasorHz = phasorHz_;
  return r;
}

}  // namespace tune
