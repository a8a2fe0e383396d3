// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading's naming: candidates, their scores and the key.
#include "reading/naming.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace string_reading {

namespace {

constexpr double kNyquistGuard = 0.45;       // partials followed up to this fraction of the rate
constexpr double kClearPartialDb = 25.0;     // a found string has one partial at least this clear
constexpr double kFewPartialsAbove = 1000.0;  // Hz: strings with partial 1 higher may show only one or two partials
constexpr size_t kLeastPartials = 3;         // partials a lower string shows at least
constexpr double kMinExplained = 0.75;       // of the peaks' energy in the string's band
constexpr double kMissingCharge = 0.75;      // of the weight a missing partial's neighbours lead one to expect
constexpr size_t kPinnedPartials = 4;        // partials after which the fit alone sets the search window
constexpr int kMaxGap = 4;                   // missing partials in a row that end the series
constexpr int kSeedPeaks = 10;               // strongest peaks that seed candidate strings
constexpr int kSeedNumbers = 12;             // each taken as partial 1..12
constexpr double kModelSlackCents = 10.0;    // real strings stray from the stiff-string law by about this
constexpr double kUnisonCents = 8.0;         // a key's strings lie within this of each other
// From about C4 up a string is heard at its fundamental: partial 1 sounds,
// within this far of the string's loudest partial. A "string" there whose
// partial 1 is missing or faint is a few loud peaks of a higher one among
// low-level clutter (the tail of a sampled treble note), not a string.
constexpr double kFundamentalHeardFrom = 250.0;  // Hz
constexpr double kFaintestFundamentalDb = 30.0;

// Follows the stretched series from peak `seed` taken as partial `n0`.
Candidate follow(const std::vector<Peak>& peaks, int seed, int n0, double rate, int maxPartials,
                 double binHz) {
  Candidate cand;
  const double lowestF0 = readingKeyFrequency(0, kReadingA4Lowest) * std::exp2(-60.0 / 1200.0);
  const double highestF0 = readingKeyFrequency(kReadingKeys - 1, kReadingA4Highest) * std::exp2(60.0 / 1200.0);
  const double guess = peaks[seed].frequency / n0;
  if (guess < lowestF0 || guess > highestF0 * 1.1 || n0 > maxPartials) return cand;
  cand.matches.push_back({n0, seed, true});
  cand.fit = fitString(cand.matches, peaks);
  std::vector<char> taken(peaks.size(), 0);
  taken[seed] = 1;
  const double slack = std::exp2(kModelSlackCents / 1200.0) - 1.0;
  int highest = n0;
  for (int n = 1; n <= maxPartials; n++) {
    if (n == n0) continue;
    // A partial found only after a long run of missing ones is more likely
    // noise that happened to lie in the window than the string.
    if (n > highest + kMaxGap) break;
    const double fn = cand.fit.predict(n);
    if (fn >= kNyquistGuard * rate) break;
    const double f0 = cand.fit.f0();
    // Until a few partials pin the string down, allow for real strings
    // straying from the law; after that the fit's own spread (widened by
    // its residuals) says how far the partial may lie.
    const double stray = cand.matches.size() < kPinnedPartials ? fn * slack : 0.0;
    const double tol = std::min(0.3 * f0, std::hypot(4.0 * cand.fit.predictSigma(n), 3.0 * binHz, stray));
    const auto lo = std::lower_bound(peaks.begin(), peaks.end(), fn - tol,
                                     [](const Peak& p, double f) { return p.frequency < f; });
    int best = -1;
    for (auto it = lo; it != peaks.end() && it->frequency <= fn + tol; ++it) {
      const int idx = static_cast<int>(it - peaks.begin());
      if (!taken[idx] && (best < 0 || it->weight > peaks[best].weight)) best = idx;
    }
    if (best < 0) continue;
    taken[best] = 1;
    cand.matches.push_back({n, best, true});
    highest = std::max(highest, n);
    cand.fit = fitString(cand.matches, peaks);
  }
  std::sort(cand.matches.begin(), cand.matches.end(),
            [](const Match& a, const Match& b) { return a.number < b.number; });
  // The outliers are dropped only from the chosen string (in nameString):
  // the score counts every partial taken, used or not.
  if (!cand.fit.valid || !(cand.fit.x1 > 0.0)) return cand;

  // Every partial taken counts towards what the string explains, also one
  // the fit dropped: it lay in the string's window, and real strings stray
  // from the law.
  int top = 0;
  for (const Match& m : cand.matches) {
    cand.explained += peaks[m.peak].weight;
    cand.energy += peaks[m.peak].power;
    cand.clearest = std::max(cand.clearest, peaks[m.peak].snrDb);
    top = std::max(top, m.number);
  }
  // Each partial below the top one that is missing is charged the mean
  // weight of the partials taken on either side of it: the octave below the
  // true string lacks every odd partial at the level of the even ones
  // around it, while a true string whose upper partials fade into the noise
  // is charged little.
  std::vector<double> weightOf(static_cast<size_t>(top) + 1, 0.0);
  for (const Match& m : cand.matches) {
    weightOf[m.number] = peaks[m.peak].weight;
  }
  double charge = 0.0;
  double below = -1.0;  // weight of the nearest taken partial below, -1: none yet
  for (int n = 1; n < top; n++) {
    if (weightOf[n] > 0.0) {
      below = weightOf[n];
      continue;
    }
    if (!(cand.fit.predict(n) > kLowestFrequency)) continue;
    double above = 0.0;
    for (int m = n + 1; m <= top && above == 0.0; m++) above = weightOf[m];
    const double expected = below < 0.0 ? above : 0.5 * (below + above);
    charge += expected;
  }
  cand.score = cand.explained - kMissingCharge * charge;
  if (cand.fit.predict(1) >= kFundamentalHeardFrom) {
    double loudest = -1e300;
    for (const Match& m : cand.matches) loudest = std::max(loudest, peaks[m.peak].amplitudeDb);
    const bool heard = cand.matches.front().number == 1 &&
                       peaks[cand.matches.front().peak].amplitudeDb >= loudest - kFaintestFundamentalDb;
    if (!heard) cand.score = -std::numeric_limits<double>::infinity();
  }
  cand.topFrequency = cand.fit.predict(top);
  return cand;
}

// Partial 1 as the string sounds it (its peak wherever the string took one,
// however weak, else the fit's) and the key it belongs to; false when that
// lies off the keyboard.
bool settleKey(Candidate& cand, const std::vector<Peak>& peaks, double a4) {
  const auto first = std::find_if(cand.matches.begin(), cand.matches.end(),
                                  [](const Match& m) { return m.number == 1; });
  cand.partial1 = first != cand.matches.end() ? peaks[first->peak].frequency : cand.fit.predict(1);
  const long key = std::lround(12.0 * std::log2(cand.partial1 / a4)) + kReadingA4Key;
  cand.key = key >= 0 && key < kReadingKeys ? static_cast<int>(key) : -1;
  return cand.key >= 0;
}

}  // namespace

