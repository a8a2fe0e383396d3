// The Piano view in the main loop: a display of the open piano's curves
// over the measuring area, shown whenever its button is on. It needs no
// capture, so the tuner goes on idling or measuring underneath (pitch mode
// keeps reading strings while the curves are in view). It shares the
// measuring area with the Tune view, so the two buttons exclude each other:
// the one pressed last stays on.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "piano/interval_checks.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "views/piano_view.h"
#include "views/tune_view.h"

namespace {

int lastPiano = 0;  // the Piano button as the last pass saw it

// The ladders end where the coinciding partials pass 4 kHz: a technician
// hears no beat up there (a third from G5 already beats 30 times a second),
// and the strings' stiffness soon turns the thirds narrow.
constexpr double kLadderTopHz = 4000.0;

PianoViewState viewState() {
  PianoViewState v;
  Piano piano;
  const std::string& file = runtimeOptions().piano;
  std::string problem;
  if (!file.empty()) {
    const PianoFileResult read = openPianoFile(file);
    if (read.piano) {
      piano = *read.piano;
    } else {
      problem = read.error;  // went bad since start-up
    }
  }
  PianoTargets targets;
  try {
    targets = pianoTargets(piano);
  } catch (const std::invalid_argument& e) {
    problem = e.what();
    piano = Piano{};
    targets = pianoTargets(piano);
  }
  v.origin = targetsOrigin(piano, targets);
  if (file.empty()) {
    v.note = "No piano open (--piano FILE): the typical curve of a grand, no strings sampled.";
  } else if (!problem.empty()) {
    v.note = problem + " - showing the typical curve of a grand.";
  } else {
    v.note = file + ": " + std::to_string(piano.strings.size()) + " strings sampled; B " + targets.bCurve.note;
  }
  const std::vector<TunedString> tuned = tunedThisVisit(piano, std::chrono::system_clock::now());
  for (const TunedString& t : tuned) v.tuned.push_back({t.key, t.string.B, t.string.BUncertainty, true});
  if (!tuned.empty()) {
    v.note += "; " + std::to_string(tuned.size()) + (tuned.size() == 1 ? " key" : " keys") + " tuned this visit";
  }
  const BCurve& b = targets.bCurve;
  for (size_t i = 0; i < piano.strings.size(); ++i) {
    const SampledString& s = piano.strings[i];
    bool used = b.source == BCurveSource::Fitted;
    for (const int r : b.rejected) used = used && static_cast<size_t>(r) != i;
    v.strings.push_back({s.key, s.B, s.BUncertainty, used});
  }
  for (int k = 0; k < kKeyCount; ++k) {
    const double B = b.B[static_cast<size_t>(k)];
    const double spread = std::exp(b.lnUncertainty[static_cast<size_t>(k)]);
    v.B.push_back(B);
    v.BLow.push_back(B / spread);
    v.BHigh.push_back(B * spread);
    v.cents.push_back(targets.curve.keys[static_cast<size_t>(k)].centsFromEqual);
  }
  v.temperamentFirstKey = temperamentOctaveFirstKey(piano.temperamentOctave);
  for (const char* name : {"M3", "M10", "M17"}) {
    const int span = intervalSemitones(name).value_or(0);
    PianoViewLadder ladder{name, {}};
    for (int k = 0; k < kKeyCount; ++k) {
      double rate = std::nan("");
      if (k + span < kKeyCount) {
        const IntervalBeat beat = intervalBeat(targets.curve, k, k + span);
        if (beat.lowerHz <= kLadderTopHz) rate = beat.rate;
      }
      ladder.rates.push_back(rate);
    }
    v.ladders.push_back(std::move(ladder));
  }
  return v;
}

}  // namespace

void pianoViewPass() {
  int piano = 0;
  int tune = 0;
  GetCtrlVal(panelHandle, PANEL_PIANO, &piano);
  GetCtrlVal(panelHandle, PANEL_TUNE, &tune);
  if (piano && tune) {
    if (!lastPiano) {
      // Piano pressed while tuning: the Tune view gives the area back first
      // (the main loop hands the capture back on its next running pass).
      tune = 0;
      SetCtrlVal(panelHandle, PANEL_TUNE, 0);
      if (TuneViewShown(panelHandle)) TuneViewShow(panelHandle, false);
    } else {
      piano = 0;
      SetCtrlVal(panelHandle, PANEL_PIANO, 0);
    }
  }
  if ((piano != 0) != PianoViewShown(panelHandle)) {
    if (piano) {
      PianoViewShow(panelHandle, true);
      pianoViewRefresh();  // the file as it is now: strings may have been sampled since
    } else {
      PianoViewShow(panelHandle, false);
    }
  }
  lastPiano = piano;
}

void pianoViewRefresh() {
  if (PianoViewShown(panelHandle)) PianoViewUpdate(panelHandle, viewState());
}
