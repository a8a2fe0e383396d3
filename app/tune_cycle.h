// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view's pass of the main loop: the live sound from the ring of
// beat buffers goes through one tuning session, and the newest reading is
// drawn. The view owns the capture from the pass that enters it and hands it
// back on leave(), after which the caller runs reset(). The main loop holds
// the one cycle; its session, made when the view is first entered, lasts
// until the loop ends.
#pragma once

#include <memory>
#include <vector>

#include "app/ring_sound.h"
#include "app/pitch_raise_pass.h"
#include "app/reference_tone_player.h"
#include "app/tune_setup.h"
#include "live/session.h"
#include "piano/visit_order.h"

class TuneCycle {
 public:
  // One pass: the first since entering shows the view and restarts the ring
  // for it; each takes the new sound, keeps the keys held in tune and draws
  // the newest reading.
  void pass();
  // Whether the view has the capture: it ran since it was last left.
  bool entered() const { return entered_; }
  // Hides the view and gives the capture back.
  void leave();

 private:
  void enter();
  void makeSession();
  bool applyEvents();  // true when there were any
  void show(const tune::SessionReading* r);
  // The top line's start: the visit's order, the key now and the next.
  std::string visitLine() const;

  bool entered_ = false;
  RingSound ring_;
  std::unique_ptr<tune::Session> session_;
  int pianoSeen_ = -1;  // pianoChanges() when the session was made
  TuneSetup setup_;
  std::vector<bool> tunedKeys_;  // 88 entries once entered: kept as tuned
  VisitOrder order_ = VisitOrder::None;  // once a key is kept, the lock moves on in this order
  PitchRaisePass raise_;
  ReferenceTonePlayer tone_;
  // The readings of the pass; reused so a pass obtains no memory once warm.
  std::vector<tune::SessionReading> readings_;
};
