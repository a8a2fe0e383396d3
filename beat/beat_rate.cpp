// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The beat counter's arithmetic: envelope points from the sound, strike and
// note-end detection, and the rate over the window. Plain C++ over the
// platform's FFT; no panel, no measurement state.
#include "beat/beat_rate.h"

#include "platform/fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

constexpr double kPointSamplesAt44100 = 512.0;
constexpr int kBlocksPerPoint = 4;          // envelope point: mean square over 2048 samples
// With a band the envelope is smooth as it comes from the filter: a point
// is one block's mean, twice as often, so a 40 Hz beat is held whole.
constexpr double kBandPointSamplesAt44100 = 256.0;
constexpr double kBandHighestHarmonic = 1.25 * kIntervalMaxRate;
// Butterworth sections of the sixth order: Q = 1 / (2 cos((2k - 1) 15 deg)).
constexpr double kBandQ[] = {0.51763809020504, 0.70710678118655, 1.93185165257814};
constexpr int kPhasorResync = 4096;  // samples between phasors set from the closed form
// A band's partials die fast in the treble, where the beat is fast: its
// window starts no earlier than the level was this much above the last
// quarter second's, so a decayed stretch near the noise does not swamp it.
constexpr double kBandWindowRange = 1e4;  // 40 dB
// Below this mean square (an RMS of 4 in 16-bit units) there is no sound;
// in a band, below the same share of it that the band is of the whole
// spectrum (a room's hiss is spread over all of it).
constexpr double kSilencePower = 16.0;
// A strike: a block this many times louder than every block of the last
// second (of the last 0.1 s once the note has ended). A deep beat never
// rises so fast: the way down into its trough lies within the second.
constexpr double kOnsetRise = 6.0;
constexpr double kOnsetLookbackSeconds = 1.0;
constexpr double kOnsetLookbackEndedSeconds = 0.1;
// The attack, and the points whose span still holds sound from before it,
// stay out of the window.
constexpr double kAttackSkipSeconds = 0.1;
// The note has ended when its last quarter second lies 25 dB below the half
// second before (a damper), or its last 2.5 s all lie 40 dB below its peak
// (decayed to nothing); a band's, 60 dB: a treble pair's partials fall that
// far while the note still sounds.
constexpr double kEndRecentSeconds = 0.25;
constexpr double kEndBeforeSeconds = 0.5;
constexpr double kEndFallRatio = 1.0 / 300.0;
constexpr double kEndPeakRatio = 1e-4;
constexpr double kBandEndPeakRatio = 1e-6;
constexpr double kEndQuietSeconds = 0.5 / kBeatMinRate;
// A falling tail (a damper seen before the note counts as ended) is cut
// from the window's end: points 20 dB below the last 0.75 s.
constexpr double kTailCutRatio = 0.01;
constexpr double kTailLookSeconds = 0.75;
// Floor added to the envelope before the logarithm, as a share of its mean,
// so the trough of a full-depth beat does not pull the decay fit.
constexpr double kLogFloor = 0.01;
// Detrended envelopes quieter than this (RMS relative to the mean power)
// hold no beat worth counting.
constexpr double kMinVariation = 0.005;
constexpr int kCandidates = 2;
// Largest bend of the decay's fit (its parts beyond a straight line, RMS of
// the log envelope) against the beat's own RMS.
constexpr double kMaxBend = 1.5;
constexpr double kBandBendPeriods = 5.0;
constexpr double kHeldBend = 2.0;  // the bound for a rate shown before
constexpr int kGoldenSteps = 10;
// Below this many periods in the window a candidate's energy is fitted
// together with the cubic rather than read off the spectrum.
constexpr double kFittedPeriods = 3.0;
// The envelope's harmonics counted with a rate: up to the fifth, and none
// above 20 Hz, where a bass string's own partials meet (27.5 Hz apart at A0).
constexpr int kHarmonics = 5;
constexpr double kHighestHarmonic = 20.0;
// Rates looked at below each candidate (half, a third), and the share a
// multiple of the winner must reach to replace it.
constexpr int kSubharmonics = 3;
constexpr double kMultipleShare = 0.9;
constexpr double kMultipleTolerance = 0.03;
// True when `a` and `b` are within kMultipleTolerance of a whole ratio
// (1 included) either way.
bool wholeRatio(double a, double b) {
  const double ratio = std::max(a, b) / std::min(a, b);
  const double k = std::round(ratio);
  return std::fabs(ratio - k) < kMultipleTolerance * k;
}

