// The beat counter: the beat rate in Hz read off the envelope of the sound,
// from 0.2 to 15 Hz (faster beating is heard as roughness, not counted).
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
// Thresholds for a rate: the share of the envelope's variation (after the
// decay) that the beat explains, and the beat's depth as a fraction of the
// mean power. A clean single string has depth near 0; noise explains little.
inline constexpr double kBeatMinConfidence = 0.5;
inline constexpr double kBeatMinDepth = 0.02;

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
  // not within 8000..192000 Hz.
  explicit BeatRateEstimator(double sampleRate = 44100.0);

  // Forgets all sound; the next sound fed starts a new note.
  void reset();

  // Samples as they arrive, in any split: for 16-bit samples the result
  // never depends on how the sound was cut into calls (their squares add
  // exactly). Doubles are on the same scale (full scale 32768); a sample
  // that is not finite counts as silence. Cheap: about 3 ns a sample, no
  // memory obtained.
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
  void endBlock();
  double point(int64_t index) const { return envelope_[static_cast<size_t>(index % capacity_)]; }
  // Seconds of sound at the middle of point `index`'s span: it ends with
  // block `index` and holds up to kBlocksPerPoint (4) blocks.
  double pointMiddle(int64_t index) const { return static_cast<double>(index - 1) * hop_ / sampleRate_; }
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
  int hop_;              // samples per envelope point
  double pointRate_;     // envelope points per second
  int64_t capacity_;     // envelope points kept: the longest window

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
  // Throws std::invalid_argument for a sample rate outside 8000..192000 Hz.
  explicit BeatRatesPerSecond(double sampleRate);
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
// the beat view feeds it. Throws std::invalid_argument for a sample rate
// outside 8000..192000 Hz.
std::vector<BeatRate> beatRatesPerSecond(std::span<const int16_t> samples, double sampleRate);
std::vector<BeatRate> beatRatesPerSecond(std::span<const double> samples, double sampleRate);
