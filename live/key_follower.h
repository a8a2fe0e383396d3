// Which key the live view listens to, followed as keys are struck: a new key
// is taken only on an onset (a rise of energy) and only when the string
// reading names it with confidence. Between onsets nothing moves it, so an
// octave jump of the reading or the decaying tail of the note never changes
// the key. A locked key is kept whatever is struck.
//
// The naming itself is handed in (a function over a stretch of sound), so
// the follower can be tested with any namer and reused by every front end.
// Value types in and out; no widgets, no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace tune {

// Names the key (0 = A0 .. 87 = C8) sounding in `n` samples (-1..1) at
// `sampleRate`, or nothing when it cannot name one with confidence.
using KeyNamer = std::function<std::optional<int>(const double* samples, size_t n, double sampleRate)>;

class KeyFollower {
 public:
  static constexpr int kBlock = 512;         // samples per energy block
  static constexpr double kOnsetRiseDb = 9.0;  // over the quietest block of the last 0.25 s
  // Or this much within 46 ms: a key struck as loud as the one still sounding.
  static constexpr double kOnsetFastRiseDb = 2.5;
  // Or a new spectrum: the magnitudes that grew since the block before add
  // up to this share of what was there (a key struck while another still
  // sounds at the same loudness).
  static constexpr double kOnsetFlux = 0.8;
  static constexpr double kOnsetFloorDb = -60.0;  // an onset must reach this level (dBFS RMS)
  // After an onset the key is named from the sound since the onset, at these
  // times (s), until two namings in a row agree: early enough to show the
  // key within 0.3 s, with the later tries as the partials settle.
  static constexpr double kNamingTimes[] = {0.1, 0.13, 0.16, 0.19, 0.22, 0.25, 0.28, 0.32, 0.4, 0.5};
  // The spectral flux counts bins from this frequency up: below it a bass
  // string's neighbouring partials share bins and beat from frame to frame.
  static constexpr double kFluxLowestHz = 340.0;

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
  bool naming() const { return !locked_ && nextNaming_ < std::size(kNamingTimes); }
  // Seconds of sound since the last onset, or a negative value before any.
  double sinceOnset() const;
  // True once after a struck key was named (two namings agreed), locked or
  // not: the namer has just seen that string.
  bool takeConfirmed() { return std::exchange(confirmed_, false); }
  // Forgets the sound and any unlocked key.
  void reset();

 private:
  void block(const double* x);
  // Spectral flux of the newest frame against the one before (0 = no change).
  double flux();
  void tryNaming();

  KeyNamer namer_;
  double rate_;
  int key_ = -1;
  bool locked_ = false;
  std::vector<double> pending_;      // samples of the block being filled
  std::vector<double> frame_;        // the last two blocks, oldest first
  std::vector<double> windowed_;     // scratch for the frame's transform
  std::vector<double> magnitude_;    // of the frame before
  std::vector<double> power_;        // scratch
  static constexpr int kLevelBlocks = 4;
  std::array<double, kLevelBlocks> blockEnergy_{};  // of the last blocks, a ring
  uint64_t blockCount_ = 0;
  std::vector<double> recentDb_;     // levels of the last blocks, oldest first
  std::vector<double> sinceOnset_;   // sound since the last onset (capped)
  uint64_t total_ = 0;
  int64_t onsetAt_ = -1;             // sample of the last onset
  size_t nextNaming_ = 0;            // index into kNamingTimes; past the end: done
  int lastNamed_ = -1;               // what the previous naming since the onset gave
  bool confirmed_ = false;
};

}  // namespace tune
