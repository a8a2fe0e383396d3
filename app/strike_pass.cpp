// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/strike_pass.h"

#include <algorithm>
#include <span>

// Walks a key list with three index-matched vectors and one cursor. Taking a key marks it and
// moves the cursor; skipping moves only the cursor, and lookups scan forward from it without
// wrapping. The sizes are read from keys_ after the move, so keys_ must stay declared first.
StrikePass::StrikePass(std::vector<int> keys)
    : keys_(std::move(keys)), taken_(keys_.size(), false), cents_(keys_.size(), 0.0) {}

int StrikePass::firstUntakenFrom(size_t index) const {
  for (size_t i = index; i < keys_.size(); ++i) {
    if (!taken_[i]) return static_cast<int>(i);
  }
  return -1;
}

int StrikePass::next() const {
  const int i = firstUntakenFrom(cursor_);
  return i < 0 ? -1 : keys_[static_cast<size_t>(i)];
}

int StrikePass::afterNext() const {
  const int i = firstUntakenFrom(cursor_);
  if (i < 0) return -1;
  const int j = firstUntakenFrom(static_cast<size_t>(i) + 1);
  return j < 0 ? -1 : keys_[static_cast<size_t>(j)];
}

bool StrikePass::taken(int key) const {
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  return it != keys_.end() && taken_[static_cast<size_t>(it - keys_.begin())];
}

int StrikePass::takenCount() const { return static_cast<int>(std::count(taken_.begin(), taken_.end(), true)); }

void StrikePass::take(int key, double cents) {
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return;
  const size_t i = static_cast<size_t>(it - keys_.begin());
  taken_[i] = true;
  cents_[i] = cents;
  // May move backwards: with 40, 41, 42, skipping two and taking 42 ends the pass, but then taking
  // 40 makes 41 next again.
  cursor_ = i + 1;
}

void StrikePass::skip() {
  const int i = firstUntakenFrom(cursor_);
  if (i >= 0) cursor_ = static_cast<size_t>(i) + 1;
}

bool StrikePass::strikeRead(const tune::Session& session, double a4, StringReading* reading) {
  const double since = session.sinceOnset();
  // Time since onset only falls at a new onset, as from 1.3 to 0.1.
  if (since < lastSince_) strikeDone_ = false;  // struck again
  lastSince_ = since;
  if (strikeDone_ || since < kStrikeSeconds) return false;
  // Set before the length check, so a record too short uses up its strike.
  strikeDone_ = true;
  const std::vector<double> sound = session.soundSinceOnset(1000, tune::Session::kKeptSound);
  if (sound.size() < kReadingShortestRecord) return false;
  ReadingOptions options;
  options.a4 = a4;
  *reading = readString(std::span<const double>(sound), session.sampleRate(), options);
  // True means a reading was made; its found flag may still be false.
  return true;
}

std::vector<StrikePassKey> StrikePass::viewKeys() const {
  std::vector<StrikePassKey> out;
  // Untaken keys carry 0.0 cents, so check taken first.
  for (size_t i = 0; i < keys_.size(); ++i) out.push_back({keys_[i], taken_[i], cents_[i]});
  return out;
}
