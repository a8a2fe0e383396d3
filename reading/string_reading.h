// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string's own reading: from one record of a sounding piano string, the
// key it belongs to, partial 1 to a hundredth of a cent against the key's
// equal-tempered pitch, the string's inharmonicity B, and one honest
// standard uncertainty for each.
//
// How it reads a record:
//  - A Blackman-Harris (4-term) window over the record, side lobes 92 dB
//    down, so a partial 60 dB below its loud neighbours still shows. No zero
//    padding: each peak's frequency comes from a parabola through the log
//    power of its three top bins, corrected by a table of this window's own
//    lobe shape; that leaves under 1e-4 bin of bias, less than two-times
//    padding would, at half the transform's cost.
//  - Each peak's level above the local noise floor (from the lowest fifth of
//    blocks of 128 bins, which lies between the lobes of even a bass
//    string's close partials) sets its uncertainty, widened for a partial
//    whose decay broadens its lobe. Peaks below 10 dB above the floor, 70 dB below the
//    strongest, or where a side lobe of a far stronger close peak may lie,
//    are not peaks.
//  - Candidate strings are seeded from the ten strongest peaks, each taken
//    as partial 1..12; each candidate follows its stretched series
//    n f0 sqrt(1 + B n^2) up to 32 partials (ending after four missing in a
//    row), refitting f0 and B as partials are found, its search window set
//    by the fit's own spread. The key is the candidate that explains the
//    most spectral weight (each peak's dB above the floor, none for peaks
//    50 dB below the strongest) less three quarters of what its neighbours
//    lead one to expect of each partial it misses below its top one: the
//    octave below the true string misses every odd partial, the octave
//    above explains only the even ones.
//  - The string: weighted least squares of f_n^2 / n^2 = f0^2 + n^2 f0^2 B
//    (linear in f0^2 and f0^2 B), each partial weighted by its precision;
//    the partial whose leave-one-out residual is worst is dropped while it
//    lies beyond four robust scales (used = false); the covariance is scaled
//    up by the residuals when they exceed the noise. With one partial number
//    only, B is the register's typical value and its uncertainty that value.
//  - Partial 1 is its own peak wherever the string took one within the
//    fit's reach, however weak (the fit's f0 sqrt(1 + B) strays from the
//    string's own partial 1 by cents where the lowest partials do not follow
//    the law, as a wound string's do not); from the fit only where there is
//    none, and then its uncertainty adds twice the root mean square stray of
//    the lowest three partials from the law.
//  - No key when: no partial stands 25 dB clear; the string's partials hold
//    less than 75 % of the peaks' energy up to its top partial (noise, a
//    chord); a string with partial 1 below 1 kHz shows fewer than three
//    partials; or partial 1 lies off the keyboard.
//
// A note that dies away early (the top octave sounds for a tenth of a
// second) is named over the shortest prefix of the record, halving down to
// 4096 samples, that still holds 90 % of its energy, and if no string is
// found there, over shorter prefixes still while they are twice as loud as
// the record (steady sound, noise above all, never). Its partial 1 is then
// read again over as much of the note as holds it, the longest prefix whose
// end lies within 30 dB of the record's loudest part: not the attack alone,
// where the pitch still settles, nor the clutter a sampled note may leave
// after it died. `samplesRead` says how much partial 1 was read over.
//
// The record: any stretch of a sounding note; a note's onset inside the
// record smears every peak, so a caller reads after the onset. Measured on
// sampled pianos with the record starting 1000 samples after the onset and
// 65536 long: the pitch measurement's record (65536 samples from its
// 1000-sample shift) when the note is struck at its start.
//
// The uncertainties cover the noise, and partial 1's also how the string
// moves within the record: partial 1 (or the lowest partial the fit used)
// is read again over each quarter of the record, and half of what the
// quarters spread beyond their own noise is added, so on two or three
// strings beating (the blended peak wanders with the beat) or a pitch still
// settling, it covers what a record placed a little differently, or a
// repeated strike, would read. On a single string the quarters agree and
// add nothing (a spread their noise gives more often than one time in
// twenty is all that counts). The wander of an unresolved unison's peak
// also shows in B's uncertainty through the residuals.
//
// No shared measurement state, no widgets: value types in and out. Safe to
// call from any thread (the FFT's plan cache is locked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr int kReadingKeys = 88;          // A0 (key 0) .. C8 (key 87)
inline constexpr int kReadingA4Key = 48;
inline constexpr double kReadingA4Lowest = 400.0;
inline constexpr double kReadingA4Highest = 480.0;
inline constexpr int kReadingMaxPartials = 32;
inline constexpr size_t kReadingShortestRecord = 4096;
inline constexpr size_t kReadingLongestRecord = size_t{1} << 20;

struct ReadingOptions {
  double a4 = 440.0;                       // Hz, kReadingA4Lowest..kReadingA4Highest
  int maxPartials = kReadingMaxPartials;   // 1..32 partials followed and fitted
};

struct PartialReading {
  int number = 0;                 // 1 = the fundamental
  double frequency = 0.0;         // Hz, as measured
  double amplitudeDb = 0.0;       // dB relative to full scale (a full-scale sine is 0 dB)
  double snrDb = 0.0;             // peak power above the local noise floor, dB
  double uncertaintyCents = 0.0;  // one standard uncertainty of `frequency`
  bool used = false;              // taken into the fit of f0 and B
};

struct StringReading {
  bool found = false;     // false: silence, noise, or no string explains the record
  std::string error;      // non-empty only when the input itself was unusable; says why
  int keyNumber = -1;     // 0 = A0 .. 87 = C8; -1 when not found
  std::string key;        // "A0", "C#4", ...; empty when not found
  double a4 = 440.0;      // the A4 the cents are read against, Hz
  double f0 = 0.0;        // the fitted string's f0, Hz
  double partial1 = 0.0;  // partial 1, Hz: measured, or f0 sqrt(1 + B) from the fit
  bool partial1Measured = false;
  double cents = 0.0;     // partial1 against the key's equal-tempered pitch at a4
  double centsUncertainty = 0.0;
  double B = 0.0;         // inharmonicity as fitted (may lie a little below 0 within its uncertainty)
  double BUncertainty = 0.0;
  size_t samplesRead = 0; // the record's first samples the reading used (a note dying early is read over a prefix)
  std::vector<PartialReading> partials;  // the partials found, in order of number
};

// Reads one record of 16-bit samples (full scale 32768). A record shorter
// than kReadingShortestRecord or longer than kReadingLongestRecord, a sample
// rate outside 8000..384000 Hz, or options out of range give found = false
// and a message in `error`.
StringReading readString(std::span<const int16_t> samples, double sampleRate,
                         const ReadingOptions& options = {});
// The same for samples in floating point with full scale 1.0.
StringReading readString(std::span<const double> samples, double sampleRate,
                         const ReadingOptions& options = {});

// "A0" .. "C8" for 0..87; empty otherwise.
std::string readingKeyName(int keyNumber);
// Equal-tempered pitch of key 0..87 at the given A4, Hz.
double readingKeyFrequency(int keyNumber, double a4);
