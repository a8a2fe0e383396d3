// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The window's pitch raise, from the Tune view ("Pitch raise", p): first a
// pass over the raise's keys (C, E and G of every octave, and C8), the view
// naming the next key to strike and keeping each key's present pitch in the
// piano file as it is struck; then, after the last key or on Enter, the
// Tune view tunes every key with its overpull added, until p ends the raise.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/strike_pass.h"
#include "app/tune_setup.h"
#include "live/session.h"

class PitchRaisePass {
 public:
  bool measuring() const { return phase_ == Phase::Measuring; }
  bool raising() const { return phase_ == Phase::Raising; }

  // The button or p: starts measuring (from the pitches this visit already
  // measured, when the file holds some), ends the raise while tuning with
  // it. `panel` is the Tune view's.
  void press(const TuneSetup& setup, tune::Session* session, int panel);
  // Each pass of the Tune view while measuring: takes a strike that has
  // sounded long enough, acts on the pass view's keys and shows it.
  void pass(const TuneSetup& setup, tune::Session* session, int panel);
  // A session made afresh (a source at another rate) tunes with the
  // raise's overpull again while raising.
  void resume(const TuneSetup& setup, tune::Session* session, int panel);
  // The top line's part while raising: "pitch raise: +6.2 c overpull here"
  // for `key`; "" otherwise.
  std::string line(const TuneSetup& setup, int key) const;

 private:
  enum class Phase { Off, Measuring, Raising };
  void startMeasuring(const TuneSetup& setup, int panel);
  // Tunes with the overpull of what the file holds measured; false (and
  // the pass says why) when nothing is.
  bool startRaising(const TuneSetup& setup, tune::Session* session, int panel);
  void end(const TuneSetup& setup, tune::Session* session, int panel);
  void takeStrike(const TuneSetup& setup, const StringReading& reading);
  void show(int panel);

  Phase phase_ = Phase::Off;
  std::unique_ptr<StrikePass> strikes_;
  int measuredKeys_ = 0;  // while raising
  std::string last_;      // the pass view's line about the last strike
  bool problem_ = false;
};
