// The string's own reading: from one record of a sounding piano string, the
// key it belongs to, partial 1 to a hundredth of a cent against the key's
// equal-tempered pitch, the string's inharmonicity B, and one honest
// standard uncertainty for each.
//
// How it reads a record:
//  - A Blackman-Harris (4-term) window over the whole record, side lobes
//    92 dB down, so a partial 60 dB below a loud neighbour a few bins away
//    still shows; no zero padding: each peak's frequency comes from a
//    parabola through the log power of its three top bins, corrected for
//    this window's own lobe shape by a table, which leaves less bias than
//    two-times padding would and costs nothing.
//  - Each peak's level above the local noise floor (the median power of
//    its part of the spectrum) sets its uncertainty.
//  - Candidate strings are seeded from the strongest peaks taken as partial
//    1..12; each follows its stretched series n f0 sqrt(1 + B n^2) up to 32
//    partials, refitting f0 and B as partials are found. The key is the
//    candidate that explains the most spectral weight (level above the floor
//    of every peak it takes) less a charge for each partial it predicts
//    below its top one and does not find: the octave below the true string
//    misses every odd partial, the octave above explains only the even ones.
//  - The string: weighted least squares of f_n^2 / n^2 = f0^2 + n^2 f0^2 B
//    (linear in f0^2 and f0^2 B), each partial weighted by its precision,
//    the partial that fits worst dropped while it lies beyond a robust bound;
//    the covariance is scaled up by the residuals when they exceed the noise.
//  - Partial 1 is taken as measured when it stands 20 dB clear of the noise,
//    else from the fit as f0 sqrt(1 + B).
//
// A note that dies away early (the top octave sounds for a tenth of a
// second) is read over the shortest prefix of the record, halving down to
// 4096 samples, that still holds 90 % of its energy; `samplesRead` says how
// much was used.
//
// The record: any stretch of a sounding note; a note's onset inside the
// record smears every peak, so a caller reads after the onset (the pitch
// measurement's record, 65536 samples from its 1000-sample shift, is such a
// stretch for a note struck before it).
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