std::optional<Candidate> nameString(const std::vector<Peak>& peaks, double rate, double binHz,
                                    const ReadingOptions& options) {
  std::vector<int> order(peaks.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return peaks[a].weight > peaks[b].weight; });
  if (order.size() > static_cast<size_t>(kSeedPeaks)) order.resize(kSeedPeaks);

  Candidate best;
  // (peak, partial number) pairs some candidate already took: seeding there
  // again would follow the same string.
  std::vector<std::pair<int, int>> seen;
  for (const int seed : order) {
    for (int n0 = 1; n0 <= kSeedNumbers; n0++) {
      if (std::find(seen.begin(), seen.end(), std::make_pair(seed, n0)) != seen.end()) continue;
      Candidate cand = follow(peaks, seed, n0, rate, options.maxPartials, binHz);
      for (const Match& m : cand.matches) seen.emplace_back(m.peak, m.number);
      if (!cand.fit.valid || !(cand.score > best.score)) continue;
      if (!settleKey(cand, peaks, options.a4)) continue;
      best = std::move(cand);
    }
  }
  if (best.key < 0) return std::nullopt;
  // The chosen string without the partials that do not fit it.
  best.fit = robustFit(best.matches, peaks);
  if (!best.fit.valid || !(best.fit.x1 > 0.0) || !settleKey(best, peaks, options.a4)) return std::nullopt;

  // The string's partials explain the band's energy, and so do the peaks of
  // its unison: the other strings of the key, a few cents from its partials
  // (in the treble a record parts them, a few bins apart).
  double band = 0.0;
  double explained = best.energy;
  const double unison = std::exp2(kUnisonCents / 1200.0);
  for (size_t i = 0; i < peaks.size(); i++) {
    const Peak& p = peaks[i];
    if (p.frequency > best.topFrequency * 1.02) continue;
    band += p.power;
    bool taken = false, near = false;
    for (const Match& m : best.matches) {
      taken |= m.peak == static_cast<int>(i);
      const double ratio = p.frequency / peaks[m.peak].frequency;
      near |= ratio < unison && ratio > 1.0 / unison;
    }
    if (!taken && near) explained += p.power;
  }
  // A string below the treble always sounds several partials; one or two
  // lone peaks there are more likely noise that happened to line up.
  const size_t needed = best.partial1 >= kFewPartialsAbove ? 1 : kLeastPartials;
  if (best.clearest < kClearPartialDb || explained < kMinExplained * band || best.matches.size() < needed) {
    return std::nullopt;
  }
  return best;
}

}  // namespace string_reading
