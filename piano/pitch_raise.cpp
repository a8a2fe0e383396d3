// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch raise's overpull: measured deviations interpolated over the
// keyboard, a share per register, a dead band around the target.
#include "piano/pitch_raise.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string_view>

namespace {

// The number `text` is whole (std::from_chars takes all of it), into `value`.
bool wholeNumberText(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, *value);
  // from_chars stops at the first character it cannot use, so "20x" fails the end test. It also
  // accepts "inf" and "nan", which isfinite turns away. `value` may have been written even when
  // this returns false.
  return ec == std::errc() && at == end && std::isfinite(*value);
}

}  // namespace

std::optional<std::string> checkPitchRaiseSettings(const PitchRaiseSettings& s) {
  for (const double share : {s.shares.bass, s.shares.middle, s.shares.treble}) {
    // Written as a negated range so that a NaN, which fails every comparison, is refused too.
    if (!(share >= 0.0 && share <= kMostOverpullPercent)) return "an overpull share must lie between 0 and 100 %";
  }
  if (!(s.deadBandCents >= 0.0 && s.deadBandCents <= kMostDeadBandCents)) {
    return "the overpull's dead band must lie between 0 and 50 cents";
  }
  return std::nullopt;
}

bool readOverpullShares(const std::string& text, OverpullShares* shares) {
  // Parsed into a copy that starts from the caller's shares: a register the text doesn't name
  // keeps its value, and a failure halfway leaves the caller's untouched.
  OverpullShares read = *shares;
  std::string_view rest = text;
  if (rest.empty()) return false;
  for (;;) {
    const size_t comma = rest.find(',');
    // Without a comma the count is npos and the item is all that remains. After a trailing comma,
    // as in "bass=20,", the next item is empty, has no '=' and fails the whole text.
    const std::string_view item = rest.substr(0, comma);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view name = item.substr(0, eq);
    // A register named twice takes its last value; an unknown name gives a null slot, refused
    // below before it is written through.
    double* slot = name == "bass" ? &read.bass : name == "middle" ? &read.middle : name == "treble" ? &read.treble
                                                                                                     : nullptr;
    double value = 0.0;
    if (slot == nullptr || !wholeNumberText(item.substr(eq + 1), &value) || value < 0.0 ||
        value > kMostOverpullPercent) {
      return false;
    }
    *slot = value;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  *shares = read;
  return true;
}

std::string overpullSharesText(const OverpullShares& s) {
  char text[96];
  // %g prints 20 rather than 20.000000 and keeps six significant digits, in the form
  // readOverpullShares accepts.
  std::snprintf(text, sizeof text, "bass=%g,middle=%g,treble=%g", s.bass, s.middle, s.treble);
  return text;
}

const std::vector<int>& pitchRaiseKeys() {
  static const std::vector<int> keys = [] {
    std::vector<int> k;
    for (int octave = 1; octave <= 7; ++octave) {
      const int c = 3 + 12 * (octave - 1);  // C1 is key 3
      // Octave 1 gives keys 3, 7 and 10, octave 7 gives 75, 79 and 82.
      for (const int step : {0, 4, 7}) k.push_back(c + step);
    }
    k.push_back(kKeyCount - 1);  // C8
    return k;
  }();
  return keys;
}

int nearestKeyOf(const TuningCurve& curve, std::span<const int> keys, double partial1Hz, double withinCents) {
  // The negated test refuses NaN as well as zero and negative pitches, which have no logarithm.
  if (!(partial1Hz > 0.0)) return -1;
  int best = -1;
  double bestCents = withinCents;
  for (const int key : keys) {
    if (key < 0 || key >= kKeyCount) continue;
    const double cents = std::abs(1200.0 * std::log2(partial1Hz / curve.keys[static_cast<size_t>(key)].partial1Hz));
    // `bestCents` starts as the limit and shrinks with each hit, so one test serves both. A pitch
    // exactly at the limit counts, and of two equally near keys the later in `keys` wins.
    if (cents <= bestCents) {
      best = key;
      bestCents = cents;
    }
  }
  return best;
}

double overpullShare(const RegisterBounds& b, const OverpullShares& shares, int key) {
  // Used strictly between two registers, so `to` exceeds `from` and the division is sound. With
  // bounds 20 and 24 and shares of 20 and 25, key 22 gets 22.5 %, returned as 0.225.
  const auto along = [key](int from, int to, double a, double z) {
    return a + (z - a) * static_cast<double>(key - from) / static_cast<double>(to - from);
  };
  double percent = shares.middle;
  if (key <= b.bassLast) {
    percent = shares.bass;
  } else if (key < b.middleFirst) {
    percent = along(b.bassLast, b.middleFirst, shares.bass, shares.middle);
  } else if (key > b.middleLast && key < b.trebleFirst) {
    percent = along(b.middleLast, b.trebleFirst, shares.middle, shares.treble);
  } else if (key >= b.trebleFirst) {
    percent = shares.treble;
  }
  return percent / 100.0;
}

PitchRaisePlan planPitchRaise(const TuningCurve& curve, std::span<const PresentPitch> measured,
                              const PitchRaiseSettings& settings) {
  if (const auto why = checkPitchRaiseSettings(settings)) throw std::invalid_argument(*why);
  PitchRaisePlan plan;
  plan.settings = settings;
  // key -> deviation; a key measured again keeps its later reading.
  std::map<int, double> deviation;
  for (const PresentPitch& p : measured) {
    // Entries that cannot be placed are skipped; they neither index outside the curve nor count as
    // measured keys.
    if (p.key < 0 || p.key >= kKeyCount || !(p.partial1Hz > 0.0)) continue;
    deviation[p.key] = 1200.0 * std::log2(p.partial1Hz / curve.keys[static_cast<size_t>(p.key)].partial1Hz);
  }
  plan.measuredKeys = static_cast<int>(deviation.size());
  for (int key = 0; key < kKeyCount; ++key) {
    const size_t k = static_cast<size_t>(key);
    plan.share[k] = overpullShare(curve.settings.bounds, settings.shares, key);
    // With nothing measured the shares are still filled in, while deviations and overpulls keep
    // their initial zeros.
    if (deviation.empty()) continue;
    // The first measured key at or above this one. The map's key order is what makes its
    // predecessor the nearest measured key below.
    const auto above = deviation.lower_bound(key);
    double d = 0.0;
    if (above == deviation.end()) {
      // Above the highest measured key. The map isn't empty here, so there is an entry before the
      // end.
      d = std::prev(above)->second;
    } else if (above->first == key || above == deviation.begin()) {
      // Either measured at this very key or below the lowest measured one; only the first sets the
      // `measured` flag.
      d = above->second;
      plan.measured[k] = above->first == key;
    } else {
      const auto below = std::prev(above);
      // With key 3 at -40 cents and key 7 at -20, key 4 gets -40 + 20 * 1 / 4 = -35. At a share of
      // 0.2 its overpull is then +7 cents.
      d = below->second + (above->second - below->second) * static_cast<double>(key - below->first) /
                              static_cast<double>(above->first - below->first);
    }
    plan.presentCents[k] = d;
    // + 0.0: a share of 0 gives 0, never -0.
    plan.overpullCents[k] = std::abs(d) <= settings.deadBandCents ? 0.0 : -plan.share[k] * d + 0.0;
  }
  return plan;
}

void addPitchRaiseJson(nlohmann::ordered_json* curve, const PitchRaisePlan& plan) {
  nlohmann::ordered_json out;
  // The object is rebuilt member by member because ordered_json keeps insertion order and would
  // put a new member last, not after "registers".
  for (auto& [name, value] : curve->items()) {
    out[name] = value;
    if (name != "registers") continue;
    const OverpullShares& s = plan.settings.shares;
    out["pitch_raise"] = {{"overpull_percent", {{"bass", s.bass}, {"middle", s.middle}, {"treble", s.treble}}},
                          {"dead_band_cents", plan.settings.deadBandCents},
                          {"measured_keys", plan.measuredKeys}};
  }
  for (auto& key : out["keys"]) {
    // The key's own "number" picks the plan entry, not its place in the array. at() throws for a
    // number outside the plan, and `curve` is then unchanged, as it is replaced only at the end.
    const size_t k = key["number"].get<size_t>();
    key["present_cents"] = plan.presentCents.at(k);
    key["overpull_cents"] = plan.overpullCents.at(k);
  }
  *curve = std::move(out);
}
