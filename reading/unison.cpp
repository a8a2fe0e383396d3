// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "reading/unison.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "platform/fft.h"
#include "reading/peaks.h"

namespace {

// Only partials this clear of the noise are followed: their level can be
// read over a fall of 30 dB or more.
constexpr double kLeastSnrDb = 30.0;
// The lowest partials beat slowest; above the eighth a partial dies too
// soon, and the lower ones have said it by then.
constexpr int kHighestPartial = 8;
// Each moving sum spans a whole number of the partials' spacing, at least
// two and at least this long: its zeros then fall on the neighbouring
// partials and on the point between them where the band's noise is read,
// and the band it leaves (about 10 Hz either side, 4 Hz at A0) holds a
// unison's beat at the lowest partials up to 3 Hz and more.
constexpr double kLeastSumSeconds = 0.025;
// The level is read down to this far above the band's noise; below it the
// noise would make its own rises.
constexpr double kAboveNoiseDb = 20.0;
// Strings far enough apart to stand as two peaks in the whole record make
// the string reading give up (their partials leave too much of the energy
// unexplained); records this short do not part them, so their partials are
// found there (the longer one for the lowest keys).
constexpr size_t kUnpartedRecords[] = {8192, 16384};
// The fading is looked for from the loudest moment of the strike's first
// 0.15 s: a real string's partials build up over the first milliseconds.
constexpr double kStrikeSeconds = 0.15;

// The level in dB, every `hop` samples, of the record in a band around
// `hz`: the record turned down by `hz`, then two moving sums of `length`.
std::vector<double> bandLevels(std::span<const double> x, double rate, double hz, size_t length, size_t hop) {
  const size_t n = x.size();
  // Kept per thread: a record is followed through some twenty bands.
  thread_local std::vector<std::complex<double>> sum, twice;
  sum.assign(n + 1, {});
  const double step = -2.0 * std::numbers::pi * hz / rate;
  std::complex<double> turn(1.0, 0.0);
  const std::complex<double> by(std::cos(step), std::sin(step));
  for (size_t t = 0; t < n; ++t) {
    // The phasor is set afresh now and then so rounding never builds up.
    if (t % 1024 == 0) turn = std::polar(1.0, step * static_cast<double>(t));
    sum[t + 1] = sum[t] + x[t] * turn;
    turn *= by;
  }
  const size_t once = n - length + 1;
  twice.assign(once + 1, {});
  for (size_t t = 0; t < once; ++t) twice[t + 1] = twice[t] + (sum[t + length] - sum[t]);
  std::vector<double> levels;
  const double scale = 1.0 / (static_cast<double>(length) * static_cast<double>(length));
  for (size_t t = 0; t + length <= once; t += hop) {
    const double a = std::abs(twice[t + length] - twice[t]) * scale;
    levels.push_back(20.0 * std::log10(std::max(a, 1e-12)));
  }
  return levels;
}

// Strings far enough apart stand as peaks of their own in the whole
// record: two of like height (within this) near one partial, in at least
// two partials, are two strings.
constexpr double kSplitPeaksDb = 20.0;
constexpr int kSplitPartials = 2;

// The peaks of the whole record, as the string reading finds them.
std::vector<string_reading::Peak> recordPeaks(std::span<const double> x, double rate) {
  string_reading::Scratch& s = string_reading::scratchFor(x.size());
  const double* window = s.window->data();
  for (size_t t = 0; t < x.size(); ++t) s.windowed[t] = x[t] * window[t];
  if (RealFFTPower(s.windowed.data(), static_cast<int>(x.size()), s.power.data()) != 0) return {};
  string_reading::noiseFloor(s);
  return string_reading::findPeaks(s, rate);
}

// How many of partials 1..kHighestPartial of the string at f0 with `B` are
// split: two peaks of like height within a third of the partials' spacing.
int splitPartials(const std::vector<string_reading::Peak>& peaks, double f0, double B, double binHz) {
  int split = 0;
  for (int n = 1; n <= kHighestPartial; ++n) {
    const double expected = n * f0 * std::sqrt(1.0 + B * n * n);
    double first = -1e9, second = -1e9, firstHz = 0.0, secondHz = 0.0;
    for (const string_reading::Peak& p : peaks) {
      if (std::fabs(p.frequency - expected) > f0 / 3.0 || p.snrDb < kLeastSnrDb - 10.0) continue;
      if (p.amplitudeDb > first) {
        second = first;
        secondHz = firstHz;
        first = p.amplitudeDb;
        firstHz = p.frequency;
      } else if (p.amplitudeDb > second) {
        second = p.amplitudeDb;
        secondHz = p.frequency;
      }
    }
    if (second > first - kSplitPeaksDb && std::fabs(firstHz - secondHz) >= 1.5 * binHz) ++split;
  }
  return split;
}

// A strike inside the record (the next one, another key, or the key struck
// again) makes partials rise at once; the strings are judged on one
// strike's sound: from the last strike on when that leaves enough of it,
// else up to it. A strike, as the live key follower sees one: the level over
// 4096 samples (two and a half periods of A0, so the wave itself does not
// sway it) this far above the quietest of the 0.25 s before, or a new
// spectrum, the magnitudes that grew from one frame to the next adding up
// to this share of what was there (above 340 Hz in frames of 1024 samples,
// below it in frames of 4096). A
// unison's beat moves the whole sound by a few dB only (the strings'
// partials cancel at different times, or, where they all cancel at once,
// the lowest keys' nearly harmonic partials, only the odd ones do), and
// changes the spectrum little from frame to frame.
constexpr size_t kLevelWindow = 4096;
constexpr size_t kLevelHop = 1024;
constexpr double kStrikeRiseDb = 9.0;
constexpr double kStrikeLeastDb = -60.0;
constexpr size_t kFluxFrame = 1024;
constexpr double kStrikeFlux = 0.8;
constexpr double kFluxLowestHz = 340.0;
constexpr size_t kBassFluxFrame = 4096;
constexpr size_t kLeastSegment = 16384;

struct Strike {
  size_t from = 0;  // the sound before it ends here
  size_t to = 0;    // the strike's own sound from here on
};

// The strikes the level shows.
void levelStrikes(std::span<const double> x, double rate, std::vector<Strike>* out) {
  std::vector<double> level;
  for (size_t b = 0; b + kLevelWindow <= x.size(); b += kLevelHop) {
    double sum = 0.0;
    for (size_t t = b; t < b + kLevelWindow; ++t) sum += x[t] * x[t];
    level.push_back(10.0 * std::log10(std::max(sum / kLevelWindow, 1e-20)));
  }
  const size_t look = std::max<size_t>(1, static_cast<size_t>(0.25 * rate / kLevelHop));
  bool rising = false;
  for (size_t b = 1; b < level.size(); ++b) {
    double quietest = level[b - 1];
    for (size_t a = b - std::min(b, look); a < b; ++a) quietest = std::min(quietest, level[a]);
    const bool rise = level[b] >= kStrikeLeastDb && level[b] - quietest >= kStrikeRiseDb;
    // The first window of a rise: the strike lies at its end.
    if (rise && !rising) out->push_back({b * kLevelHop, b * kLevelHop + kLevelWindow});
    rising = rise;
  }
}

// The strikes the spectrum shows: frames of `frame` samples, the growth of
// the bins from `fromHz` to `toHz` against what those bins held the frame
// before.
void spectralStrikes(std::span<const double> x, double rate, size_t frame, double fromHz, double toHz,
                     std::vector<Strike>* out) {
  const size_t hop = frame / 2;
  std::vector<double> windowed(frame), power(frame / 2 + 1), before(frame / 2 + 1, 0.0);
  const size_t lowest = std::max<size_t>(1, static_cast<size_t>(std::ceil(fromHz * frame / rate)));
  const size_t highest = std::min(frame / 2, static_cast<size_t>(toHz * frame / rate));
  bool rising = false;
  std::vector<double> held;  // what each frame held, newest last
  const size_t look = std::max<size_t>(1, static_cast<size_t>(0.25 * rate / hop));
  for (size_t f = 0; f + frame <= x.size(); f += hop) {
    double sum = 0.0;
    for (size_t t = 0; t < frame; ++t) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (t + 0.5) / frame);
      windowed[t] = x[f + t] * w;
      sum += x[f + t] * x[f + t];
    }
    if (RealFFTPower(windowed.data(), static_cast<int>(frame), power.data()) != 0) return;
    double grown = 0.0, had = 0.0;
    for (size_t k = lowest; k <= highest; ++k) {
      const double m = std::sqrt(power[k]);
      grown += std::max(0.0, m - before[k]);
      had += before[k];
      before[k] = m;
    }
    // Against the most the band held over the last 0.25 s: a beat's crest
    // after its trough brings back what was there, a strike more.
    held.push_back(had);
    const double most = *std::max_element(held.end() - static_cast<std::ptrdiff_t>(std::min(held.size(), look)), held.end());
    const bool loud = 10.0 * std::log10(std::max(sum / frame, 1e-20)) >= kStrikeLeastDb;
    const bool rise = f > 0 && loud && most > 0.0 && grown / most >= kStrikeFlux;
    if (rise && !rising) out->push_back({f, f + frame});
    rising = rise;
  }
}

