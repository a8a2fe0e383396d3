// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/sampling_pass.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>

#include "app/open_piano.h"
#include "app/piano_sampling.h"
#include "app/view_choice.h"
#include "capture/capture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "platform/userint.h"
#include "reading/string_reading.h"
#include "views/sampling_view.h"

namespace {

// The record of a strike, as `sample` takes one from a sound file.
constexpr size_t kAfterStrike = 1000;
constexpr size_t kStrikeRecord = 65536;

// Pending has no mark of its own: it leaves the switch and is drawn as Planned.
SamplingMark markOf(PlannedKey state) {
  switch (state) {
    case PlannedKey::Sampled: return SamplingMark::Sampled;
    case PlannedKey::Skipped: return SamplingMark::Skipped;
    case PlannedKey::Refused: return SamplingMark::Refused;
    case PlannedKey::Pending: break;
  }
  return SamplingMark::Planned;
}

// The keys the open piano already has a sampled string of (88 entries).
std::vector<bool> sampledBefore() {
  std::vector<bool> keys(kKeyCount, false);
  if (openPiano().empty()) return keys;
  const PianoFileResult read = openPianoFile(openPiano());
  // An unreadable file counts as one without samples, so the strip can still be drawn.
  if (!read.piano) return keys;
  for (const SampledString& s : read.piano->strings) {
    if (s.key >= 0 && s.key < kKeyCount) keys[static_cast<size_t>(s.key)] = true;
  }
  return keys;
}

bool measuring() {
  int led = 0;
  GetCtrlVal(panelHandle, PANEL_LED, &led);
  return led != 0;
}

}  // namespace

// Sets up a new session and ring each time the view takes the capture; the plan is left alone, so
// an interrupted pass goes on.
void SamplingPass::enter() {
  SamplingViewShow(panelHandle, true);
  // The panel's own Sample and Remove act on the pitch measurement, which
  // the pass does not make.
  for (const int control : {PANEL_SAMPLE, PANEL_UNSAMPLE}) SetCtrlAttribute(panelHandle, control, kAttrVisible, 0);
  setup_ = TuneSetup{};
  setup_.a4 = runA4();
  setup_.a4ForRun = a4ForThisRun();
  setup_.piano = openPiano();
  std::string why;
  session_ = makeTuneSession(&setup_, &why);
  if (!session_) {
    setup_.piano.clear();  // the piano file went bad: its strikes are still heard
    session_ = makeTuneSession(&setup_, &why);
  }
  sinceOnset_ = -1.0;
  // Nothing is waiting to be read until pass() sees an onset.
  strikeRead_ = true;
  captureRestart();
  ring_.restart();
  show();
}

// Returns whether the view needs drawing again. Finish returns at once and drops the events after
// it, since the plan they would act on is over.
bool SamplingPass::applyEvents() {
  const std::vector<SamplingViewEvent> events = SamplingViewTakeEvents(panelHandle);
  for (const SamplingViewEvent& e : events) {
    switch (e.action) {
      case SamplingViewAction::Skip: plan_.skip(); break;
      case SamplingViewAction::Again: plan_.again(); break;
      case SamplingViewAction::Toggle: plan_.toggle(e.value); break;
      case SamplingViewAction::Finish:
        finish();
        return true;
    }
    heard_.clear();
  }
  return !events.empty();
}

void SamplingPass::finish() {
  planBegun_ = false;
  heard_.clear();
  chooseView(ShownView::Piano);
}

void SamplingPass::pass() {
  // False on the very first pass and on the first after leave(), which makes enter() run below,
  // once the plan is there for its show() to draw.
  const bool continuing = entered_;
  entered_ = true;
  if (!planBegun_) {
    plan_ = SamplingPlan();
    planBegun_ = true;
  }
  if (!continuing) enter();
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorRed);
  bool changed = applyEvents();
  if (shownView() != ShownView::Sampling) return;  // finished: the Piano view has the area

  readings_.clear();
  size_t fresh = 0;
  if (const int16_t* samples = ring_.take(&fresh)) session_->push(samples, fresh, &readings_);
  const double since = session_->sinceOnset();
  // The time since the onset grows until a new strike starts it again, so a smaller value is a new
  // strike: 3.20 s at the last look and 0.04 s now. A negative value means no onset yet.
  if (since >= 0.0 && (sinceOnset_ < 0.0 || since < sinceOnset_)) {
    // A strike: read once its record is whole.
    strikeRead_ = false;
    changed = true;
  }
  sinceOnset_ = since;
  // The record ends 1000 + 65536 = 66536 samples after the onset; at 48000 Hz that is about 1.39
  // s. A new strike before then starts the wait afresh.
  if (!strikeRead_ && since * session_->sampleRate() >= static_cast<double>(kAfterStrike + kStrikeRecord)) {
    strikeRead_ = true;
    readStrike();
    if (shownView() != ShownView::Sampling) return;  // the last key: the Piano view has the area
    changed = true;
  }
  if (changed || !continuing) show();
}

