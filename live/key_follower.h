// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Which key the live view listens to, followed as keys are struck: a new key
// is taken only on an onset and only when the string reading names it with
// confidence. Between onsets nothing moves it, so an octave jump of the
// reading or the decaying tail of the note never changes the key. A locked
// key is kept whatever is struck.
//
// An onset is a strike: new partials appearing where the sound so far had
// none (a key struck as loud as the one just damped, or softer), partials
// growing past what they held (a louder strike, a hammer's knock above
// them), whatever the level; the sound's very first strike is its rise out
// of silence. One strike gives one onset wherever it falls in a block: what
// is compared with it never reaches back into the last strike's attack.
//
// After an onset the key is named from records of the sound since it, of a
// few lengths (4096 to 16384 samples), the longest the sound allows, until
// two namings agree on records that share at most half their samples. The
// namer declines what one record cannot tell (a low string's partials too
// close for the record to part them), so the lowest keys wait for longer
// records and the keys above are named from short ones.
//
// The naming itself is handed in (a function over a stretch of sound), so
// the follower can be tested with any namer and reused by every front end.
// Value types in and out; no widgets, no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tune {

// Names the key (0 = A0 .. 87 = C8) sounding in `n` samples (-1..1) at
// `sampleRate`, or nothing when it cannot name one with confidence from
// this record alone.
using KeyNamer = std::function<std::optional<int>(const double* samples, size_t n, double sampleRate)>;

class KeyFollower {
 public:
  static constexpr int kBlock = 512;           // samples per level block and onset test
  // A strike: new partials, the magnitude in one band that stands above
  // everything the sound held there since the last attack (a little more
  // than the most at the same bins and their neighbours, over 0.7 s)
  // making up this share of all the sound's magnitude. Noise, a decaying
  // note and a unison's beat hardly show any; a new key shows its partials,
  // a louder strike its growth.
  static constexpr double kOnsetNovelty = 0.12;
  // Before there is anything to compare with (the sound's first moments):
  // a rise of the level over the quietest block so far.
  static constexpr double kOnsetRiseDb = 9.0;
  static constexpr double kOnsetFloorDb = -85.0;  // an onset must reach this level (dBFS RMS)
  // The first naming this long after the onset, the last no later than
  // kLastNaming; a naming that gives no key is tried again kNamingStep later.
  static constexpr double kFirstNaming = 0.1;
  static constexpr double kNamingStep = 0.035;
  static constexpr double kLastNaming = 1.2;
  // Record lengths the namer is given (a few, so the transforms' plans stay
  // made): the longest the sound since the onset holds.
  static constexpr std::array<size_t, 5> kRecordLengths = {4096, 6144, 8192, 12288, 16384};

  explicit KeyFollower(KeyNamer namer, double sampleRate = 44100.0);

  // Appends sound (-1..1). Returns true when the key changed.
  bool push(const double* samples, size_t n);

  // The key listened to, or -1 before any was named.
  int key() const { return key_; }
  bool locked() const { return locked_; }
  // Locks the key (a click on the keyboard strip); arrows step it by one.
  void lock(int keyNumber);
  void step(int delta);
  void unlock() { locked_ = false; }
  // True from an onset until its key is named (or naming gives up), while
  // unlocked: what sounds then may be a new key, so nothing is read.
  bool naming() const { return !locked_ && namingActive_; }
  // Seconds of sound since the last onset, or a negative value before any.
  double sinceOnset() const;
  // True once after a struck key was named (two namings agreed), locked or
  // not: the namer has just seen that string.
  bool takeConfirmed() { return std::exchange(confirmed_, false); }
  // Forgets the sound and any unlocked key.
  void reset();

 private:
  // One band of the onset's spectral test: the magnitudes of a Hann frame
  // of `frame` samples in bins first..last, each frame also kept (each bin
  // as the maximum of it and its neighbours) for later frames.
  struct Band {
    int frame = 0;
    int first = 0, last = 0;           // bins
    std::vector<double> window, windowed, power, magnitude;
    struct Kept {
      uint64_t end;                    // sample after the frame's last
      std::vector<double> spread;      // max of each bin and its neighbours
    };
    std::deque<Kept> kept;
  };
  void block(const double* x);
  double level(const double* x);
  struct Novelty {
    double grown = 0.0;     // magnitude standing above what was kept (units of full scale)
    double whole = 0.0;     // the frame's whole magnitude in the band
    bool compared = false;  // there was enough kept to compare with
    bool spanned = false;   // and it spans enough of the sound since the attack
  };
  // The newest frame of `band` against what it kept.
  Novelty novelty(Band& band);
  void tryNaming();
  // The namer's key for sinceOnset_[start, start + length), or -1.
  int nameRecord(size_t start, size_t length);
  bool dying(size_t start, size_t length) const;

  KeyNamer namer_;
  double rate_;
  int key_ = -1;
  bool locked_ = false;
  std::vector<double> pending_;  // samples of the block being filled
  std::vector<double> recent_;   // the newest samples, as long as the longest band's frame
  Band short_, long_;
  static constexpr int kLevelBlocks = 4;
  std::array<double, kLevelBlocks> blockEnergy_{};  // of the last blocks, a ring
  uint64_t blockCount_ = 0;
  std::deque<double> sinceAttack_; // levels since the last attack, within the rise's history
  std::vector<double> sinceOnset_; // sound since the last onset (capped)
  uint64_t total_ = 0;
  int64_t onsetAt_ = -1;           // sample of the last onset
  bool namingActive_ = false;
  double nextNaming_ = 0.0;        // s after the onset
  struct Named {
    int key;
    size_t start, length;          // the record, samples into sinceOnset_
  };
  std::optional<Named> candidate_; // a naming waiting for a second on another record
  bool confirmed_ = false;
};

}  // namespace tune