void checkSampleRate(double sampleRate) {
  if (!(sampleRate >= 8000.0 && sampleRate <= 192000.0)) {
    throw std::invalid_argument("beat rate: sample rate " + std::to_string(sampleRate) +
                                " Hz is outside 8000..192000 Hz");
  }
}

}  // namespace

BeatRateEstimator::BeatRateEstimator(double sampleRate, BeatBand band) : sampleRate_(sampleRate) {
  checkSampleRate(sampleRate);
  // Buffers for the larger layout, a band's (twice the points a second),
  // so that setBand() never obtains memory.
  const int bandHop = std::max(1, static_cast<int>(std::lround(kBandPointSamplesAt44100 * sampleRate / 44100.0)));
  const int plainHop = std::max(1, static_cast<int>(std::lround(kPointSamplesAt44100 * sampleRate / 44100.0)));
  const double most = sampleRate / std::min(bandHop, plainHop);
  const auto size = static_cast<size_t>(std::ceil(kBeatMaxWindowSeconds * most)) + 1;
  blockPowers_.assign(static_cast<size_t>(std::ceil(kOnsetLookbackSeconds * most)) + 1, 0.0);
  envelope_.assign(size, 0.0);
  q_.assign(size, 0.0);
  residual_.assign(size, 0.0);
  for (std::vector<double>& b : basis_) {
    b.assign(size, 0.0);
  }
  periodogram_.assign(kSpectrumLength / 2, 0.0);
  spectrumRe_.assign(kSpectrumLength, 0.0);
  spectrumIm_.assign(kSpectrumLength, 0.0);
  setBand(band);
}

void BeatRateEstimator::setBand(BeatBand band) {
  const bool banded = band.centre != 0.0;
  if (banded && !(band.halfWidth >= 1.0 && band.halfWidth <= band.centre &&
                  band.centre + band.halfWidth <= 0.45 * sampleRate_)) {
    throw std::invalid_argument("beat rate: a band of " + std::to_string(band.centre) + " +/- " +
                                std::to_string(band.halfWidth) + " Hz does not fit a sound of " +
                                std::to_string(sampleRate_) + " samples a second");
  }
  band_ = band;
  const double pointSamples = banded ? kBandPointSamplesAt44100 : kPointSamplesAt44100;
  hop_ = std::max(1, static_cast<int>(std::lround(pointSamples * sampleRate_ / 44100.0)));
  blocksPerPoint_ = banded ? 1 : kBlocksPerPoint;
  maxRate_ = banded ? kIntervalMaxRate : kBeatMaxRate;
  highestHarmonic_ = banded ? kBandHighestHarmonic : kHighestHarmonic;
  pointRate_ = sampleRate_ / hop_;
  capacity_ = static_cast<int64_t>(std::ceil(kBeatMaxWindowSeconds * pointRate_)) + 1;
  minPeriods_ = banded ? kBandMinPeriods : kBeatMinPeriods;
  silence_ = banded ? kSilencePower * std::min(1.0, 4.0 * band.halfWidth / sampleRate_) : kSilencePower;
  bandDelay_ = 0.0;
  bandStep_ = 0.0;
  if (banded) {
    // Low-pass sections by the bilinear transform (prewarped at the cut),
    // and their delay at 0 Hz: 1 / (Q w) each for a cut at w.
    const double w0 = 2.0 * std::numbers::pi * band.halfWidth / sampleRate_;
    const double cosW = std::cos(w0);
    double delay = 0.0;
    for (int k = 0; k < kBandSections; ++k) {
      const double alpha = std::sin(w0) / (2.0 * kBandQ[k]);
      const double a0 = 1.0 + alpha;
      Section& sec = sections_[k];
      sec.b0 = (1.0 - cosW) / 2.0 / a0;
      sec.b1 = (1.0 - cosW) / a0;
      sec.b2 = sec.b0;
      sec.a1 = -2.0 * cosW / a0;
      sec.a2 = (1.0 - alpha) / a0;
      delay += 1.0 / kBandQ[k];
    }
    bandDelay_ = delay / (2.0 * std::tan(w0 / 2.0)) / sampleRate_;
    bandStep_ = 2.0 * std::numbers::pi * band.centre / sampleRate_;
    stepRe_ = std::cos(bandStep_);
    stepIm_ = -std::sin(bandStep_);
  }
  reset();
}

