// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "piano/sampling_plan.h"

#include <algorithm>

#include "piano/keys.h"

// Keeps a rising list of keys to sample, a state per key and the one key to strike next. sampled()
// and skip() record an outcome and let after() pick the next open key, while refused() leaves the
// choice alone. A next_ of -1 means nothing is left, until again() or toggle() sets a key.
std::vector<int> SamplingPlan::everyNthKey(int step) {
  std::vector<int> keys;
  for (int k = 0; k < kKeyCount && step > 0; k += step) keys.push_back(k);
  return keys;
}

SamplingPlan::SamplingPlan(std::vector<int> keys) {
  // Keys index states_ unchecked, so out-of-range ones go first; sorting then puts duplicates side
  // by side, which std::unique needs.
  std::erase_if(keys, [](int k) { return k < 0 || k >= kKeyCount; });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  keys_ = std::move(keys);
  next_ = keys_.empty() ? -1 : keys_.front();
}

int SamplingPlan::done() const {
  return static_cast<int>(std::count_if(keys_.begin(), keys_.end(), [&](int k) {
    return states_[static_cast<size_t>(k)] == PlannedKey::Sampled || states_[static_cast<size_t>(k)] == PlannedKey::Skipped;
  }));
}

bool SamplingPlan::planned(int key) const { return std::find(keys_.begin(), keys_.end(), key) != keys_.end(); }

PlannedKey SamplingPlan::state(int key) const {
  return key >= 0 && key < kKeyCount ? states_[static_cast<size_t>(key)] : PlannedKey::Pending;
}

int SamplingPlan::after(int key) const {
  const auto open = [&](int k) {
    const PlannedKey s = states_[static_cast<size_t>(k)];
    return s == PlannedKey::Pending || s == PlannedKey::Refused;
  };
  for (const int k : keys_) {
    if (k > key && open(k)) return k;
  }
  // Includes `key` itself, so a key still open can come back as its own successor.
  for (const int k : keys_) {
    if (k <= key && open(k)) return k;
  }
  return -1;
}

void SamplingPlan::sampled() {
  if (next_ < 0) return;
  states_[static_cast<size_t>(next_)] = PlannedKey::Sampled;
  lastSampled_ = next_;
  // The state is written first; otherwise after() could return this same key.
  next_ = after(next_);
}

void SamplingPlan::refused() {
  if (next_ >= 0) states_[static_cast<size_t>(next_)] = PlannedKey::Refused;
}

void SamplingPlan::skip() {
  if (next_ < 0) return;
  states_[static_cast<size_t>(next_)] = PlannedKey::Skipped;
  next_ = after(next_);
}

void SamplingPlan::again() {
  if (lastSampled_ >= 0 && planned(lastSampled_)) next_ = lastSampled_;
}

void SamplingPlan::toggle(int key) {
  if (key < 0 || key >= kKeyCount) return;
  if (planned(key)) {
    const int following = after(key);
    std::erase(keys_, key);
    states_[static_cast<size_t>(key)] = PlannedKey::Pending;
    // With 0, 7 and 14 open, removing 7 moves next_ to 14; if 7 alone was open, after() returned 7
    // and the plan ends.
    if (next_ == key) next_ = following == key ? -1 : following;
    if (lastSampled_ == key) lastSampled_ = -1;
    return;
  }
  keys_.insert(std::upper_bound(keys_.begin(), keys_.end(), key), key);
  states_[static_cast<size_t>(key)] = PlannedKey::Pending;
  // Only a finished plan jumps to the added key.
  if (next_ < 0) next_ = key;
}
