// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A sampling pass's plan: the keys to sample (every seventh key from A0 by
// default, or the ones the technician picks), the key to strike next, and
// what became of each. Skipping leaves a key as it is, Again goes back to
// the key sampled last, and a key refused (more than one string, another
// key heard) stays the next one until it is sampled or skipped. After the
// last key the plan comes back to any left behind. Value types; no state
// elsewhere.
#pragma once

#include <vector>

enum class PlannedKey { Pending, Sampled, Skipped, Refused };

class SamplingPlan {
 public:
  // Every `step`th key from A0 up to C8: 0, 7, .. 84 for 7, thirteen keys.
  static std::vector<int> everyNthKey(int step = 7);

  explicit SamplingPlan(std::vector<int> keys = everyNthKey());

  // The key to strike next, or -1 when every key is sampled or skipped.
  int next() const { return next_; }
  const std::vector<int>& keys() const { return keys_; }
  // Keys sampled or skipped.
  int done() const;
  bool planned(int key) const;
  PlannedKey state(int key) const;

  void sampled();  // the next key was sampled: on to the key after it
  void refused();  // the next key's strike was not sampled: it stays next
  void skip();     // on to the key after it, this one left as it was
  void again();    // back to the key sampled last (nothing when none was)
  // Into the plan, in order of key, or out of it; a key taken out while
  // next hands on to the key after it. A key added is sampled in its turn.
  void toggle(int key);

 private:
  // The first key after `key` still to sample, coming round to the lowest.
  int after(int key) const;

  std::vector<int> keys_;                 // rising
  std::vector<PlannedKey> states_ = std::vector<PlannedKey>(88, PlannedKey::Pending);
  int next_ = -1;
  int lastSampled_ = -1;
};
