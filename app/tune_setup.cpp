// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tune_setup.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>

#include "core/session_log.h"
#include "piano/inharmonicity.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "reading/string_reading.h"

struct TunedPiano {
  TuningCurve curve;
  std::vector<TunedString> strings;  // tuned on this visit, one per key
  std::optional<std::array<double, kKeyCount>> overpull;  // cents per key, during a pitch raise
};

namespace {

// What the live reading tunes a key to, from the key's target on the piano's
// curve.
tune::KeyTarget liveTarget(const KeyTarget& placed) {
  tune::KeyTarget t;
  t.listenedPartial = placed.listenedPartial;
  t.partial1Hz = placed.partial1Hz;
  t.B = placed.B;
  return t;
}

// The B the string reading last found, and for which key.
struct NamedString {
  int key = -1;
  double B = 0.0;
  double BUncertainty = 0.0;
  // The B to convert between the partials of `key`'s string: the one found
  // when it was found well (a tenth of itself or better; a string of one
  // partial number only gets the register's typical B, as uncertain as
  // itself).
  std::optional<double> struckB(int of) const {
    if (of != key || !(B > 0.0) || !(BUncertainty <= 0.1 * B)) return std::nullopt;
    return B;
  }
};

// Without a piano file: equal temperament at `a4`, partial 1 on the key's
// pitch, the other partials stretched by the B the string reading found for
// a string of this key, or by a grand's typical B for the key until it has.
struct EqualTargets {
  double a4;
  std::shared_ptr<NamedString> named;
  tune::KeyTarget operator()(int key) const {
    tune::KeyTarget t;
    t.listenedPartial = listeningPartial(key, OctaveTypes{}.bass);
    t.partial1Hz = equalTemperedFrequency(key, a4);
    t.B = named->key == key ? std::max(0.0, named->B) : typicalBCurve(PianoSize::Grand).B[static_cast<size_t>(key)];
    return t;
  }
};

// The string reading names a struck key once its record holds enough of the
// note to tell the key from its octaves: at least five periods of the named
// key's fundamental, a partial 1 measured or fitted with a fraction of a
// semitone's uncertainty, and a record long enough to have parted the
// partials of the string an octave lower (four bins apart; A0's when that
// lies off the keyboard): a short record of a low string shows a few of its
// upper partials as a string of their own, an octave or two up. So the keys
// below F2 are named from 8192 samples (0.19 s) or more, from F2 up 4096
// suffice. The B it found stretches the targets of the other partials when
// no piano file gives one.
constexpr double kNamingPeriods = 5.0;
constexpr double kNamingCentsUncertainty = 30.0;
constexpr double kPartedBins = 4.0;
constexpr double kLowestStringHz = 27.0;  // a little below A0

tune::KeyNamer makeKeyNamer(double a4, std::shared_ptr<NamedString> named) {
  return [a4, named](const double* samples, size_t n, double rate) -> std::optional<int> {
    ReadingOptions options;
    options.a4 = a4;
    const StringReading r = readString(std::span<const double>(samples, n), rate, options);
    if (!r.found || r.keyNumber < 0) return std::nullopt;
    if (n / rate < kNamingPeriods / r.partial1) return std::nullopt;
    if (!(r.centsUncertainty < kNamingCentsUncertainty)) return std::nullopt;
    const double octaveBelow = std::max(0.5 * r.partial1, kLowestStringHz);
    if (static_cast<double>(n) < kPartedBins * rate / octaveBelow) return std::nullopt;
    *named = {r.keyNumber, r.B, r.BUncertainty};
    return r.keyNumber;
  };
}

}  // namespace

std::unique_ptr<tune::Session> makeTuneSession(TuneSetup* setup, std::string* why) {
  auto named = std::make_shared<NamedString>();
  tune::TargetFor targets;
  if (!setup->piano.empty()) {
    const PianoFileResult read = openPianoFile(setup->piano);
    if (!read.piano) {
      if (why) *why = read.error;
      return nullptr;
    }
    try {
      Piano file = *read.piano;
      if (setup->a4ForRun) file.a4 = setup->a4;
      const PianoTargets piano = pianoTargets(file);
      setup->origin = targetsOrigin(file, piano);
      if (setup->a4ForRun && setup->a4 != read.piano->a4) {
        char note[96];
        std::snprintf(note, sizeof note, " (A4 for this run, --a4; the file keeps %.1f Hz)", read.piano->a4);
        setup->origin += note;
      }
      setup->temperamentOctave = read.piano->temperamentOctave;
      auto tuned = std::make_shared<TunedPiano>();
      tuned->curve = piano.curve;
      tuned->strings = tunedThisVisit(file, std::chrono::system_clock::now());
      setup->tuned = tuned;
      // Each key's target is asked again when its string is named, so the
      // struck string's own B converts between its partials.
      targets = [tuned, named](int key) {
        tune::KeyTarget t = liveTarget(learnedTarget(tuned->curve, tuned->strings, key, named->struckB(key)));
        if (tuned->overpull) t.partial1Hz *= std::exp2((*tuned->overpull)[static_cast<size_t>(key)] / 1200.0);
        return t;
      };
    } catch (const std::invalid_argument& e) {
      if (why) *why = setup->piano + ": " + e.what();
      return nullptr;
    }
  } else {
    char line[160];
    std::snprintf(line, sizeof line, "Equal temperament at A4 = %.1f Hz, with the string's own B", setup->a4);
    setup->origin = line;
    targets = EqualTargets{setup->a4, named};
  }
  tune::SessionOptions options;
  options.partial = setup->partial;
  return std::make_unique<tune::Session>(targets, makeKeyNamer(setup->a4, named), options, setup->sampleRate);
}

