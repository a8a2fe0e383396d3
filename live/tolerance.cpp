// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/tolerance.h"

#include <cmath>

namespace tune {

ToleranceKeeper::ToleranceKeeper(double toleranceCents, double holdSeconds)
    : tolerance_(toleranceCents), hold_(holdSeconds) {}

void ToleranceKeeper::reset() {
  key_ = -1;
  runStart_ = -1.0;
  runSum_ = 0.0;
  runCount_ = 0;
  green_ = false;
  kept_ = false;
  outsideStart_ = -1.0;
}

ToleranceState ToleranceKeeper::update(int keyNumber, const Reading& reading) {
  ToleranceState s;
  if (keyNumber != key_) {
    reset();
    key_ = keyNumber;
  }
  s.inside = reading.valid && std::abs(reading.cents) <= tolerance_;
  // An invalid reading ends the green run but also clears the outside timer, so silence never
  // counts as being out of tune and kept_ survives it.
  if (reading.valid && !s.inside) {
    // Out of tune for the hold time: the next green is a tuning of its own.
    if (outsideStart_ < 0.0) outsideStart_ = reading.time;
    if (reading.time - outsideStart_ >= hold_) kept_ = false;
  } else {
    outsideStart_ = -1.0;
  }
  if (!s.inside) {
    runStart_ = -1.0;
    runSum_ = 0.0;
    runCount_ = 0;
    green_ = false;
    return s;
  }
  if (runStart_ < 0.0) runStart_ = reading.time;
  runSum_ += reading.cents;
  ++runCount_;
  const bool green = reading.time - runStart_ >= hold_;
  // True for a single reading, when a run first reaches the hold time. With a hold of 1 s and a
  // run from 3.0 s, that is the first reading at or after 4.0 s; going green again after a brief
  // slip doesn't repeat it.
  s.kept = green && !green_ && !kept_;
  kept_ = kept_ || s.kept;
  s.green = green_ = green;
  s.heldCents = runSum_ / runCount_;
  return s;
}

}  // namespace tune
