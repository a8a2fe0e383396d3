// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic piano-like test tone: the one generator behind the "tone:" sound
// source and the tonegen tool. Qt-free and deterministic: the same spec and
// sample rate always give the same samples, so tests can compare a recorded
// stretch with the generator's own output for the same span.
//
// A note is struck at sample 0 and again every kStrikePeriodSeconds. Each
// strike sounds two strings a beat rate apart (or one to three strings as the
// spec says); string s carries partials n = 1.. at n * f_s * sqrt(1 + B n^2),
// each decaying exponentially, and the damper stops the note shortly before
// the next strike. On request the note sounds more like a real one: a prompt
// sound and a slower aftersound, the knock of the hammer, a wound string's
// low partials off the stiff-string law, a weak partial 1, room noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr double kStrikePeriodSeconds = 4.0;
// Hz between the two strings: a slow unison. Much faster (0.3 Hz) and the
// split partial peaks of the lowest keys, A#0 to C1, make the spacing of
// the partials read a key too low.
inline constexpr double kDefaultBeatRate = 0.15;
inline constexpr int kDefaultPartials = 12;

// Loudness: the highest sample of a strike, in its first second, lies at
// kTonePeakFraction of full scale (or the spec's `level`); the deepest swing
// either way stays within kToneSwingLimit, and nothing later in the strike
// is louder, so it never clips.
inline constexpr double kTonePeakFraction = 0.5;
inline constexpr double kToneSwingLimit = 0.9;
inline constexpr int kMaxToneStrings = 3;
// The damper falls this long before the next strike and silences the note
// with this time constant.
inline constexpr double kToneDamperLeadSeconds = 0.5;
inline constexpr double kToneDamperTauSeconds = 0.04;
inline constexpr double kToneShortestPeriod = 0.6;  // s: the damper's lead and a little of the note
// The hammer's knock: white noise dying with this time constant from the
// strike on, over after kHammerLengthSeconds (where it is far below one
// 16-bit step).
inline constexpr double kHammerTauSeconds = 0.005;
inline constexpr double kHammerLengthSeconds = 0.075;

struct ToneSpec {
  double frequency = 440.0;     // equal-tempered (A4 = 440 Hz) or given frequency, Hz
  double cents = 0.0;           // detune applied to `frequency`
  double beatRate = kDefaultBeatRate;  // Hz; the strings lie at f0 -/+ beatRate/2
  double inharmonicity = -1.0;  // B; negative: register-typical value
  int partials = kDefaultPartials;     // upper bound; partials near Nyquist are left out
  double level = kTonePeakFraction;    // highest sample of the first second, fraction of full scale
  std::string text;             // the description as given, for messages

  // The unison: 1 to kMaxToneStrings strings, spaced evenly across
  // `beatRate` Hz of the fundamental, or across `spread` cents when that is
  // given, or each at its own `offsets` cents (which then set the count).
  int strings = 2;
  double spread = -1.0;              // cents between the outermost strings; negative: `beatRate` spaces them
  std::vector<double> offsets;       // cents of each string from fundamental()
  std::vector<double> gains;         // dB of each string (strings without one: 0)
  std::vector<double> wound;         // cents of partials 1, 2, ... off the stiff-string law
  double partial1Db = 0.0;           // partial 1's level against the 1/n law, dB (below 0: a weak fundamental)
  double decay = -1.0;               // s: partial 1's time constant; negative: register-typical
  // The coupled strings' double decay: an aftersound this many dB below the
  // prompt sound at the strike, decaying `afterDecay` s (partial 1; negative:
  // 5 times `decay`) where the prompt sound decays in `decay`.
  std::optional<double> aftersound;
  double afterDecay = -1.0;
  std::optional<double> hammer;      // dB: the hammer's knock at the strike against the strings' peak
  std::optional<double> noise;       // dB: steady white noise (RMS) against the strings' peak
  uint64_t seed = 1;                 // of the hammer's knock and the noise
  // The sound card the tone is captured by: its clock this many ppm fast
  // (slow when negative), so the samples are the tone's taken that much
  // more often than they are called: rendered at the sample rate times
  // (1 + clockPpm 1e-6). 0: an exact clock.
  double clockPpm = 0.0;
  // s between strikes. Not part of the text: for tools that place strikes
  // themselves; at least kToneShortestPeriod.
  double strikePeriod = kStrikePeriodSeconds;

