// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The unison's own beating, from the listened partial's readings: two or
// three strings of one key a fraction of a hertz apart blend into one peak
// whose size and pace swing at their difference, so the cents read wander
// with the beat. From the partial's phasor over the last few seconds this
// finds their difference, the beat rate a technician hears, which goes to
// zero as the strings are brought together. The phasor's decay (an
// exponential fitted to its power) divided out, two steady tones are
// fitted to it (a two-pole prediction, forward and backward): their
// difference holds from under half a beat period on. It counts when the
// power swings at that rate: two tones' power is a cosine at their
// difference on the mean of their powers, exactly, and one tone's does not
// swing. Failing that, the rate at which the power swings best, once the
// readings hold more than a period of it. While the strings beat, the cents shown
// are the mean over whole beat periods, not the blend of the moment.
//
// One string, or strings whose second tone is too weak or too close to
// tell, gives no beat. Value types in and out; no widgets, no shared state.
#pragma once

#include <complex>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace tune {

class UnisonBeat {
 public:
  static constexpr double kHistorySeconds = 4.0;  // readings the tones are fitted over
  static constexpr double kLeastSeconds = 1.0;    // before which no beat is told
  static constexpr double kSlowestHz = 0.1;       // slower is no beat a reading can hold
  static constexpr double kFastestHz = 8.0;
  // The weaker string's amplitude at least this share of the stronger's.
  static constexpr double kWeakestShare = 0.05;

  UnisonBeat() = default;

  // Forgets the readings (a new key, a new series of the phasor).
  void reset();
  // One valid reading: its time (s), the listened partial's phasor and its
  // cents. A reading out of the series (another phasorHz) starts afresh.
  void push(double time, std::complex<double> phasor, double phasorHz, double cents);
  // The beat rate (Hz) of the readings so far, or 0 when they show none.
  double rate() const { return rate_; }
  // The cents to show: while beating, their mean over the whole beat
  // periods the readings hold (all of them when they hold less than one);
  // otherwise the newest.
  double shownCents() const;

 private:
  struct Point {
    double time;
    std::complex<double> phasor;
    double cents;
  };
  void fit();
  // The beat of the two steady tones the readings hold, their decay divided
  // out (levelledPower over power), or nothing.
  static std::optional<double> twoTones(const std::deque<Point>& points, const std::vector<double>& levelledPower,
                                        const std::vector<double>& power);

  std::deque<Point> points_;
  double phasorHz_ = 0.0;
  double rate_ = 0.0;
  int sinceFit_ = 0;
};

}  // namespace tune
