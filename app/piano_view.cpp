// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Piano view's contents: the open piano's curves, drawn from its file
// as it is now. The view needs no capture, so the tuner goes on idling or
// measuring underneath (pitch mode keeps reading strings while the curves
// are in view); app/view_choice.cpp shows and hides it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/open_piano.h"
#include "app/piano_sampling.h"
#include "app/report.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "piano/interval_checks.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "views/piano_view.h"

namespace {

// The ladders end where the coinciding partials pass 4 kHz: a technician
// hears no beat up there (a third from G5 already beats 30 times a second),
// and the strings' stiffness soon turns the thirds narrow.
constexpr double kLadderTopHz = 4000.0;

PianoViewState viewState() {
  PianoViewState v;
  Piano piano;
  const std::string& file = openPiano();
  std::string problem;
  if (!file.empty()) {
    const PianoFileResult read = openPianoFile(file);
    if (read.piano) {
      piano = *read.piano;
    } else {
      problem = read.error;  // went bad since start-up
    }
  }
  // The targets the Tune view tunes to: this run's A4 when --a4 stands.
  const double fileA4 = piano.a4;
  if (a4ForThisRun()) piano.a4 = runA4();
  PianoTargets targets;
  try {
    targets = pianoTargets(piano);
  } catch (const std::invalid_argument& e) {
    problem = e.what();
    piano = Piano{};
    targets = pianoTargets(piano);
  }
  v.piano = file.empty() ? std::string() : piano.name.empty() ? std::filesystem::path(file).stem().string() : piano.name;
  v.origin = targetsOrigin(piano, targets);
  if (a4ForThisRun() && !file.empty() && problem.empty() && fileA4 != piano.a4) {
    v.origin += " (A4 for this run, --a4)";
  }
  if (file.empty()) {
    v.note = "No piano open (Piano \u25b8 New piano\u2026 or Open piano\u2026): the typical curve of a grand, no strings sampled.";
  } else if (!problem.empty()) {
    v.note = problem + " - showing the typical curve of a grand.";
  } else {
    v.note = file + ": " + std::to_string(piano.strings.size()) + (piano.strings.size() == 1 ? " string" : " strings") + " sampled; B " + targets.bCurve.note;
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

// "Tuning record...": the record of the piano open, as the file is now.
void writeRecordOfOpenPiano(const std::string& file) {
  const std::string& path = openPiano();
  if (path.empty()) {
    reportPianoNews("Tuning record: no piano open (open one from the Piano menu)", true);
    return;
  }
  const PianoFileResult read = openPianoFile(path);
  if (!read.piano) {
    reportPianoNews("Tuning record not written: " + read.error, true);
    return;
  }
  const std::string why = writeTuningRecord(*read.piano, file);
  reportPianoNews(why.empty() ? "Tuning record written to " + file : "Tuning record not written: " + why, !why.empty());
}

}  // namespace

void writeRequestedRecords() {
  for (const std::string& file : PianoViewTakeRecordRequests(panelHandle)) writeRecordOfOpenPiano(file);
}

void pianoViewRefresh() {
  if (PianoViewShown(panelHandle)) PianoViewUpdate(panelHandle, viewState());
}
