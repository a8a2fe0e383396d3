// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A pass over a list of keys struck one after another, as a technician
// goes through them: the key to strike next, each strike read once its
// string has sounded long enough, and the key of the list it is taken as.
// What a pass records of a strike is its owner's (the pitch raise keeps the
// key's present pitch); this is the machinery any such pass shares with
// the view that shows it (views/strike_pass_view.h).
#pragma once

#include <vector>

#include "live/session.h"
#include "reading/string_reading.h"
#include "views/strike_pass_view.h"

class StrikePass {
 public:
  explicit StrikePass(std::vector<int> keys);

  const std::vector<int>& keys() const { return keys_; }
  // The key to strike next: the first of the list, from just after the last
  // key taken or passed over, that is not taken yet; -1 past the end.
  int next() const;
  // The key after next() in the same sense; -1 when none.
  int afterNext() const;
  bool taken(int key) const;
  int takenCount() const;
  // `key` (one of the list) is taken with its pitch, `cents` from its
  // target: the pass goes on after it, wherever in the list it lies.
  void take(int key, double cents);
  // next() is passed over; it may still be struck later.
  void skip();

  // The strike the session heard since its last onset, read once per
  // strike when kStrikeSeconds of its sound have followed the strike: the
  // string reading of that sound (the strike's first 1000 samples left
  // out) at `a4`. False until then, and after it until the next strike.
  bool strikeRead(const tune::Session& session, double a4, StringReading* reading);
  static constexpr double kStrikeSeconds = 1.0;

  // The view's keyboard: every key of the list, taken or not.
  std::vector<StrikePassKey> viewKeys() const;

 private:
  int firstUntakenFrom(size_t index) const;

  std::vector<int> keys_;
  std::vector<bool> taken_;
  std::vector<double> cents_;
  size_t cursor_ = 0;          // where next() looks from
  double lastSince_ = -1.0;    // the session's seconds since onset at the last look
  bool strikeDone_ = false;    // the strike since that onset was read
};
