// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/tune_cycle.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "app/open_piano.h"
#include "app/piano_sampling.h"
#include "calibration/clock_rate.h"
#include "capture/capture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "piano/keys.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"
#include "views/tune_view.h"

bool TuneCycle::applyEvents() {
  const std::vector<TuneViewEvent> events = TuneViewTakeEvents(panelHandle);
  for (const TuneViewEvent& e : events) {
    switch (e.action) {
      case TuneViewAction::LockKey: session_->lock(e.value); break;
      case TuneViewAction::Step: session_->step(e.value); break;
      case TuneViewAction::Unlock: session_->unlock(); break;
      case TuneViewAction::Partial: session_->setPartial(e.value); break;
      // The listened partial alone, or with the lowest two others beside it.
      case TuneViewAction::Bands: session_->setExtraBands(session_->extraBands() > 0 ? 0 : 2); break;
      // An order chosen starts at its first key.
      case TuneViewAction::Order:
        order_ = nextVisitOrder(order_);
        if (order_ != VisitOrder::None) session_->lock(visitKeys(order_, setup_.temperamentOctave).front());
        break;
      case TuneViewAction::PitchRaise: raise_.press(setup_, session_.get(), panelHandle); break;
      case TuneViewAction::Tone:
        tone_.press(session_->key(), session_->target(),
                    e.value == 1 ? ReferenceToneKind::String : ReferenceToneKind::Partial1);
        break;
    }
  }
  return !events.empty();
}

void TuneCycle::show(const tune::SessionReading* r) {
  TuneViewState v;
  v.keyNumber = session_->key();
  v.keyName = v.keyNumber >= 0 ? keyName(v.keyNumber) : std::string();
  v.locked = session_->locked();
  v.tolerance = session_->tolerance();
  v.origin = setup_.origin;
  const std::optional<double> ppm = waveInCalibrationPpm();
  const std::string calibrated = ppm ? "calibrated " + ppmText(*ppm) : std::string();
  const std::string toneProblem = tone_.problem().empty() ? std::string() : "tone: " + tone_.problem();
  for (const std::string& part : {calibrated, visitLine(), raise_.line(setup_, v.keyNumber), toneProblem}) {
    if (!part.empty()) v.origin = part + "  |  " + v.origin;
  }
  v.tuned = tunedKeys_;
  v.toneBlocked = tone_.blocked();
  v.tonePlaying = tone_.playing();
  v.partial = session_->target().listenedPartial;
  if (r) v.time = r->time;
  // A reading of a key the visit has just moved on from is not shown.
  if (r && r->key >= 0 && r->key == v.keyNumber) {
    v.partial = r->partial;
    v.reading = r->valid;
    v.cents = r->cents;
    v.unisonBeat = r->unisonBeat;
    v.green = r->tolerance.green;
    for (const tune::BandReading& b : r->bands) {
      v.bands.push_back({b.partial, b.valid ? b.frequency - b.target : 0.0, b.valid});
    }
  }
  TuneViewUpdate(panelHandle, v);
}

std::string TuneCycle::visitLine() const {
  if (order_ == VisitOrder::None) return {};
  std::string line(visitOrderName(order_));
  line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
  const int key = session_->locked() ? session_->key() : -1;
  const int next = nextInVisit(order_, setup_.temperamentOctave, key);
  if (key < 0) return line + ": next " + keyName(visitKeys(order_, setup_.temperamentOctave).front()) + " (o: order)";
  line += ": now " + keyName(key);
  line += next >= 0 ? ", next " + keyName(next) : ", the last key";
  return line + " (o: order)";
}

// A session for the open piano as it is now, keeping the key locked.
void TuneCycle::makeSession() {
  const int locked = session_ && session_->locked() ? session_->key() : -1;
  const int extra = session_ ? session_->extraBands() : 0;
  setup_ = TuneSetup{};
  setup_.a4 = runA4();
  setup_.a4ForRun = a4ForThisRun();
  setup_.piano = openPiano();
  setup_.sampleRate = waveInSampleRate();
  std::string why;
  session_ = makeTuneSession(&setup_, &why);
  if (!session_) {
    // The piano file went bad since it was opened: tune to equal temperament.
    setup_.piano.clear();
    session_ = makeTuneSession(&setup_, &why);
  }
  if (locked >= 0) session_->lock(locked);
  if (extra > 0) session_->setExtraBands(extra);
  tunedKeys_ = tunedKeysOf(setup_);
  raise_.resume(setup_, session_.get(), panelHandle);
  pianoSeen_ = pianoChanges();
}

void TuneCycle::enter() {
  TuneViewShow(panelHandle, true);
  // Sampling takes the last pitch measurement, which the view does not
  // make; leaving the view runs reset(), which shows them again in pitch
  // mode.
  for (const int control : {PANEL_SAMPLE, PANEL_UNSAMPLE}) {
    SetCtrlAttribute(panelHandle, control, kAttrVisible, 0);
  }
  // A source chosen since, calibrated or not, takes a session at its rate.
  if (session_ && session_->sampleRate() != waveInSampleRate()) session_.reset();
  if (!session_ || pianoSeen_ != pianoChanges()) makeSession();
  tone_.lookAgain();
  captureRestart();
  ring_.restart();
  show(nullptr);
}

void TuneCycle::pass() {
  const bool continuing = entered_;
  entered_ = true;
  if (!continuing) enter();
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorRed);
  // A setting changed in the window: the targets as the piano now has them.
  const bool retuned = pianoSeen_ != pianoChanges();
  if (retuned) makeSession();
  const bool acted = applyEvents();

  readings_.clear();
  size_t fresh = 0;
  if (const int16_t* samples = ring_.take(&fresh)) session_->push(samples, fresh, &readings_);

  // While the raise measures the piano nothing is kept as tuned, nor while
  // the microphone may be hearing the reference tone.
  raise_.pass(setup_, session_.get(), panelHandle);
  const bool toneWasPlaying = tone_.playing();
  tone_.pass(session_->key());
  for (const tune::SessionReading& r : readings_) {
    if (r.tolerance.kept && r.key >= 0 && !raise_.measuring() && !tone_.mayHearIt()) {
      tunedKeys_[r.key] = true;
      const std::string why = keepTunedKey(setup_, r, measureKeptString(setup_, *session_, r));
      if (!why.empty()) reportPianoFileProblem(why);
      // On to the next key of the visit, whose target may now lie against
      // the string just kept.
      const int next = nextInVisit(order_, setup_.temperamentOctave, r.key);
      if (next >= 0) session_->lock(next);
    }
  }
  // What the user did shows at once, not only with the next reading.
  if (!readings_.empty() || !continuing || acted || retuned || toneWasPlaying != tone_.playing()) {
    show(readings_.empty() ? nullptr : &readings_.back());
  }
}

void TuneCycle::leave() {
  entered_ = false;
  tone_.stop();
  TuneViewShow(panelHandle, false);
}
