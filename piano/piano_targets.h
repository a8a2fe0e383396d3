// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A piano's targets from its file: the B curve from its sampled strings (or
// the typical curve for its size when too few are sampled) and the
// stretched target of every key from that curve and the file's settings.
// The one place the Tune view, `curve` and the Piano view get them from, so
// all three show the same targets.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "piano/inharmonicity.h"
#include "piano/piano_file.h"
#include "piano/targets.h"

struct PianoTargets {
  BCurve bCurve;
  TuningCurve curve;
};

// Throws std::invalid_argument when the settings cannot give a curve (a
// file that was read through readPianoFile always can).
PianoTargets pianoTargets(const Piano& piano);

// A reading kept longer ago than this belongs to an earlier visit: the
// piano has moved since, so no key is placed against it.
inline constexpr std::chrono::hours kVisitHours{12};

// The strings tuned in the visit under way at `now`: the readings with a
// measurement kept within kVisitHours of it, for learnedTarget(). A string
// kept overpulled in a pitch raise is taken where it is meant to settle:
// its measured partials lowered by its overpull.
std::vector<TunedString> tunedThisVisit(const Piano& piano, std::chrono::system_clock::time_point now);

// The piano's pitch raise against its targets: the overpull of every key
// from the pitches its file holds measured before the raise, with the
// file's settings.
PitchRaisePlan pianoPitchRaise(const Piano& piano, const TuningCurve& curve);

// One line saying what the targets tune to: A4, temperament (with its
// tonic), temperament octave, octave types per register, and where B comes
// from.
std::string targetsOrigin(const Piano& piano, const PianoTargets& targets);
