// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// One tuning session over a stream of sound: the key followed as it is
// struck (or locked), the listened partial read against the key's target
// forty-odd times a second, further partials read for extra strobe bands,
// and the tolerance deciding when the key counts as tuned. The Tune view and
// the headless `follow` both run exactly this, so they always agree.
//
// What each key is tuned to comes from the caller (the piano file's targets,
// or equal temperament with the string's own B), as does the naming of a
// struck key (the string reading). Value types in and out; no widgets, no
// shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "live/key_follower.h"
#include "live/phase_reader.h"
#include "live/tolerance.h"
#include "live/unison_beat.h"

namespace tune {

// What one key is tuned to: partial 1's target and the string's B, which
// place every other partial's, and the partial listened to.
struct KeyTarget {
  int listenedPartial = 1;    // the partial listened to in this key's register
  double partial1Hz = 440.0;  // the target of partial 1 (the key's pitch)
  double B = 0.0;             // the string's inharmonicity
  // Hz of partial n of the string whose partial 1 lies on its target.
  double partialHz(int n) const;
  double listenedHz() const { return partialHz(listenedPartial); }
};

using TargetFor = std::function<KeyTarget(int keyNumber)>;

struct SessionOptions {
  int partial = 0;        // the partial to listen to; 0: the register's (from the target)
  int extraBands = 0;     // further partials shown as strobe bands: the lowest ones besides it
  double tolerance = ToleranceKeeper::kDefaultTolerance;
};

struct BandReading {
  int partial = 1;
  bool valid = false;
  double frequency = 0.0;
  double target = 0.0;
  double cents = 0.0;
};

struct SessionReading {
  double time = 0.0;     // s of sound at the end of the reading's window
  int key = -1;          // -1: no key yet
  bool locked = false;
  int partial = 1;       // the partial read: the listened one, or while that is lost the one standing in
  bool valid = false;    // the partial stands clear of the noise
  double frequency = 0.0;
  double target = 0.0;   // Hz, of the listened partial
  // Of the key's pitch: while the unison beats, the mean over whole beat
  // periods (see live/unison_beat.h), else the reading of the moment.
  double cents = 0.0;
  // Hz at which the key's own strings beat in the listened partial, or 0
  // when they show none (one string, or strings in tune).
  double unisonBeat = 0.0;
  ToleranceState tolerance;
  std::vector<BandReading> bands;  // the listened partial first
};

class Session {
 public:
  Session(TargetFor targets, KeyNamer namer, SessionOptions options = {}, double sampleRate = 44100.0);

  // Appends sound (-1..1); every hop appends one reading to `out`.
  void push(const double* samples, size_t n, std::vector<SessionReading>* out);
  void push(const int16_t* samples, size_t n, std::vector<SessionReading>* out);

  void lock(int keyNumber);
  void step(int delta);
  void unlock();
  int key() const { return follower_.key(); }
  double sampleRate() const { return rate_; }
  bool locked() const { return follower_.locked(); }
  void setTolerance(double cents) { keeper_.setTolerance(cents); }
  double tolerance() const { return keeper_.tolerance(); }
  // The target of the current key (after a lock or a naming).
  const KeyTarget& target() const { return target_; }
  // Asks the target of the current key again (the piano file changed).
  void retarget();
  // The partial to listen to (0: the register's), and how many further
  // partials to read as extra strobe bands; both take effect at once, the
  // new bands starting from the sound already heard.
  void setPartial(int partial);
  void setExtraBands(int bands);
  int extraBands() const { return static_cast<int>(readers_.size()) - 1; }

  // The sound heard since the last onset (the struck string), without its
  // first `skip` samples, where the strike smears every partial: the newest
  // `most` samples of it at most (up to kKeptSound), oldest first. Empty
  // before any onset or when no more than `skip` samples followed it. What
  // the caller reads the string from when it keeps a key.
  static constexpr size_t kKeptSound = 65536;
  std::vector<double> soundSinceOnset(size_t skip, size_t most) const;
  // Seconds of sound since the last onset, or a negative value before any.
  double sinceOnset() const { return follower_.sinceOnset(); }

 private:
  void listenTo(int keyNumber);

  TargetFor targets_;
  KeyFollower follower_;
  SessionOptions options_;
  ToleranceKeeper keeper_;
  UnisonBeat beat_;  // of the listened partial
  double rate_;
  int listening_ = -1;  // the key the readers are set for
  KeyTarget target_;
  std::vector<PhaseReader> readers_;  // the listened partial first
  // A partial read beside the listened one, shown while the listened one is
  // lost (a string that sounds little of it: a node near the hammer, a dip
  // of its beat): the targets carry the string's stretch, so its cents are
  // the key's too.
  PhaseReader standIn_;
  std::vector<Reading> standInReadings_;
  std::vector<std::vector<Reading>> scratch_;
  std::vector<double> heard_;  // the newest kKeptSound samples, a ring
  uint64_t heardTotal_ = 0;    // samples ever heard; the next goes to heardTotal_ % kKeptSound
};

}  // namespace tune