void BeatRateEstimator::reset() {
  samplesFed_ = 0;
  blockFill_ = 0;
  blockSum_ = 0.0;
  std::fill(blockPowers_.begin(), blockPowers_.end(), 0.0);
  blocks_ = 0;
  points_ = 0;
  onsetPoint_ = 0;
  notePeak_ = 0.0;
  ended_ = false;
  shownRate_ = 0.0;
  for (Section& sec : sections_) {
    sec.re1 = sec.re2 = sec.im1 = sec.im2 = 0.0;
  }
  phasorRe_ = 1.0;
  phasorIm_ = 0.0;
}

double BeatRateEstimator::bandPower(double x) {
  // The phasor of this sample: from the closed form at every resync, so the
  // result does not depend on how the sound was cut into calls.
  const int64_t n = samplesFed_;
  if (n % kPhasorResync == 0) {
    const double phase = std::fmod(bandStep_ * static_cast<double>(n), 2.0 * std::numbers::pi);
    phasorRe_ = std::cos(phase);
    phasorIm_ = -std::sin(phase);
  }
  double re = x * phasorRe_;
  double im = x * phasorIm_;
  const double nextRe = phasorRe_ * stepRe_ - phasorIm_ * stepIm_;
  phasorIm_ = phasorRe_ * stepIm_ + phasorIm_ * stepRe_;
  phasorRe_ = nextRe;
  for (Section& sec : sections_) {
    const double outRe = sec.b0 * re + sec.re1;
    sec.re1 = sec.b1 * re - sec.a1 * outRe + sec.re2;
    sec.re2 = sec.b2 * re - sec.a2 * outRe;
    const double outIm = sec.b0 * im + sec.im1;
    sec.im1 = sec.b1 * im - sec.a1 * outIm + sec.im2;
    sec.im2 = sec.b2 * im - sec.a2 * outIm;
    re = outRe;
    im = outIm;
  }
  // Twice the shifted power: the mean square the band's partials have in
  // the sound itself, so the silence and onset levels mean the same.
  return 2.0 * (re * re + im * im);
}

template <typename Sample>
void BeatRateEstimator::accumulate(std::span<const Sample> samples) {
  const bool banded = band_.centre != 0.0;
  size_t at = 0;
  while (at < samples.size()) {
    const size_t n = std::min(samples.size() - at, static_cast<size_t>(hop_ - blockFill_));
    double sum = 0.0;
    for (size_t i = at; i < at + n; ++i) {
      double x = static_cast<double>(samples[i]);
      if constexpr (!std::is_integral_v<Sample>) {
        x = std::isfinite(x) ? x : 0.0;  // a broken sample counts as silence
      }
      if (banded) {
        // Added in the order of the samples, however they were split.
        blockSum_ += bandPower(x);
        ++samplesFed_;
      } else {
        sum += x * x;
      }
    }
    blockSum_ += sum;
    blockFill_ += static_cast<int>(n);
    at += n;
    if (blockFill_ == hop_) {
      endBlock();
    }
  }
  if (!banded) {
    samplesFed_ += static_cast<int64_t>(samples.size());
  }
}

void BeatRateEstimator::feed(std::span<const int16_t> samples) { accumulate(samples); }

void BeatRateEstimator::feed(std::span<const double> samples) { accumulate(samples); }

