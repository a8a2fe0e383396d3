// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// When a string counts as tuned: its readings hold inside the tolerance
// (default +/-0.5 cent) for a moment (default 1 s) without a gap. The
// reading then turns green, and the moment it does is when the view keeps
// the key as tuned, with the reading it held. A key is kept once: striking
// it again to check turns it green again but keeps nothing more, until it
// has been out of tune (readings outside the tolerance for the hold time,
// not a strike's first moments) or another key was listened to.
//
// Value types in and out; no widgets, no shared state.
#pragma once

#include "live/phase_reader.h"

namespace tune {

struct ToleranceState {
  bool inside = false;  // this reading lies inside the tolerance
  bool green = false;   // the readings have held inside it for the hold time
  bool kept = false;    // the reading turned green just now, for the first time since the key was out of tune
  double heldCents = 0.0;  // mean cents over the held run (when green)
};

class ToleranceKeeper {
 public:
  static constexpr double kDefaultTolerance = 0.5;  // cents
  static constexpr double kDefaultHold = 1.0;       // seconds

  explicit ToleranceKeeper(double toleranceCents = kDefaultTolerance, double holdSeconds = kDefaultHold);
  void setTolerance(double cents) { tolerance_ = cents; }
  double tolerance() const { return tolerance_; }

  // One reading of key `keyNumber`. A new key, an invalid reading or one
  // outside the tolerance starts the run afresh.
  ToleranceState update(int keyNumber, const Reading& reading);
  void reset();

 private:
  double tolerance_;
  double hold_;
  int key_ = -1;
  double runStart_ = -1.0;  // time of the first reading of the run, or < 0
  double runSum_ = 0.0;
  int runCount_ = 0;
  bool green_ = false;
  bool kept_ = false;          // kept, and not out of tune since
  double outsideStart_ = -1.0;  // time of the first reading of a run outside, or < 0
};

}  // namespace tune
