// A piano's targets from its file: the B curve from its sampled strings (or
// the typical curve for its size when too few are sampled) and the
// stretched target of every key from that curve and the file's settings.
// The one place the Tune view, `curve` and the Piano view get them from, so
// all three show the same targets.
#pragma once

#include <string>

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

// One line saying what the targets tune to: A4, temperament (with its
// tonic), temperament octave, octave types per register, and where B comes
// from.
std::string targetsOrigin(const Piano& piano, const PianoTargets& targets);