// plan_ changes only once the right key was heard; silence or another key leaves the same key
// next, with the reason in heard_.
void SamplingPass::readStrike() {
  const int wanted = plan_.next();
  if (wanted < 0) return;
  const std::vector<double> sound = session_->soundSinceOnset(kAfterStrike, kStrikeRecord);
  std::vector<int16_t> record(sound.size());
  for (size_t i = 0; i < sound.size(); ++i) {
    // Full scale 1.0 would be 32768, one more than int16_t holds, so it is clamped to 32767.
    record[i] = static_cast<int16_t>(std::clamp(std::lround(sound[i] * 32768.0), -32768L, 32767L));
  }
  ReadingOptions options;
  options.a4 = setup_.a4;
  const StringReading r = readString(std::span<const int16_t>(record), session_->sampleRate(), options);
  // Assumed refused, so the two branches that ask for another strike need not set it.
  refused_ = true;
  if (!r.found) {
    heard_ = "No string heard: strike " + keyName(wanted) + " again";
  } else if (r.keyNumber != wanted) {
    heard_ = r.key + " heard, not " + keyName(wanted) + ": strike " + keyName(wanted);
  } else {
    const SampleOutcome outcome = sampleIntoOpenPiano(r, record);
    heard_ = outcome.text;
    refused_ = !outcome.sampled;
    reportPianoNews(outcome.text, !outcome.sampled);
    if (!outcome.sampled) {
      plan_.refused();
      return;
    }
    plan_.sampled();
    if (plan_.next() < 0) {
      // Drawn before finish(), which clears heard_ and chooses the Piano view.
      show();
      finish();
    }
  }
}

void SamplingPass::show() {
  // show() can come before the first pass(), so it lays out the plan itself.
  if (!planBegun_) {
    plan_ = SamplingPlan();
    planBegun_ = true;
  }
  SamplingViewState v;
  const std::string file = openPiano().empty() ? std::string("piano.json in the piano folder")
                                               : std::filesystem::path(openPiano()).filename().string();
  const bool everySeventh = plan_.keys() == SamplingPlan::everyNthKey();
  v.origin = "Sampling pass into " + file + ": " + (everySeventh ? "every seventh key from A0" : "the keys picked") +
             ", " + std::to_string(plan_.keys().size()) + " keys (click a key on the strip to add it or take it out)";
  v.nextKey = plan_.next();
  v.nextName = v.nextKey >= 0 ? "Strike " + keyName(v.nextKey) : std::string("All done: F shows the curve");
  v.done = plan_.done();
  v.count = static_cast<int>(plan_.keys().size());
  v.heard = heard_;
  v.refused = refused_;
  v.listening = measuring();
  v.hearing = entered_ && !strikeRead_;
  const std::vector<bool> before = sampledBefore();
  v.marks.assign(kKeyCount, SamplingMark::None);
  // The plan's mark wins over Before, so a key sampled earlier but planned again shows how it
  // stands in this pass.
  for (int k = 0; k < kKeyCount; ++k) {
    if (plan_.planned(k)) v.marks[static_cast<size_t>(k)] = markOf(plan_.state(k));
    else if (before[static_cast<size_t>(k)]) v.marks[static_cast<size_t>(k)] = SamplingMark::Before;
  }
  SamplingViewUpdate(panelHandle, v);
}

// plan_ is kept for the next visit to the view, while clearing entered_ makes the next pass()
// build the session and ring anew.
void SamplingPass::leave() {
  entered_ = false;
  SamplingViewShow(panelHandle, false);
}

SamplingPass& samplingPass() {
  static SamplingPass pass;
  return pass;
}
