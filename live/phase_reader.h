// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live reading of one partial against its target: from the sound as it
// arrives, one reading per hop of 1024 samples (43 a second at 44.1 kHz),
// each the frequency of the listened partial and its deviation from the
// target in cents.
//
// How: a Hann-windowed transform evaluated only near the target (a grid of
// half-bin steps over +/-60 cents, the peak interpolated on log magnitude)
// finds the partial to within a fraction of a bin; the phase advance at that
// frequency between two windows one hop apart then gives the frequency to a
// small fraction of a cent. The last few raw estimates are averaged, so a
// reading lags the sound by about half a window plus a hop (35-60 ms for a
// middle key, more in the low bass where the window must be long enough to
// tell neighbouring partials apart).
//
// A reading is valid only while the partial stands clear of the noise
// between the partials; in silence every reading is invalid and carries no
// frequency, so nothing stale is ever shown.
//
// Value types in and out; no widgets, no shared state. Not thread-safe: one
// reader per stream of sound. The window of each length and the search
// grid's phasors are made once per target, and a reading allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tune {

// What the reading listens for.
struct Target {
  int keyNumber = 48;             // 0 = A0 .. 87 = C8
  int listenedPartial = 1;   // 1 = the fundamental
  double listenedHz = 440.0; // where the listened partial should be
  // Hz between neighbouring partials of the string (about its f0): sets how
  // long the window must be to keep them apart, and where the noise between
  // them is measured.
  double spacingHz = 440.0;
};

struct Reading {
  double time = 0.0;       // s of sound at the end of the reading's window
  bool valid = false;      // the partial stands clear of the noise
  double frequency = 0.0;  // Hz, of the listened partial (0 when not valid)
  // Deviation in cents of the key's pitch. The target of partial n already
  // carries the string's stretch (n f0 sqrt(1 + B n^2)), so the ratio to it
  // is the ratio of the string's f0 to its target: every partial gives the
  // same number.
  double cents = 0.0;
  double snrDb = 0.0;      // partial against the noise between partials
  double levelDb = -200.0; // RMS of the newest hop, dB of full scale
  // The partial's complex amplitude (valid readings), demodulated at
  // phasorHz: turning at the partial's offset from phasorHz, and swinging
  // in size and pace as strings a beat apart blend. phasorHz is the first
  // valid reading's frequency since the target or the sound last changed,
  // and its phase runs on over readings that are not valid (a beat's dip);
  // a new phasorHz starts a new series.
  double phasorRe = 0.0, phasorIm = 0.0;
  double phasorHz = 0.0;
};

class PhaseReader {
 public:
  static constexpr int kHop = 1024;  // samples between readings
  // Shortest and longest analysis window, samples.
  static constexpr int kMinWindow = 2048;
  static constexpr int kMaxWindow = 16384;
  // A partial counts as clear when it stands this far above the noise
  // between the partials, and above an absolute floor (about 1 LSB of 16-bit
  // sound: the treble of a quiet strike dies below 10 LSB while it still sounds).
  static constexpr double kMinSnrDb = 20.0;
  static constexpr double kMinAmplitude = 3e-5;  // fraction of full scale
  static constexpr double kSearchCents = 60.0;   // how far from the target to look

  explicit PhaseReader(double sampleRate = 44100.0);

  // Listens for a new target; the averaging starts afresh (the sound kept so
  // far stays, so the first reading of the new target comes at the next hop).
  void setTarget(const Target& target);
  const Target& target() const { return target_; }
  // Window length for the current target, samples.
  int window() const { return window_; }

  // Appends sound (16-bit full scale, or doubles in -1..1); every completed
  // hop appends one reading to `out`.
  void push(const int16_t* samples, size_t n, std::vector<Reading>* out);
  void push(const double* samples, size_t n, std::vector<Reading>* out);

  // Forgets all sound (a new file, a source change).
  void reset();

 private:
  // The phasors of a transform at up to eight frequencies: per frequency
  // its step per sample and its value at the start of each stretch of
  // kRestart samples (set afresh from the closed form, so rounding never
  // builds up).
  static constexpr int kLanes = 8;
  static constexpr int kRestart = 512;
  struct Phasors {
    int lanes = 0;
    std::array<double, kLanes> stepRe{}, stepIm{};
    std::vector<double> startRe, startIm;  // [stretch * kLanes + lane]
    // For frequencies used reading after reading (the coarse grid): every
    // sample's phasor as the steps make it, [sample * kLanes + lane], so a
    // pass multiplies and adds without waiting on the steps.
    std::vector<double> tableRe, tableIm;
  };

  void append(double sample, std::vector<Reading>* out);
  // The reading at the end of a hop, appended to `out`.
  void read(std::vector<Reading>* out);
  Reading readNow();
  // The Hann-windowed window that ends `back` samples before the newest
  // sample, oldest first, into `out` (window() doubles).
  void windowed(int back, double* out) const;
  // The phasors at `count` (up to kLanes) frequencies `hz`, into `out`;
  // with `tabled`, every sample's too.
  void phasorsAt(const double* hz, int count, Phasors* out, bool tabled = false) const;
  // Transform of a windowed window with the phasors `p`: one value per
  // lane; the last of kLanes lanes over `last` instead when it is given.
  void transform(const double* frame, const Phasors& p, double* re, double* im,
                 const double* last = nullptr) const;

  double rate_;
  Target target_;
  int window_ = kMinWindow;
  // Hann windows of the last few lengths used, newest first: the first is
  // the current window's.
  std::vector<std::vector<double>> hanns_;
  // The coarse search for the current target: a grid of half-bin steps over
  // the search range and its phasors, kLanes frequencies at a time.
  double gridLow_ = 0.0;
  double gridStep_ = 0.0;
  int gridPoints_ = 0;
  std::vector<Phasors> gridPhasors_;
  std::vector<double> gridRe_, gridIm_, gridMags_;
  Phasors scratch_;  // for the frequencies of one reading
  // The newest kMaxWindow + kHop samples, oldest first once full: a ring
  // with `head_` the next slot to write.
  std::vector<double> ring_;
  size_t head_ = 0;
  uint64_t total_ = 0;
  int sinceReading_ = 0;
  double hopEnergy_ = 0.0;
  std::vector<double> recent_;  // raw estimates being averaged, Hz
  double phasorHz_ = 0.0;       // 0: set at the next valid reading
  uint64_t phasorFrom_ = 0;     // sample the phasor's phase is counted from
  Phasors phasor_;              // at phasorHz_, tabled
  std::vector<double> frame_;  // scratch: the newest and the older window
};

// Cents of `hz` against `reference` Hz.
double centsBetween(double hz, double reference);

}  // namespace tune