void BeatRateEstimator::endBlock() {
  const double power = blockSum_ / hop_;
  blockSum_ = 0.0;
  blockFill_ = 0;

  const int64_t ring = static_cast<int64_t>(blockPowers_.size());
  const int64_t lookback = std::min<int64_t>(
      {blocks_, ring - 1,
       static_cast<int64_t>(std::lround((ended_ ? kOnsetLookbackEndedSeconds : kOnsetLookbackSeconds) *
                                        pointRate_))});
  double before = 0.0;
  for (int64_t b = blocks_ - lookback; b < blocks_; ++b) {
    before = std::max(before, blockPowers_[static_cast<size_t>(b % ring)]);
  }
  blockPowers_[static_cast<size_t>(blocks_ % ring)] = power;
  ++blocks_;

  double sum = 0.0;
  const int64_t span = std::min<int64_t>(blocks_, blocksPerPoint_);
  for (int64_t b = blocks_ - span; b < blocks_; ++b) {
    sum += blockPowers_[static_cast<size_t>(b % ring)];
  }
  const double value = sum / static_cast<double>(span);
  envelope_[static_cast<size_t>(points_ % capacity_)] = value;
  ++points_;

  if (power > silence_ && power > kOnsetRise * before) {
    onsetPoint_ = points_ - 1;
    notePeak_ = 0.0;
    ended_ = false;
    shownRate_ = 0.0;
  }
  notePeak_ = std::max(notePeak_, value);

  const int64_t recent = std::lround(kEndRecentSeconds * pointRate_);
  const int64_t earlier = std::lround(kEndBeforeSeconds * pointRate_);
  if (!ended_ && points_ - onsetPoint_ >= recent + earlier) {
    double recentMax = 0.0;
    for (int64_t p = points_ - recent; p < points_; ++p) {
      recentMax = std::max(recentMax, point(p));
    }
    double earlierMax = 0.0;
    for (int64_t p = points_ - recent - earlier; p < points_ - recent; ++p) {
      earlierMax = std::max(earlierMax, point(p));
    }
    // Decayed to nothing: judged over the longest beat's half period, so a
    // trough of a slow beat on a long-decayed note does not end it.
    const int64_t quietSpan = std::min(points_ - onsetPoint_, std::min(capacity_, std::lround(kEndQuietSeconds * pointRate_)));
    double quietMax = 0.0;
    for (int64_t p = points_ - quietSpan; p < points_; ++p) {
      quietMax = std::max(quietMax, point(p));
    }
    const double endPeakRatio = band_.centre != 0.0 ? kBandEndPeakRatio : kEndPeakRatio;
    if (recentMax < kEndFallRatio * earlierMax || quietMax < endPeakRatio * notePeak_ ||
        recentMax < silence_) {
      ended_ = true;
    }
  }
}

