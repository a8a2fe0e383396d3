// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling pass's part of the main loop: while its view is chosen it
// owns the capture, as the Tune view does, and listens to the ring of beat
// buffers. It names the next key of the plan to strike; each strike's
// record (from 1000 samples after the strike, up to 65536, as `sample`
// takes one) is read once it is whole, and the string, when it is the key
// named and sounds alone, goes into the open piano, and the view names the
// next key. After the last one the Piano view shows the new curve.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/ring_sound.h"
#include "app/tune_setup.h"
#include "live/session.h"
#include "piano/sampling_plan.h"

class SamplingPass {
 public:
  // One pass of the main loop while the view is chosen and measuring runs.
  void pass();
  // Whether the pass has the capture: it ran since it was last left.
  bool entered() const { return entered_; }
  // Gives the capture back (the caller then presents the mode afresh).
  void leave();
  // Draws the view as things stand (also while measuring is stopped).
  void show();

 private:
  void enter();
  void finish();  // on to the Piano view; the next pass lays out a new plan
  bool applyEvents();
  // Reads the strike heard since the last onset and samples it when it is
  // the key named and sounds alone.
  void readStrike();

  bool entered_ = false;
  RingSound ring_;
  TuneSetup setup_;
  std::unique_ptr<tune::Session> session_;  // for its onsets and the sound since
  SamplingPlan plan_;
  bool planBegun_ = false;     // a plan laid out for this piano (kept while the view comes and goes)
  double sinceOnset_ = -1.0;   // at the last look; it falls at each new strike
  bool strikeRead_ = true;     // the strike heard last has been read
  std::string heard_;
  bool refused_ = false;
  std::vector<tune::SessionReading> readings_;
};

// The one pass of the program.
SamplingPass& samplingPass();
