// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading: the record checked, the part of it the note sounds
// in, then its peaks (peaks.cpp), the string they hold and its key
// (naming.cpp, through the fit in string_fit.cpp), and the reading with its
// uncertainties. Must not touch the measurement state or any widget;
// everything it needs comes in through its arguments.
#include "reading/string_reading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "platform/fft.h"
#include "reading/naming.h"
#include "reading/peaks.h"
#include "reading/string_fit.h"

namespace {

using namespace string_reading;

constexpr double kCentsPerLn = 1200.0 / std::numbers::ln2;

// How far partial 1, where no peak of it is found, may stray from the
// stiff-string law the fit extends down to it: real strings' lowest
// partials stray (a wound string's by several cents, partial 1 most), and
// the lowest partials the fit took show by how much. Twice the root mean
// square of their residuals beyond their own noise, in cents.
constexpr int kStrayPartials = 3;
constexpr double kStrayGrowth = 2.0;
// A faint partial 1: a peak at least this clear of the floor (noise alone
// passes it in one search of the reach in a hundred), within ten cents and
// four of the fit's own uncertainties of where the fit puts it, or within
// one and a half bins.
constexpr double kFaintPartialDb = 8.0;
constexpr double kFaintReachBins = 1.5;
constexpr double kFaintReachCents = 10.0;
constexpr double kClearPartDb = 10.0;  // a quarter's peak stands this clear, as any peak

double modelStrayCents(const Candidate& best, const std::vector<Peak>& peaks) {
  double sum = 0.0;
  int count = 0;
  for (const Match& m : best.matches) {  // in order of number
    if (count == kStrayPartials) break;
    const Peak& p = peaks[m.peak];
    const double r = kCentsPerLn * std::log(p.frequency / best.fit.predict(m.number));
    const double noise = kCentsPerLn * p.sigma / p.frequency;
    sum += r * r - noise * noise;
    count++;
  }
  return count > 0 ? kStrayGrowth * std::sqrt(std::max(0.0, sum / count)) : 0.0;
}

StringReading readRecord(Scratch& s, double rate, const ReadingOptions& options) {
  StringReading reading;
  reading.a4 = options.a4;
  const size_t n = s.length;
  reading.samplesRead = n;
  if (RealFFTPower(s.windowed.data(), static_cast<int>(n), s.power.data()) != 0) {
    reading.error = "the transform refused a record of " + std::to_string(n) + " samples";
    return reading;
  }
  noiseFloor(s);
  const std::vector<Peak> peaks = findPeaks(s, rate);
  if (peaks.empty()) return reading;
  const double binHz = rate / static_cast<double>(n);

  const std::optional<Candidate> named = nameString(peaks, rate, binHz, options);
  if (!named) return reading;
  const Candidate& best = *named;

  reading.found = true;
  reading.keyNumber = best.key;
  reading.key = readingKeyName(best.key);
  reading.f0 = best.fit.f0();
  reading.B = best.fit.B();
  reading.partial1 = best.partial1;
  // Partial 1 the string did not take may still show, fainter than a peak
  // counts for naming: it is the string's own, where the fit's would only
  // extend the law down to it, and it is read wherever it says more than
  // the fit does (its uncertainty the smaller).
  const auto first = std::find_if(best.matches.begin(), best.matches.end(),
                                  [](const Match& m) { return m.number == 1; });
  std::optional<Peak> faint;
  double fitted = 0.0;
  if (first == best.matches.end()) {
    const double fit1 = best.fit.predict(1);
    fitted = std::hypot(kCentsPerLn * best.fit.predictSigma(1) / fit1, modelStrayCents(best, peaks));
    const double reach = std::max(kFaintReachBins * binHz, fit1 * (std::exp2(kFaintReachCents / 1200.0) - 1.0) +
                                                               4.0 * best.fit.predictSigma(1));
    faint = peakNear(s, rate, fit1, reach, kFaintPartialDb);
    if (faint && !(kCentsPerLn * faint->sigma / faint->frequency < fitted)) faint.reset();
  }
  reading.partial1Measured = first != best.matches.end() || faint.has_value();
  if (first != best.matches.end()) {
    reading.centsUncertainty = kCentsPerLn * peaks[first->peak].sigma / best.partial1;
  } else if (faint) {
    reading.partial1 = faint->frequency;
    reading.centsUncertainty = kCentsPerLn * faint->sigma / faint->frequency;
  } else {
    reading.centsUncertainty = fitted;
  }
  reading.cents = kCentsPerLn * std::log(reading.partial1 / readingKeyFrequency(best.key, options.a4));
  reading.BUncertainty = best.fit.sigmaB();
  if (faint) {
    reading.partials.push_back(
        {1, faint->frequency, faint->amplitudeDb, faint->snrDb, kCentsPerLn * faint->sigma / faint->frequency, false});
  }
  for (const Match& m : best.matches) {
    const Peak& p = peaks[m.peak];
    reading.partials.push_back(
        {m.number, p.frequency, p.amplitudeDb, p.snrDb, kCentsPerLn * p.sigma / p.frequency, m.used});
  }
  return reading;
}

// Checks what the reading cannot work with; empty when all is well.
std::string inputProblem(size_t count, double rate, const ReadingOptions& options) {
  if (count < kReadingShortestRecord || count > kReadingLongestRecord) {
    return "a record of " + std::to_string(count) + " samples cannot be read: it needs " +
           std::to_string(kReadingShortestRecord) + " to " + std::to_string(kReadingLongestRecord);
  }
  if (!(rate >= 8000.0 && rate <= 384000.0)) {
    return "sample rate " + std::to_string(rate) + " Hz is outside 8000..384000 Hz";
  }
  if (!(options.a4 >= kReadingA4Lowest && options.a4 <= kReadingA4Highest)) {
    return "A4 = " + std::to_string(options.a4) + " Hz is outside 400..480 Hz";
  }
  if (options.maxPartials < 1 || options.maxPartials > kReadingMaxPartials) {
    return "up to " + std::to_string(options.maxPartials) + " partials: the reading follows 1 to 32";
  }
  return {};
}

}  // namespace

