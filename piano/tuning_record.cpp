// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "piano/tuning_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The time `when` names, or nothing.
std::optional<std::chrono::system_clock::time_point> timeOf(const std::string& when) { return parseIsoTime(when); }

// One candidate for a key's pitch before tuning. `at` is empty when its time text did not parse.
struct Before {
  double cents = 0.0;
  std::string from;
  std::optional<std::chrono::system_clock::time_point> at;
};

// The newer of two pitches before, of those taken by `tuned` (when the key
// was tuned); when neither was, the newer.
std::optional<Before> chooseBefore(const std::optional<Before>& a, const std::optional<Before>& b,
                                   const std::optional<std::chrono::system_clock::time_point>& tuned) {
  // With one candidate missing the other is returned, whatever its time; with both missing the
  // result is empty.
  if (!a || !b) return a ? a : b;
  // A pitch without a time counts as taken before the tuning, and so does every pitch when the
  // tuning time is unknown. The same instant counts as before too.
  const auto earlier = [&](const Before& x) { return !tuned || !x.at || *x.at <= *tuned; };
  const bool ea = earlier(*a), eb = earlier(*b);
  // When just one was taken by the tuning it wins, even if the other is newer: tuned at 10:00, a
  // raise at 9:00 beats a sample at 11:00.
  if (ea != eb) return ea ? a : b;
  // An undated pitch stands at the clock's epoch here, and a tie goes to `a`, which tuningRecord()
  // passes as the raise.
  return a->at.value_or(std::chrono::system_clock::time_point{}) >= b->at.value_or(std::chrono::system_clock::time_point{})
             ? a
             : b;
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // Quotes inside the field are doubled, so a"b becomes "a""b".
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::string recordCents(const std::optional<double>& cents) {
  if (!cents) return {};
  char text[32];
  // Rounded before the format is chosen: -0.004 rounds to negative zero, which equals 0.0 and is
  // printed as a plain "0.00", without a sign.
  const double shown = std::round(*cents * 100.0) / 100.0;
  std::snprintf(text, sizeof text, shown == 0.0 ? "%.2f" : "%+.2f", shown == 0.0 ? 0.0 : shown);
  return text;
}

std::string recordHz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", hz);
  return text;
}

std::string recordB(const std::optional<double>& B) {
  if (!B) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%.2e", *B);
  return text;
}

TuningRecord tuningRecord(const Piano& piano, std::chrono::system_clock::time_point now) {
  const PianoTargets targets = pianoTargets(piano);
  TuningRecord r;
  r.name = piano.name;
  r.a4 = piano.a4;
  r.temperament = std::string(temperamentName(piano.temperament));
  if (piano.temperament != Temperament::Equal) r.temperament += " on " + std::string(pitchClassName(piano.tonic));
  r.origin = targetsOrigin(piano, targets);
  std::optional<std::chrono::system_clock::time_point> last;
  // Keeps the latest time that parses. All three kinds of entry go through it, so `last` stays
  // empty only when none has a usable time.
  const auto seen = [&](const std::string& when) {
    const auto t = timeOf(when);
    if (t && (!last || *t > *last)) last = t;
  };
  std::array<std::optional<Before>, kKeyCount> raised, sampled;
  for (const PresentPitch& p : piano.pitchRaise.measured) {
    const double target = targets.curve.keys[static_cast<size_t>(p.key)].partial1Hz;
    // Positive when the string was sharp of its target: 445 Hz against 440 Hz gives about +19.56
    // cents.
    raised[static_cast<size_t>(p.key)] = Before{1200.0 * std::log2(p.partial1Hz / target), "raise", timeOf(p.when)};
    seen(p.when);
  }
  for (const SampledString& s : piano.strings) {
    const double target = targets.curve.keys[static_cast<size_t>(s.key)].partial1Hz;
    // f0 is raised to partial 1 first because the target is a partial 1 frequency. At B = 0.0004
    // the factor is about 1.0002, so leaving it out would shift the result by 0.35 cent.
    sampled[static_cast<size_t>(s.key)] =
        Before{1200.0 * std::log2(s.f0 * std::sqrt(1.0 + s.B) / target), "sampled", timeOf(s.when)};
    seen(s.when);
  }
  for (int key = 0; key < kKeyCount; ++key) {
    RecordKey& k = r.keys[static_cast<size_t>(key)];
    k.key = key;
    k.targetCents = targets.curve.keys[static_cast<size_t>(key)].centsFromEqual;
    k.targetHz = targets.curve.keys[static_cast<size_t>(key)].partial1Hz;
  }
  for (const TunedReading& t : piano.readings) {
    RecordKey& k = r.keys[static_cast<size_t>(t.key)];
    // The sum refers the reading to the final target, not the overpulled one: -1.5 kept with an
    // overpull of 8 gives +6.5.
    k.afterCents = t.cents + t.overpullCents.value_or(0.0);
    k.overpullCents = t.overpullCents;
    k.partial = t.partial;
    k.tunedAt = t.when;
    if (t.measured) k.B = t.measured->B;
    seen(t.when);
  }
  // Must follow the readings, since a sampled B only fills a key that has no measured one.
  for (const SampledString& s : piano.strings) {
    RecordKey& k = r.keys[static_cast<size_t>(s.key)];
    if (!k.B) k.B = s.B;
  }
  for (int key = 0; key < kKeyCount; ++key) {
    const size_t i = static_cast<size_t>(key);
    RecordKey& k = r.keys[i];
    // Needs the readings loop done, as that is what sets tunedAt.
    const std::optional<Before> before = chooseBefore(raised[i], sampled[i], timeOf(k.tunedAt));
    if (before) {
      k.beforeCents = before->cents;
      k.beforeFrom = before->from;
      ++r.before;
    }
    if (k.afterCents) ++r.after;
  }
  const std::string day = isoTime(last.value_or(now));
  r.date = day.substr(0, 10);
  return r;
}

std::string tuningRecordCsv(const TuningRecord& record) {
  // The column names must stay in the order of `fields` below.
  std::string out =
      "key,number,target_cents,target_hz,before_cents,before_from,after_cents,overpull_cents,partial,B,tuned_at\r\n";
  for (const RecordKey& k : record.keys) {
    const std::string fields[] = {keyName(k.key),
                                  std::to_string(k.key),
                                  recordCents(k.targetCents),
                                  recordHz(k.targetHz),
                                  recordCents(k.beforeCents),
                                  k.beforeFrom,
                                  recordCents(k.afterCents),
                                  recordCents(k.overpullCents),
                                  k.partial > 0 ? std::to_string(k.partial) : std::string(),
                                  recordB(k.B),
                                  k.tunedAt};
    // The comma goes in front of each field but the first, so no row ends in one.
    for (size_t i = 0; i < std::size(fields); ++i) out += (i == 0 ? "" : ",") + csvField(fields[i]);
    out += "\r\n";
  }
  return out;
}