BeatRate BeatRateEstimator::estimate() {
  BeatRate result;
  result.time = time();
  if (ended_) {
    return result;
  }
  const int64_t skip = std::lround(kAttackSkipSeconds * pointRate_);
  int64_t start = std::max(onsetPoint_ + skip, points_ - capacity_);
  int64_t end = points_;
  if (end - start < static_cast<int64_t>(kBeatMinWindowSeconds * pointRate_)) {
    return result;
  }
  // Cut a falling tail: a damper that has not yet been seen as the end.
  const int64_t look = std::min<int64_t>(end - start, std::lround(kTailLookSeconds * pointRate_));
  double tailRef = 0.0;
  for (int64_t p = end - look; p < end; ++p) {
    tailRef = std::max(tailRef, point(p));
  }
  const int64_t maxCut = std::lround(kEndRecentSeconds * pointRate_);
  for (int64_t cut = 0; cut < maxCut && end > start && point(end - 1) < kTailCutRatio * tailRef; ++cut) {
    --end;
  }
  if (band_.centre != 0.0) {
    double recent = 0.0;
    for (int64_t p = std::max(start, end - maxCut); p < end; ++p) {
      recent = std::max(recent, point(p));
    }
    for (int64_t p = end - 1; p >= start; --p) {
      if (point(p) > kBandWindowRange * recent) {
        start = p + 1;
        break;
      }
    }
  }
  const int64_t count = end - start;
  if (count < static_cast<int64_t>(kBeatMinWindowSeconds * pointRate_)) {
    return result;
  }
  n_ = static_cast<size_t>(count);
  result.windowStart = pointMiddle(start);

  double mean = 0.0;
  for (int64_t p = start; p < end; ++p) {
    mean += point(p);
  }
  mean /= static_cast<double>(count);
  if (mean < silence_) {
    return result;
  }

  // Orthonormal cubic basis over the window (Gram-Schmidt on 1, x, x^2,
  // x^3 with x in -1..1), and the decay: a cubic fit to the log envelope.
  const double half = 0.5 * static_cast<double>(count - 1);
  for (size_t k = 0; k < n_; ++k) {
    const double x = half > 0.0 ? (static_cast<double>(k) - half) / half : 0.0;
    double power = 1.0;
    for (int j = 0; j < kTrendTerms; ++j) {
      basis_[j][k] = power;
      power *= x;
    }
  }
  for (int j = 0; j < kTrendTerms; ++j) {
    for (int i = 0; i < j; ++i) {
      double dot = 0.0;
      for (size_t k = 0; k < n_; ++k) {
        dot += basis_[j][k] * basis_[i][k];
      }
      for (size_t k = 0; k < n_; ++k) {
        basis_[j][k] -= dot * basis_[i][k];
      }
    }
    double norm = 0.0;
    for (size_t k = 0; k < n_; ++k) {
      norm += basis_[j][k] * basis_[j][k];
    }
    norm = std::sqrt(norm);
    for (size_t k = 0; k < n_; ++k) {
      basis_[j][k] /= norm;
    }
  }
  const double floor = kLogFloor * mean;
  for (size_t k = 0; k < n_; ++k) {
    q_[k] = std::log(point(start + static_cast<int64_t>(k)) + floor);
  }
  double logFit[kTrendTerms] = {};
  for (int j = 0; j < kTrendTerms; ++j) {
    for (size_t k = 0; k < n_; ++k) {
      logFit[j] += q_[k] * basis_[j][k];
    }
  }
  for (size_t k = 0; k < n_; ++k) {
    double logTrend = 0.0;
    for (int j = 0; j < kTrendTerms; ++j) {
      logTrend += logFit[j] * basis_[j][k];
    }
    const double trend = std::exp(logTrend);
    q_[k] = (point(start + static_cast<int64_t>(k)) + floor) / trend - 1.0;
  }
  // What the cubic leaves of the detrended envelope.
  for (int j = 0; j < kTrendTerms; ++j) {
    double dot = 0.0;
    for (size_t k = 0; k < n_; ++k) {
      dot += q_[k] * basis_[j][k];
    }
    for (size_t k = 0; k < n_; ++k) {
      q_[k] -= dot * basis_[j][k];
    }
  }
  e0_ = 0.0;
  for (size_t k = 0; k < n_; ++k) {
    e0_ += q_[k] * q_[k];
  }
  if (std::sqrt(e0_ / static_cast<double>(n_)) < kMinVariation) {
    return result;
  }
  const double windowSeconds = static_cast<double>(count) / pointRate_;
  // One zero-padded spectrum of what the cubic leaves gives the candidates
  // and the band the shares count against: the envelope up to the highest
  // harmonic, since a bass string's or an interval's partials also meet 30
  // to 50 Hz apart, which is no beat and must not dilute one.
  std::fill(spectrumRe_.begin(), spectrumRe_.end(), 0.0);
  std::fill(spectrumIm_.begin(), spectrumIm_.end(), 0.0);
  std::copy(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(n_), spectrumRe_.begin());
  if (FFT(spectrumRe_.data(), spectrumIm_.data(), kSpectrumLength) < 0) {
    return result;
  }
  const double binHz = pointRate_ / kSpectrumLength;
  auto power = [&](int bin) {
    return spectrumRe_[static_cast<size_t>(bin)] * spectrumRe_[static_cast<size_t>(bin)] +
           spectrumIm_[static_cast<size_t>(bin)] * spectrumIm_[static_cast<size_t>(bin)];
  };
  {
    const int bandBins = std::min(kSpectrumLength / 2 - 1, static_cast<int>(std::floor(highestHarmonic_ / binHz)));
    double band = power(0);
    for (int bin = 1; bin <= bandBins; ++bin) {
      band += 2.0 * power(bin);
    }
    band /= kSpectrumLength;
    if (band > 0.0) {
      e0_ = std::min(e0_, band);
    }
  }

  // Candidates: the highest local maxima of a single sinusoid's energy, from
  // the lowest rate counted, even where the window cannot yet show it: a
  // slow beat that wins there means "not yet", not a faster rate. Where the
  // window holds few periods the sinusoid is fitted together with the cubic
  // (the spectrum alone would count what the cubic explains); elsewhere the
  // spectrum's line is the same energy.
  const double highest = std::min(maxRate_, 0.4 * pointRate_);
  const int lowBin = static_cast<int>(std::ceil(kBeatMinRate / binHz));
  const int highBin = std::min(static_cast<int>(periodogram_.size()) - 1, static_cast<int>(std::floor(highest / binHz)));
  if (highBin - lowBin < 2) {
    return result;
  }
  for (int bin = lowBin; bin <= highBin; ++bin) {
    const double hz = bin * binHz;
    periodogram_[static_cast<size_t>(bin)] = hz * windowSeconds < kFittedPeriods
                                                 ? fit(q_.data(), hz).energy
                                                 : 2.0 * power(bin) / static_cast<double>(n_);
  }
  int best[kCandidates] = {-1, -1};
  for (int bin = lowBin; bin <= highBin; ++bin) {
    const double v = periodogram_[static_cast<size_t>(bin)];
    const bool peak = (bin == lowBin || v >= periodogram_[static_cast<size_t>(bin - 1)]) &&
                      (bin == highBin || v > periodogram_[static_cast<size_t>(bin + 1)]);
    if (!peak) {
      continue;
    }
    for (int slot = 0; slot < kCandidates; ++slot) {
      if (best[slot] < 0 || v > periodogram_[static_cast<size_t>(best[slot])]) {
        for (int later = kCandidates - 1; later > slot; --later) {
          best[later] = best[later - 1];
        }
        best[slot] = bin;
        break;
      }
    }
  }
  const double gridStep = binHz;

  // Each candidate refined, then it and the rates it may be a harmonic of
  // scored by the share their harmonics explain together: the envelope of
  // a bass unison is a train of pulses whose strongest line may be the
  // second or third harmonic of the beat. Of rates that explain nearly the
  // same, the fastest wins (a pulse train's half rate explains as much).
  Scored scored[kCandidates * kSubharmonics];
  int scoredCount = 0;
  double topShare = 0.0;
  for (const int g : best) {
    if (g < 0) {
      continue;
    }
    const double line = refine(g * binHz, gridStep, highest);
    for (int k = 1; k <= kSubharmonics && line / k >= kBeatMinRate * 0.999; ++k) {
      Scored& sc = scored[scoredCount++];
      sc.rate = line / k;
      sc.share = harmonicShare(sc.rate, &sc.depth);
      topShare = std::max(topShare, sc.share);
    }
  }
  Scored winner;
  for (int i = 0; i < scoredCount; ++i) {
    if (scored[i].share > winner.share) {
      winner = scored[i];
    }
  }
  const Scored top = winner;
  for (int i = 0; i < scoredCount; ++i) {
    const double multiple = scored[i].rate / top.rate;
    const double k = std::round(multiple);
    if (k >= 2.0 && std::fabs(multiple - k) < kMultipleTolerance * k &&
        scored[i].share >= kMultipleShare * top.share && scored[i].rate > winner.rate) {
      winner = scored[i];
    }
  }
  // A beat too slow for the window bends the log envelope more than any
  // sinusoid the window can hold would move it: not yet a rate. A rate
  // shown before has been past that, and is held to a looser bound, as the
  // note's own decay bends a long window; in a band, where two partials
  // decaying at their own rates bend it too, a rate of many periods is
  // held to none.
  const double bendRms = std::sqrt((logFit[2] * logFit[2] + logFit[3] * logFit[3]) / static_cast<double>(n_));
  const auto counts = [&](const Scored& s, bool shownBefore) {
    const double periods = s.rate * windowSeconds;
    const bool bent = bendRms > (shownBefore ? kHeldBend : kMaxBend) * s.depth / std::sqrt(2.0) &&
                      (band_.centre == 0.0 || periods < kBandBendPeriods);
    return s.share >= kBeatMinConfidence && s.depth >= kBeatMinDepth && !bent && periods >= minPeriods_;
  };
  // The rate shown before stays while it counts, unless another that
  // counts explains clearly more and is no multiple or sub-multiple of it:
  // then the beat itself has changed.
  bool holding = false;
  if (shownRate_ > 0.0) {
    Scored held;
    held.rate = refine(shownRate_, gridStep, highest);
    held.share = harmonicShare(held.rate, &held.depth);
    if (counts(held, true) && (!counts(winner, false) || wholeRatio(winner.rate, held.rate) ||
                               winner.share * kMultipleShare < held.share)) {
      winner = held;
      holding = true;
    }
  }
  result.confidence = std::clamp(winner.share, 0.0, 1.0);
  if (counts(winner, holding)) {
    result.found = true;
    shownRate_ = winner.rate;
    result.rate = winner.rate;
    // The crest of the rate's own sinusoid: sweep() starts at phase 0 on the
    // window's first point, so a cos + b sin peaks atan2(b, a) later. A
    // bass unison's pulses peak where their fundamental does.
    const Fit crest = fit(q_.data(), winner.rate);
    double phase = std::atan2(crest.b, crest.a);
    if (phase < 0.0) {
      phase += 2.0 * std::numbers::pi;
    }
    result.peak = result.windowStart + phase / (2.0 * std::numbers::pi * winner.rate);
  }
  return result;
}