std::string readingKeyName(int keyNumber) {
  static constexpr const char* kNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  if (keyNumber < 0 || keyNumber >= kReadingKeys) return {};
  // Octave numbers change at C: key 3 is C1.
  const int octave = (keyNumber + 9) / 12;
  return std::string(kNames[keyNumber % 12]) + std::to_string(octave);
}

double readingKeyFrequency(int keyNumber, double a4) { return a4 * std::exp2((keyNumber - kReadingA4Key) / 12.0); }

namespace {

// The part of the record the note sounds in, where the string is named:
// the shortest prefix of the record (halving down to
// kReadingShortestRecord) that holds kSoundingEnergy of its energy. A
// long-sounding note keeps the whole record and its full resolution; a
// short one in the top octave, gone in a tenth of a second, would otherwise
// fall where the window is near zero and leave no peak above the floor.
constexpr double kSoundingEnergy = 0.9;
// The part that holds the note, where partial 1 is read once the string is
// named: the longest prefix whose last sixty-fourth lies within kHeldDb of
// the loudest, so a dying note's partial 1 is read over as much of its
// sound as holds it, not over its attack alone (where the pitch still
// settles), and the low clutter a sampled note may leave after it has died
// does not name it.
constexpr double kHeldDb = 30.0;

// Energy of samples[first, last): whole-number arithmetic for 16-bit
// samples (exact, and the compiler keeps it in vector registers), four
// running sums for floating point so the additions need not wait on each
// other.
double energyOf(std::span<const int16_t> samples, size_t first, size_t last) {
  int64_t sum = 0;
  for (size_t t = first; t < last; t++) sum += static_cast<int32_t>(samples[t]) * samples[t];
  return static_cast<double>(sum);
}

double energyOf(std::span<const double> samples, size_t first, size_t last) {
  double e[4] = {0.0, 0.0, 0.0, 0.0};
  size_t t = first;
  for (; t + 4 <= last; t += 4) {
    for (int j = 0; j < 4; j++) e[j] += samples[t + j] * samples[t + j];
  }
  for (; t < last; t++) e[0] += samples[t] * samples[t];
  return (e[0] + e[1]) + (e[2] + e[3]);
}

struct Lengths {
  size_t sounding;  // names the string
  size_t held;      // reads its partial 1
};

template <typename T>
Lengths recordLengths(std::span<const T> samples) {
  const size_t n = samples.size();
  constexpr size_t kParts = 64;
  std::array<double, kParts> partEnergy{};
  for (size_t part = 0; part < kParts; part++) {
    partEnergy[part] = energyOf(samples, part * n / kParts, (part + 1) * n / kParts);
  }
  double total = 0.0;
  for (double e : partEnergy) total += e;
  Lengths lengths{n, n};
  if (!(total > 0.0)) return lengths;
  for (size_t parts = kParts / 2; parts >= 1; parts /= 2) {
    const size_t candidate = n * parts / kParts;
    if (candidate < kReadingShortestRecord) break;
    double prefix = 0.0;
    for (size_t i = 0; i < parts; i++) prefix += partEnergy[i];
    if (prefix < kSoundingEnergy * total) break;
    lengths.sounding = candidate;
  }
  const double loudest = *std::max_element(partEnergy.begin(), partEnergy.end());
  const double held = loudest * std::pow(10.0, -kHeldDb / 10.0);
  for (size_t parts = kParts; parts > 1 && partEnergy[parts - 1] < held; parts /= 2) {
    if (n * (parts / 2) / kParts < lengths.sounding) break;
    lengths.held = n * (parts / 2) / kParts;
  }
  lengths.held = std::max(lengths.held, lengths.sounding);
  return lengths;
}

// Partial 1 of the named string read again over the longer prefix of `n`
// samples that holds the note: its peak within a few bins or ten cents of
// where the sounding part put it, when it stands clear there.
template <typename T>
void readHeld(std::span<const T> samples, double scale, size_t n, double rate, StringReading* r) {
  if (!r->partial1Measured) return;
  Scratch& s = scratchFor(n, 1);
  const double* window = s.window->data();
  for (size_t t = 0; t < n; t++) s.windowed[t] = static_cast<double>(samples[t]) * scale * window[t];
  if (RealFFTPower(s.windowed.data(), static_cast<int>(n), s.power.data()) != 0) return;
  noiseFloor(s);
  const double binHz = rate / static_cast<double>(n);
  const double reach = std::max(kFaintReachBins * binHz, r->partial1 * (std::exp2(kFaintReachCents / 1200.0) - 1.0));
  const std::optional<Peak> p = peakNear(s, rate, r->partial1, reach, kClearPartDb);
  if (!p) return;
  r->partial1 = p->frequency;
  r->cents = kCentsPerLn * std::log(r->partial1 / readingKeyFrequency(r->keyNumber, r->a4));
  r->centsUncertainty = kCentsPerLn * p->sigma / p->frequency;
  for (PartialReading& q : r->partials) {
    if (q.number == 1) q = {1, p->frequency, p->amplitudeDb, p->snrDb, r->centsUncertainty, q.used};
  }
  r->samplesRead = n;
}

// Reads the sounding part of the record; when no string is found there, a
// note that died early may still stand clear in a shorter prefix, where the
// window does not fade it out: each half down to kReadingShortestRecord is
// tried in turn while it is at least kDyingLoudness times as loud as the
// whole record. Steady sound (noise above all) is never read over a prefix,
// whose coarser floor would let more noise peaks pass.
constexpr double kDyingLoudness = 2.0;

// The partial the reading's cents rest on (partial 1 when measured, else the
// lowest the fit used), read again over each quarter of the record: on a
// single string the quarters agree within their own noise, while two or
// three strings beating move the blended peak from one quarter to the
// next, and a pitch still settling after the strike moves it too. What
// they spread beyond their noise (DerSimonian and Laird's estimate of the
// variance between them), in cents squared: a record placed a little
// earlier or later, or a repeated strike, moves the reading by about that
// much (set on two- and three-string notes, synthetic and sampled: with half
// of it, 30-65 % of such moves fell within one uncertainty from C5 up; with
// all of it 64-85 %). 0 where the quarters cannot part the string's
// partials.
constexpr size_t kParts = 4;
constexpr std::array<double, kParts> kChiSquare95 = {0.0, 3.84, 5.99, 7.81};  // by degrees of freedom
constexpr double kPartedSpacingBins = 8.0;  // partial spacing a quarter needs, in its bins
constexpr double kWanderShare = 1.0;

template <typename T>
double wanderVariance(std::span<const T> samples, double scale, size_t n, double rate, const StringReading& r) {
  const PartialReading* anchor = nullptr;
  for (const PartialReading& p : r.partials) {
    if (p.number == 1 && r.partial1Measured) anchor = &p;
  }
  for (const PartialReading& p : r.partials) {
    if (anchor == nullptr && p.used) anchor = &p;
  }
  if (anchor == nullptr) return 0.0;
  const size_t part = n / kParts;
  const double binHz = rate / static_cast<double>(part);
  if (r.f0 < kPartedSpacingBins * binHz) return 0.0;
  double sumW = 0.0, sumW2 = 0.0, sumWC = 0.0;
  std::array<double, kParts> cents{}, weight{};
  size_t found = 0;
  Scratch& q = scratchFor(part, 1);
  const double* window = q.window->data();
  for (size_t i = 0; i < kParts; i++) {
    const size_t from = i * part;
    for (size_t t = 0; t < part; t++) q.windowed[t] = static_cast<double>(samples[from + t]) * scale * window[t];
    if (RealFFTPower(q.windowed.data(), static_cast<int>(part), q.power.data()) != 0) return 0.0;
    noiseFloor(q);
    const std::optional<Peak> p = peakNear(q, rate, anchor->frequency, 1.5 * binHz, kClearPartDb);
    if (!p) continue;
    cents[found] = kCentsPerLn * std::log(p->frequency / anchor->frequency);
    const double sigma = kCentsPerLn * p->sigma / p->frequency;
    weight[found] = 1.0 / (sigma * sigma);
    sumW += weight[found];
    sumW2 += weight[found] * weight[found];
    sumWC += weight[found] * cents[found];
    found++;
  }
  if (found < 2) return 0.0;
  const double mean = sumWC / sumW;
  double q2 = 0.0;
  for (size_t i = 0; i < found; i++) q2 += weight[i] * (cents[i] - mean) * (cents[i] - mean);
  // Only a spread the quarters' noise would give less than one time in
  // twenty counts: noise alone exceeds its mean spread often, and would
  // widen a single string's honest uncertainty.
  if (q2 < kChiSquare95[found - 1]) return 0.0;
  return kWanderShare * (q2 - static_cast<double>(found - 1)) / (sumW - sumW2 / sumW);
}

template <typename T>
StringReading readPrefixes(std::span<const T> samples, double scale, double rate, const ReadingOptions& options) {
  StringReading reading;
  const Lengths lengths = recordLengths(samples);
  const size_t first = lengths.sounding;
  double total = -1.0;  // the record's energy, once a prefix needs it
  for (size_t n = first; n >= kReadingShortestRecord; n /= 2) {
    if (n < first) {
      if (total < 0.0) total = energyOf(samples, 0, samples.size());
      const double share = energyOf(samples, 0, n) / total;
      if (!(share >= kDyingLoudness * static_cast<double>(n) / static_cast<double>(samples.size()))) break;
    }
    Scratch& s = scratchFor(n);
    const double* window = s.window->data();
    for (size_t t = 0; t < n; t++) s.windowed[t] = static_cast<double>(samples[t]) * scale * window[t];
    reading = readRecord(s, rate, options);
    if (reading.found) {
      if (n == first && lengths.held > n) readHeld(samples, scale, lengths.held, rate, &reading);
      const double wander = wanderVariance(samples, scale, reading.samplesRead, rate, reading);
      reading.centsUncertainty = std::sqrt(reading.centsUncertainty * reading.centsUncertainty + wander);
    }
    if (reading.found || !reading.error.empty()) break;
  }
  return reading;
}

}  // namespace

StringReading readString(std::span<const int16_t> samples, double sampleRate, const ReadingOptions& options) {
  StringReading reading;
  reading.a4 = options.a4;
  reading.error = inputProblem(samples.size(), sampleRate, options);
  if (!reading.error.empty()) return reading;
  return readPrefixes(samples, 1.0 / 32768.0, sampleRate, options);
}

StringReading readString(std::span<const double> samples, double sampleRate, const ReadingOptions& options) {
  StringReading reading;
  reading.a4 = options.a4;
  reading.error = inputProblem(samples.size(), sampleRate, options);
  if (!reading.error.empty()) return reading;
  for (const double v : samples) {
    if (!std::isfinite(v)) {
      reading.error = "the record holds a sample that is not a finite number";
      return reading;
    }
  }
  return readPrefixes(samples, 1.0, sampleRate, options);
}