std::span<const double> oneStrike(std::span<const double> x, double rate) {
  std::vector<Strike> strikes;
  levelStrikes(x, rate, &strikes);
  // Above 340 Hz in short frames; below it, where a bass string's
  // neighbouring partials share a short frame's bins and beat from frame to
  // frame, in frames long enough to part them.
  spectralStrikes(x, rate, kFluxFrame, kFluxLowestHz, rate / 2.0, &strikes);
  spectralStrikes(x, rate, kBassFluxFrame, 20.0, kFluxLowestHz, &strikes);
  if (strikes.empty()) return x;
  std::sort(strikes.begin(), strikes.end(), [](const Strike& a, const Strike& b) { return a.from < b.from; });
  // The stretches between strikes; the last one long enough to judge, else
  // the longest.
  std::span<const double> best;
  std::span<const double> longest;
  size_t from = 0;
  for (size_t i = 0; i <= strikes.size(); ++i) {
    const size_t to = i < strikes.size() ? std::min(strikes[i].from, x.size()) : x.size();
    if (to > from) {
      const std::span<const double> stretch = x.subspan(from, to - from);
      if (stretch.size() >= kLeastSegment) best = stretch;
      if (stretch.size() > longest.size()) longest = stretch;
    }
    if (i < strikes.size()) from = std::max(from, strikes[i].to);
  }
  return !best.empty() ? best : longest.size() >= kReadingShortestRecord ? longest : x;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

UnisonCheck checkUnison(std::span<const double> record, double sampleRate, const StringReading& whole) {
  UnisonCheck out;
  if (record.size() < kReadingShortestRecord) return out;
  // The part of the record the reading used (a note that died early was
  // read over a prefix, and what follows it is noise), of one strike.
  const std::span<const double> x = oneStrike(
      whole.found && whole.samplesRead > 0 ? record.first(std::min(record.size(), whole.samplesRead)) : record,
      sampleRate);
  // The partials to follow, from the record's start, where a unison's
  // strings stand as one peak each partial; the whole record's reading when
  // that finds none.
  ReadingOptions options;
  options.a4 = whole.a4;
  StringReading unparted;
  for (const size_t length : kUnpartedRecords) {
    if (unparted.found) break;
    if (x.size() >= length) unparted = readString(x.first(length), sampleRate, options);
  }
  if (!unparted.found && !whole.found) return out;
  const StringReading& reading = unparted.found ? unparted : whole;
  out.keyNumber = whole.found ? whole.keyNumber : reading.keyNumber;
  for (const PartialReading& p : reading.partials) {
    if (!p.used || p.number > kHighestPartial || p.snrDb < kLeastSnrDb || p.frequency >= 0.45 * sampleRate) continue;
    const double spacing = p.frequency / p.number;
    const double periods = std::max(2.0, std::ceil(kLeastSumSeconds * spacing));
    const size_t length = static_cast<size_t>(std::lround(periods * sampleRate / spacing));
    if (4 * length > x.size()) continue;
    const size_t hop = std::max<size_t>(1, length / 2);
    const std::vector<double> level = bandLevels(x, sampleRate, p.frequency, length, hop);
    // The band's noise: the same band about halfway to the next partial, on
    // a zero of this partial's band and of the neighbour's.
    const double probe = std::floor(periods / 2.0) * spacing / periods;
    const double floor = std::min(median(bandLevels(x, sampleRate, p.frequency + probe, length, hop)),
                                  median(bandLevels(x, sampleRate, p.frequency - probe, length, hop)));
    const double lowest = floor + kAboveNoiseDb;
    const size_t strike = std::min(level.size(), static_cast<size_t>(kStrikeSeconds * sampleRate / hop) + 1);
    const size_t loudest =
        static_cast<size_t>(std::max_element(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(strike)) -
                            level.begin());
    if (level[loudest] < lowest + 10.0) continue;  // too little of it to follow
    ++out.examined;
    double trough = level[loudest];
    double rebound = 0.0;
    for (size_t k = loudest; k < level.size(); ++k) {
      const double l = std::max(level[k], lowest);
      trough = std::min(trough, l);
      rebound = std::max(rebound, l - trough);
    }
    if (rebound >= kUnisonReboundDb) ++out.showing;
    if (rebound > out.reboundDb) {
      out.reboundDb = rebound;
      out.partial = p.number;
    }
  }
  out.split = splitPartials(recordPeaks(x, sampleRate), reading.f0, reading.B,
                            sampleRate / static_cast<double>(x.size()));
  out.severalStrings = out.showing > 0 || out.split >= kSplitPartials;
  return out;
}

UnisonCheck checkUnison(std::span<const int16_t> record, double sampleRate, const StringReading& reading) {
  std::vector<double> x(record.size());
  for (size_t i = 0; i < record.size(); ++i) x[i] = record[i] / 32768.0;
  return checkUnison(std::span<const double>(x), sampleRate, reading);
}