template <typename Visit>
void BeatRateEstimator::sweep(const double*, double hz, Visit&& visit) const {
  const double step = 2.0 * std::numbers::pi * hz / pointRate_;
  const double stepC = std::cos(step);
  const double stepS = std::sin(step);
  double c = 1.0;
  double s = 0.0;
  for (size_t k = 0; k < n_; ++k) {
    visit(k, c, s);
    const double next = c * stepC - s * stepS;
    s = c * stepS + s * stepC;
    c = next;
  }
}

BeatRateEstimator::Fit BeatRateEstimator::fit(const double* r, double hz) const {
  Fit f;
  double cc = 0.0, ss = 0.0, cs = 0.0, rc = 0.0, rs = 0.0;
  const double* u0 = basis_[0].data();
  const double* u1 = basis_[1].data();
  const double* u2 = basis_[2].data();
  const double* u3 = basis_[3].data();
  sweep(r, hz, [&](size_t k, double c, double s) {
    f.cu[0] += c * u0[k];
    f.cu[1] += c * u1[k];
    f.cu[2] += c * u2[k];
    f.cu[3] += c * u3[k];
    f.su[0] += s * u0[k];
    f.su[1] += s * u1[k];
    f.su[2] += s * u2[k];
    f.su[3] += s * u3[k];
    cc += c * c;
    ss += s * s;
    cs += c * s;
    rc += r[k] * c;
    rs += r[k] * s;
  });
  // The sinusoid's parts that the cubic cannot already explain; `r`
  // holds nothing the cubic explains.
  double a11 = cc;
  double a22 = ss;
  double a12 = cs;
  for (int j = 0; j < kTrendTerms; ++j) {
    a11 -= f.cu[j] * f.cu[j];
    a22 -= f.su[j] * f.su[j];
    a12 -= f.cu[j] * f.su[j];
  }
  const double det = a11 * a22 - a12 * a12;
  if (!(det > 1e-9 * (a11 * a22))) {
    return Fit{};
  }
  f.a = (a22 * rc - a12 * rs) / det;
  f.b = (a11 * rs - a12 * rc) / det;
  f.energy = std::max(0.0, f.a * rc + f.b * rs);
  return f;
}