  // Fundamental of the note after detuning, Hz (mean of the two strings).
  double fundamental() const;
  // B actually used: `inharmonicity` or the register-typical value.
  double effectiveInharmonicity() const;
};

// One string of a spec's unison, as the generator sounds it.
struct ToneString {
  double fundamental = 0.0;      // Hz: f of n f sqrt(1 + B n^2)
  double gainDb = 0.0;
  std::vector<double> partials;  // Hz of partials 1 .. spec.partials (wound offsets included)
};

// The strings the generator sounds for `spec`, with every partial's
// frequency: the truth a test or a tool compares readings with. Partials at
// or above 0.45 of the sample rate are listed but not sounded.
std::vector<ToneString> toneStrings(const ToneSpec& spec);

// Register-typical inharmonicity for a fundamental in Hz: about 0.0004 at
// A4, growing towards the treble and shrinking towards the bass.
double typicalInharmonicity(double fundamentalHz);

// Key names A0..C8 with sharps ("A4", "C#2"): frequency in equal temperament
// with A4 = 440 Hz. Returns false for anything else.
bool keyNameFrequency(const std::string& name, double* hz);

// Parses "KEY|FREQ[,cents=X][,beats=HZ][,b=B][,partials=N][,level=L]", with or without
// a leading "tone:", and the settings of a more real note: strings=N (1..3),
// spread=CENTS, offsets=C:C:C, gains=DB:DB:DB, wound=C:C:..., p1=DB,
// decay=S, after=DB, afterdecay=S, hammer=DB, noise=DB, seed=N, and the
// card that captures it, clock=PPM (-1000..1000). On failure
// returns false and sets `error` to a message naming the offending text and
// why; `spec` is left unchanged.
bool parseToneSpec(const std::string& text, ToneSpec* spec, std::string* error);

// Rendering cost is a few nanoseconds per partial and sample: each partial
// is a complex phasor turned and shrunk by one multiplication per sample,
// set afresh from the closed form at the start of every block of
// kToneSyncSamples (so rounding never accumulates) and at every strike.
// A sample's value depends only on its position, never on how the caller
// splits its reads or where it skipped to.
inline constexpr uint64_t kToneSyncSamples = 1024;

class ToneGenerator {
 public:
  ToneGenerator(const ToneSpec& spec, double sampleRate);

  // Writes the next `n` samples (16-bit, rounded, clipped) and advances the
  // position.
  void render(int16_t* out, size_t n);
  // Advances the position without producing samples; O(1).
  void skip(uint64_t n) { setPosition(position_ + n); }
  uint64_t position() const { return position_; }
  void setPosition(uint64_t position) {
    position_ = position;
    synced_ = false;
  }
  // The closed form at `position`, before rounding: one exp and one sin per
  // partial. Slow; it is what the fast rendering is checked and measured
  // against.
  double referenceValue(uint64_t position) const;
  // The next `n` values before rounding and clipping, added into `acc`, for
  // a caller mixing several notes; advances the position as render() does.
  void mix(double* acc, size_t n);

 private:
  struct Partial {
    double omega;      // radians per sample
    double amplitude;  // in sample units
    double decay;      // exponent per sample: amplitude * exp(-t * decay)
    double stepRe;     // exp(-decay) * e^(i omega): one sample's turn
    double stepIm;
  };
  // Adds the next `n` unrounded values into `acc` (zeroed by the caller) and
  // advances the position.
  void renderValues(double* acc, size_t n);
  // The next `n` values, a block of up to kToneSyncSamples at a time, each
  // handed to take(values, length).
  template <typename Take>
  void inBlocks(size_t n, Take take);
  void syncTo(uint64_t t);  // phasors at strike time t from the closed form
  double envelope(uint64_t t) const;  // attack ramp and damper at strike time t
  double noises(uint64_t position) const;  // the hammer's knock and the room noise

  double rate_;
  uint64_t strikePeriod_;
  uint64_t damperStart_;
  double damperTau_;      // samples
  double attackSamples_;
  uint64_t hammerSamples_;
  double hammerAmplitude_ = 0.0;  // sample units; 0: none
  double noiseAmplitude_ = 0.0;
  uint64_t seed_;
  std::vector<Partial> partials_;
  uint64_t position_ = 0;
  // Phasor of each partial at position_ (amplitude, decay and phase folded
  // in); valid while synced_.
  std::vector<double> re_;
  std::vector<double> im_;
  bool synced_ = false;
};
