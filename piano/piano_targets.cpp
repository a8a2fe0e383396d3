// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "piano/piano_targets.h"

#include <cstdio>

#include "piano/keys.h"
#include "piano/temperament.h"

// Turns a piano into its B curve and stretched targets, and derives what depends on them: the
// strings tuned lately, the pitch raise plan and a describing line. The B curve is fitted first
// because computeTargets takes its B values. The later functions take the resulting curve or
// targets from the caller and do not compute them again.
PianoTargets pianoTargets(const Piano& piano) {
  PianoTargets t;
  t.bCurve = fitBCurve(piano.strings, piano.size);
  t.curve = computeTargets(tuningSettings(piano), t.bCurve.B);
  return t;
}

std::vector<TunedString> tunedThisVisit(const Piano& piano, std::chrono::system_clock::time_point now) {
  std::vector<TunedString> tuned;
  for (const TunedReading& r : piano.readings) {
    const auto when = parseIsoTime(r.when);
    if (!r.measured || !when) continue;
    // The distance in time is taken both ways, so a reading dated up to 12 hours after `now`
    // counts just as one dated 12 hours before it.
    const auto age = now > *when ? now - *when : *when - now;
    if (age > kVisitHours) continue;
    tuned.push_back({r.key, r.measured->shifted(-r.overpullCents.value_or(0.0))});
  }
  return tuned;
}

PitchRaisePlan pianoPitchRaise(const Piano& piano, const TuningCurve& curve) {
  return planPitchRaise(curve, piano.pitchRaise.measured, piano.pitchRaise.settings);
}

std::string targetsOrigin(const Piano& piano, const PianoTargets& targets) {
  // The settings come from the computed curve rather than from the piano, so the line describes
  // the targets it is given; only the name is the piano's.
  const TuningSettings& s = targets.curve.settings;
  std::string temperament(temperamentName(s.temperament));
  if (s.temperament != Temperament::Equal) temperament += " on " + std::string(pitchClassName(s.tonic));
  const std::string from = targets.bCurve.source == BCurveSource::Fitted
                               ? "B from " + std::to_string(targets.bCurve.stringsUsed) + " sampled strings"
                               : "typical B (too few strings sampled)";
  char line[320];
  std::snprintf(line, sizeof line, "%s: A4 = %.1f Hz, %s, temperament octave %s, octaves %s / %s / %s, %s",
                piano.name.empty() ? "piano" : piano.name.c_str(), s.a4, temperament.c_str(),
                std::string(temperamentOctaveText(s.temperamentOctave)).c_str(), octaveTypeText(s.octaves.bass).c_str(),
                octaveTypeText(s.octaves.middle).c_str(), octaveTypeText(s.octaves.treble).c_str(),
                from.c_str());
  return line;
}
