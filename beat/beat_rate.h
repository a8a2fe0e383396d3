// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The beat counter: the beat rate in Hz read off the envelope of the sound,
// from 0.2 to 15 Hz (faster beating is heard as roughness, not counted), in
// an interval's band to 40 Hz.
//
// Value types in and out, no measurement state and no panel: the beat view
// feeds it the blocks it takes from the beat ring, the headless front end a
// whole sound, and the tests synthetic strings.
//
// How: the envelope is the mean square of the sound over 2048-sample spans,
// one point every 512 samples (smooth on a single string even in the bass,
// where a block holds no whole number of periods); the note's decay is
// removed by a cubic fit to the logarithm of the envelope; candidates are
// the strongest lines of the remainder's zero-padded spectrum (fitted
// together with the cubic where the window holds few periods), each refined
// by a golden-section search; each candidate and its half and third are
// scored by the share of the remainder (up to 20 Hz) that the rate and its
// harmonics explain, since a bass unison's envelope is a train of pulses.
// That share is the confidence. The window runs from shortly after the
// latest strike (a sudden rise of the level) and grows with the note up to
// kBeatMaxWindowSeconds, so slow beats get the several seconds they need.
// A rate once shown stays while it still counts, unless the beat itself
// changes: a multiple or sub-multiple of it that explains as much never
// replaces it.
//
// Two keys struck together beat where their lowest coinciding partials
// meet (a major third's fifth and fourth partials), a few percent of the
// sound, among other pairs of partials beating faster or slower. Given that
// band (BeatBand), the counter listens there alone: the sound is shifted
// down by the band's centre and low-passed to its half width, and the
// envelope is the power of what is left, so the two partials' beat is all
// of its variation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr double kBeatMinRate = 0.2;            // Hz
inline constexpr double kBeatMaxRate = 15.0;           // Hz
inline constexpr double kBeatMaxWindowSeconds = 12.5;  // longest stretch of sound looked at
// A rate is shown only once the window holds this many beat periods (a slow
// beat therefore first shows late: 0.3 Hz after 8.5 s, 1 Hz after 2.6 s) and at least
// kBeatMinWindowSeconds of the note.
inline constexpr double kBeatMinPeriods = 2.5;
inline constexpr double kBeatMinWindowSeconds = 0.8;
// A band's envelope holds the two partials' beat alone, so two periods
// tell it (a fifth's 0.32 Hz at F2 after 6.3 s).
inline constexpr double kBandMinPeriods = 2.0;
// Thresholds for a rate: the share of the envelope's variation (after the
// decay) that the beat explains, and the beat's depth as a fraction of the
// mean power. A clean single string has depth near 0; noise explains little.
inline constexpr double kBeatMinConfidence = 0.5;
inline constexpr double kBeatMinDepth = 0.02;
// Intervals beat faster than unisons: a major sixth from E5 near 30 Hz.
inline constexpr double kIntervalMaxRate = 40.0;  // Hz

// Where the counter listens: the whole sound, or a band around the
// coinciding partials of two keys struck together.
struct BeatBand {
  double centre = 0.0;     // Hz; 0: the whole sound
  double halfWidth = 0.0;  // Hz either side of the centre
};

struct BeatRate {
  bool found = false;       // false: no beat (no periodicity, silence, noise, note ended)
  double rate = 0.0;        // beats per second, Hz; 0 when not found
  double confidence = 0.0;  // 0..1: share of the envelope's variation the beat explains
  double time = 0.0;        // seconds of sound fed when this was estimated
  // Where the beat lies in the sound, in seconds of sound fed (each span's
  // middle): the first point of the window the rate was read over (0 when
  // no window was looked at), and when found one loudness peak of the beat
  // within it (the fitted sinusoid's crest); the other peaks lie a whole
  // number of periods (1 / rate) away. Lets a display mark the beats.
  double windowStart = 0.0;
  double peak = 0.0;
};

class BeatRateEstimator {
 public:
  // Throws std::invalid_argument naming the value when the sample rate is
  // not within 8000..192000 Hz, or a band is given whose half width is not
  // within 1 Hz..its centre or that reaches beyond 0.45 of the sample rate.
  explicit BeatRateEstimator(double sampleRate = 44100.0, BeatBand band = {});

  // Forgets all sound; the next sound fed starts a new note.
  void reset();

  // Forgets all sound and listens in `band` from now on (the whole sound
  // for a centre of 0). Obtains no memory; throws as the constructor does
  // for a band that does not fit, and then listens as before.
  void setBand(BeatBand band);
  BeatBand band() const { return band_; }

  // Samples as they arrive, in any split: for 16-bit samples the result
  // never depends on how the sound was cut into calls (their squares add
  // exactly). Doubles are on the same scale (full scale 32768); a sample
  // that is not finite counts as silence. Cheap: about 3 ns a sample, no
  // memory obtained (about 15 ns a sample with a band).
  void feed(std::span<const int16_t> samples);
  void feed(std::span<const double> samples);

  // The rate over the window that ends with the last sample fed. Costs up
  // to about 0.6 ms (the longest window); meant to be asked about once a
  // second. Obtains no memory, but for the FFT's plan on its first call.
  BeatRate estimate();

  // Seconds of sound fed since construction or the last reset.
  double time() const { return static_cast<double>(samplesFed_) / sampleRate_; }

 private:
  // The decay's fit: a cubic in time (four terms), which follows a
  // string's two-stage decay over a long window without taking up two or
  // more beat periods.
  static constexpr int kTrendTerms = 4;