double BeatRateEstimator::harmonicShare(double hz, double* depth) {
  // Harmonics fitted one after the other, each to what the ones before
  // left: never more than the whole, even where they are not orthogonal
  // over a short window.
  std::copy(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(n_), residual_.begin());
  double energy = 0.0;
  *depth = 0.0;
  for (int h = 1; h <= kHarmonics && (h == 1 || h * hz <= highestHarmonic_); ++h) {
    const Fit f = fit(residual_.data(), h * hz);
    if (h == 1) {
      *depth = std::hypot(f.a, f.b);
    }
    if (f.energy <= 0.0) {
      continue;
    }
    energy += f.energy;
    const double* u0 = basis_[0].data();
    const double* u1 = basis_[1].data();
    const double* u2 = basis_[2].data();
    const double* u3 = basis_[3].data();
    const double w0 = f.a * f.cu[0] + f.b * f.su[0];
    const double w1 = f.a * f.cu[1] + f.b * f.su[1];
    const double w2 = f.a * f.cu[2] + f.b * f.su[2];
    const double w3 = f.a * f.cu[3] + f.b * f.su[3];
    double* r = residual_.data();
    sweep(r, h * hz, [&](size_t k, double c, double s) {
      r[k] -= f.a * c + f.b * s - w0 * u0[k] - w1 * u1[k] - w2 * u2[k] - w3 * u3[k];
    });
  }
  return e0_ > 0.0 ? energy / e0_ : 0.0;
}

