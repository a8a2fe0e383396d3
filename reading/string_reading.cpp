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
  reading.cents = kCentsPerLn * std::log(best.partial1 / readingKeyFrequency(best.key, options.a4));
  const auto first = std::find_if(best.matches.begin(), best.matches.end(),
                                  [](const Match& m) { return m.number == 1; });
  reading.partial1Measured = first != best.matches.end() && peaks[first->peak].snrDb >= kMeasuredPartialDb;
  const double sigma1 = reading.partial1Measured ? peaks[first->peak].sigma : best.fit.predictSigma(1);
  reading.centsUncertainty = kCentsPerLn * sigma1 / best.partial1;
  reading.BUncertainty = best.fit.sigmaB();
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

// The part of the record the note sounds in: the shortest prefix of the
// record (halving down to kReadingShortestRecord) that holds
// kSoundingEnergy of its energy. A long-sounding note keeps the whole record
// and its full resolution; a short one in the top octave, gone in a tenth of
// a second, would otherwise fall where the window is near zero and leave no
// peak above the floor.
constexpr double kSoundingEnergy = 0.9;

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

template <typename T>
size_t soundingLength(std::span<const T> samples) {
  const size_t n = samples.size();
  constexpr size_t kParts = 64;
  std::array<double, kParts> partEnergy{};
  for (size_t part = 0; part < kParts; part++) {
    partEnergy[part] = energyOf(samples, part * n / kParts, (part + 1) * n / kParts);
  }
  double total = 0.0;
  for (double e : partEnergy) total += e;
  size_t length = n;
  if (!(total > 0.0)) return length;
  for (size_t parts = kParts / 2; parts >= 1; parts /= 2) {
    const size_t candidate = n * parts / kParts;
    if (candidate < kReadingShortestRecord) break;
    double prefix = 0.0;
    for (size_t i = 0; i < parts; i++) prefix += partEnergy[i];
    if (prefix < kSoundingEnergy * total) break;
    length = candidate;
  }
  return length;
}

// Reads the sounding part of the record; when no string is found there, a
// note that died early may still stand clear in a shorter prefix, where the
// window does not fade it out: each half down to kReadingShortestRecord is
// tried in turn while it is at least kDyingLoudness times as loud as the
// whole record. Steady sound (noise above all) is never read over a prefix,
// whose coarser floor would let more noise peaks pass.
constexpr double kDyingLoudness = 2.0;

template <typename T>
StringReading readPrefixes(std::span<const T> samples, double scale, double rate, const ReadingOptions& options) {
  StringReading reading;
  const size_t first = soundingLength(samples);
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