  // Adds samples to the current block, closing each block as it fills.
  template <typename Sample>
  void accumulate(std::span<const Sample> samples);
  // The band's power of one sample: shifted down, low-passed, squared.
  double bandPower(double x);
  void endBlock();
  double point(int64_t index) const { return envelope_[static_cast<size_t>(index % capacity_)]; }
  // Seconds of sound at the middle of point `index`'s span: it ends with
  // block `index` and holds up to blocksPerPoint_ blocks; with a band, as
  // the sound was before the filter delayed it.
  double pointMiddle(int64_t index) const {
    return (static_cast<double>(index) + 1.0 - 0.5 * blocksPerPoint_) * hop_ / sampleRate_ - bandDelay_;
  }
  // Least-squares fit of a sinusoid of `hz` together with the cubic to
  // `r` (a window's worth, holding nothing the cubic explains): its
  // coefficients, its products with the cubic basis, and the energy it
  // explains.
  struct Fit {
    double a = 0.0;
    double b = 0.0;
    double cu[kTrendTerms] = {};
    double su[kTrendTerms] = {};
    double energy = 0.0;
  };
  Fit fit(const double* r, double hz) const;
  // A rate the window can count, as scored by harmonicShare().
  struct Scored {
    double rate = 0.0;
    double share = 0.0;
    double depth = 0.0;
  };
  // Share of the detrended envelope that `hz` and its harmonics explain;
  // `depth` gets the amplitude of the first (relative to the mean power).
  double harmonicShare(double hz, double* depth);
  // Golden-section search for the single sinusoid's best rate within
  // centre -/+ halfWidth.
  double refine(double centre, double halfWidth, double highest) const;
  // Calls visit(k, cos, sin) of `hz` at every point of the window.
  template <typename Visit>
  void sweep(const double* r, double hz, Visit&& visit) const;

  double sampleRate_;
  BeatBand band_;
  int hop_;              // samples per envelope point
  int blocksPerPoint_;   // blocks each point's mean square spans
  double pointRate_;     // envelope points per second
  int64_t capacity_;     // envelope points kept: the longest window
  double maxRate_;       // fastest rate counted, Hz
  double highestHarmonic_;  // Hz: the envelope's band that rates are scored against
  double silence_;       // mean square below which there is no sound
  double minPeriods_;    // beat periods the window must hold for a rate

  // The band's filter: the sound times a phasor turning at the centre
  // (reset from the closed form every 4096 samples), through a sixth-order
  // Butterworth low-pass in three sections, on both parts.
  static constexpr int kBandSections = 3;
  struct Section {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double re1 = 0.0, re2 = 0.0, im1 = 0.0, im2 = 0.0;  // transposed direct form II state
  };
  Section sections_[kBandSections];
  double bandStep_ = 0.0;   // radians per sample at the centre
  double stepRe_ = 1.0;     // the phasor's turn in one sample
  double stepIm_ = 0.0;
  double phasorRe_ = 1.0;
  double phasorIm_ = 0.0;
  double bandDelay_ = 0.0;  // s: the filter's group delay at 0 Hz, the band's centre

  int64_t samplesFed_ = 0;
  int blockFill_ = 0;
  double blockSum_ = 0.0;
  std::vector<double> blockPowers_;  // ring: mean square of the last second's blocks
  int64_t blocks_ = 0;
  std::vector<double> envelope_;     // ring of envelope points (mean square over 4 blocks)
  int64_t points_ = 0;
  int64_t onsetPoint_ = 0;           // first point of the current note
  double notePeak_ = 0.0;            // highest envelope point since the onset
  bool ended_ = false;               // the note has fallen silent since its onset
  double shownRate_ = 0.0;           // the last rate found for this note, 0: none yet

  // Scratch for estimate(), sized once: the window's detrended envelope,
  // the orthonormal cubic basis over it, and what harmonics leave of it.
  std::vector<double> q_;
  std::vector<double> basis_[kTrendTerms];
  double e0_ = 0.0;                  // energy of q_ up to 20 Hz, after removing the cubic
  size_t n_ = 0;                     // points in the current window
  std::vector<double> residual_;
  // The envelope's spectrum: zero-padded to 4096 points (48 s at 86
  // points a second), a line every 0.021 Hz.
  static constexpr int kSpectrumLength = 4096;
  std::vector<double> spectrumRe_;
  std::vector<double> spectrumIm_;
  std::vector<double> periodogram_;  // each line's energy, by spectrum line
};

// beatRatesPerSecond as the sound arrives, for a sound too long to hold:
// feed() takes the sound in any split and adds to `rates` the entry of each
// whole second it completes, the very entries beatRatesPerSecond gives.
class BeatRatesPerSecond {
 public:
  // Throws std::invalid_argument as the estimator does.
  explicit BeatRatesPerSecond(double sampleRate, BeatBand band = {});
  void feed(std::span<const int16_t> samples, std::vector<BeatRate>* rates);
  void feed(std::span<const double> samples, std::vector<BeatRate>* rates);

 private:
  template <typename Sample>
  void take(std::span<const Sample> samples, std::vector<BeatRate>* rates);

  BeatRateEstimator estimator_;
  int64_t perSecond_;   // samples in a second
  int64_t fed_ = 0;     // samples fed so far
  int64_t seconds_ = 0; // entries given so far
};

// One entry per whole second of sound (time 1.0, 2.0, ...), each the
// estimate over the sound up to that time, fed in blocks of 512 samples as
// the beat view feeds it. Throws std::invalid_argument as the estimator
// does.
std::vector<BeatRate> beatRatesPerSecond(std::span<const int16_t> samples, double sampleRate, BeatBand band = {});
std::vector<BeatRate> beatRatesPerSecond(std::span<const double> samples, double sampleRate, BeatBand band = {});