double BeatRateEstimator::refine(double centre, double halfWidth, double highest) const {
  const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
  double lo = std::max(kBeatMinRate, centre - halfWidth);
  double hi = std::min(highest, centre + halfWidth);
  double x1 = hi - golden * (hi - lo);
  double x2 = lo + golden * (hi - lo);
  double v1 = fit(q_.data(), x1).energy;
  double v2 = fit(q_.data(), x2).energy;
  for (int i = 0; i < kGoldenSteps; ++i) {
    if (v1 > v2) {
      hi = x2;
      x2 = x1;
      v2 = v1;
      x1 = hi - golden * (hi - lo);
      v1 = fit(q_.data(), x1).energy;
    } else {
      lo = x1;
      x1 = x2;
      v1 = v2;
      x2 = lo + golden * (hi - lo);
      v2 = fit(q_.data(), x2).energy;
    }
  }
  return v1 > v2 ? x1 : x2;
}

BeatRatesPerSecond::BeatRatesPerSecond(double sampleRate, BeatBand band)
    : estimator_(sampleRate, band), perSecond_(std::llround(sampleRate)) {}

template <typename Sample>
void BeatRatesPerSecond::take(std::span<const Sample> samples, std::vector<BeatRate>* rates) {
  // Blocks of 512 from each second's start, the last one of a second cut
  // at its end, however the sound is split into calls.
  constexpr int64_t kBlock = 512;
  size_t at = 0;
  while (at < samples.size()) {
    const int64_t nextSecond = (seconds_ + 1) * perSecond_;
    const int64_t inBlock = (fed_ - seconds_ * perSecond_) % kBlock;
    const size_t n = static_cast<size_t>(
        std::min({kBlock - inBlock, static_cast<int64_t>(samples.size() - at), nextSecond - fed_}));
    estimator_.feed(samples.subspan(at, n));
    at += n;
    fed_ += static_cast<int64_t>(n);
    if (fed_ == nextSecond) {
      BeatRate r = estimator_.estimate();
      r.time = static_cast<double>(++seconds_);
      rates->push_back(r);
    }
  }
}

void BeatRatesPerSecond::feed(std::span<const int16_t> samples, std::vector<BeatRate>* rates) {
  take(samples, rates);
}

void BeatRatesPerSecond::feed(std::span<const double> samples, std::vector<BeatRate>* rates) {
  take(samples, rates);
}

namespace {

template <typename Sample>
std::vector<BeatRate> perSecond(std::span<const Sample> samples, double sampleRate, BeatBand band) {
  BeatRatesPerSecond perSecond(sampleRate, band);
  std::vector<BeatRate> rates;
  perSecond.feed(samples, &rates);
  return rates;
}

}  // namespace

std::vector<BeatRate> beatRatesPerSecond(std::span<const int16_t> samples, double sampleRate, BeatBand band) {
  checkSampleRate(sampleRate);
  return perSecond(samples, sampleRate, band);
}

std::vector<BeatRate> beatRatesPerSecond(std::span<const double> samples, double sampleRate, BeatBand band) {
  checkSampleRate(sampleRate);
  return perSecond(samples, sampleRate, band);
}