std::vector<bool> tunedKeysOf(const TuneSetup& setup) {
  std::vector<bool> tuned(kKeyCount, false);
  if (setup.piano.empty()) return tuned;
  const PianoFileResult read = openPianoFile(setup.piano);
  if (!read.piano) return tuned;
  for (const TunedReading& r : read.piano->readings) {
    if (r.key >= 0 && r.key < kKeyCount) tuned[static_cast<size_t>(r.key)] = true;
  }
  return tuned;
}

std::optional<StringMeasurement> measureKeptString(const TuneSetup& setup, const tune::Session& session,
                                                   const tune::SessionReading& reading) {
  // The record as `sample` reads one: from 1000 samples after the strike,
  // up to 65536 samples, here the newest.
  if (session.key() != reading.key) return std::nullopt;  // another key struck since
  const std::vector<double> sound = session.soundSinceOnset(1000, tune::Session::kKeptSound);
  if (sound.size() < kReadingShortestRecord) return std::nullopt;
  ReadingOptions options;
  options.a4 = setup.a4;
  const StringReading r = readString(std::span<const double>(sound), session.sampleRate(), options);
  const double partial1 = session.target().partial1Hz;
  if (!r.found || !(std::abs(1200.0 * std::log2(r.partial1 / partial1)) <= 50.0)) return std::nullopt;
  StringMeasurement m;
  m.partial1Hz = r.partial1;
  m.partial1UncertaintyCents = r.centsUncertainty;
  // A string read a little below 0 lies at 0 within its uncertainty.
  m.B = std::max(0.0, r.B);
  m.BUncertainty = r.BUncertainty;
  for (const PartialReading& p : r.partials) {
    if (p.used) m.partials.push_back({p.number, p.frequency, p.uncertaintyCents});
  }
  return m;
}

namespace {

// Puts `kept` into the piano file in place of any reading of its key: the
// one place a tuned key is written.
std::string keepInPianoFile(const std::string& file, const TunedReading& kept) {
  return updatePianoFile(file, [&](Piano& piano) {
           // One reading per key: the newest replaces what was kept before.
           std::erase_if(piano.readings, [&](const TunedReading& r) { return r.key == kept.key; });
           piano.readings.push_back(kept);
           return true;
         })
      .error;
}

}  // namespace

std::string keepTunedKey(const TuneSetup& setup, const tune::SessionReading& reading,
                         const std::optional<StringMeasurement>& measured) {
  sessionLogTunedKey(keyName(reading.key), reading.partial, reading.tolerance.heldCents, reading.target);
  if (setup.piano.empty()) return {};
  TunedReading kept;
  kept.key = reading.key;
  kept.partial = reading.partial;
  kept.cents = reading.tolerance.heldCents;
  kept.target = reading.target;
  kept.when = isoTime(std::chrono::system_clock::now());
  kept.measured = measured;
  kept.overpullCents = overpullOf(setup, kept.key);
  if (setup.tuned) {
    std::erase_if(setup.tuned->strings, [&](const TunedString& t) { return t.key == kept.key; });
    // The later keys are placed against where this one will settle.
    if (measured) setup.tuned->strings.push_back({kept.key, measured->shifted(-kept.overpullCents.value_or(0.0))});
  }
  return keepInPianoFile(setup.piano, kept);
}

void setOverpull(const TuneSetup& setup, const std::optional<std::array<double, kKeyCount>>& overpull) {
  if (setup.tuned) setup.tuned->overpull = overpull;
}

std::optional<double> overpullOf(const TuneSetup& setup, int key) {
  if (!setup.tuned || !setup.tuned->overpull || key < 0 || key >= kKeyCount) return std::nullopt;
  return (*setup.tuned->overpull)[static_cast<size_t>(key)];
}

const TuningCurve* pianoCurveOf(const TuneSetup& setup) { return setup.tuned ? &setup.tuned->curve : nullptr; }
