#include "app/tune_cycle.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "app/piano_sampling.h"
#include "capture/capture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "piano/keys.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "platform/wavein.h"
#include "views/tune_view.h"

void TuneCycle::applyEvents() {
  for (const TuneViewEvent& e : TuneViewTakeEvents(panelHandle)) {
    switch (e.action) {
      case TuneViewAction::LockKey: session_->lock(e.value); break;
      case TuneViewAction::Step: session_->step(e.value); break;
      case TuneViewAction::Unlock: session_->unlock(); break;
      case TuneViewAction::Partial: session_->setPartial(e.value); break;
      // The listened partial alone, or with the lowest two others beside it.
      case TuneViewAction::Bands: session_->setExtraBands(session_->extraBands() > 0 ? 0 : 2); break;
    }
  }
}

void TuneCycle::show(const tune::SessionReading* r) {
  TuneViewState v;
  v.keyNumber = session_->key();
  v.keyName = v.keyNumber >= 0 ? keyName(v.keyNumber) : std::string();
  v.locked = session_->locked();
  v.tolerance = session_->tolerance();
  v.origin = setup_.origin;
  v.tuned = tunedKeys_;
  v.partial = session_->target().listenedPartial;
  if (r) v.time = r->time;
  if (r && r->key >= 0) {
    v.partial = r->partial;
    v.reading = r->valid;
    v.cents = r->cents;
    v.green = r->tolerance.green;
    for (const tune::BandReading& b : r->bands) {
      v.bands.push_back({b.partial, b.valid ? b.frequency - b.target : 0.0, b.valid});
    }
  }
  TuneViewUpdate(panelHandle, v);
}

void TuneCycle::enter() {
  TuneViewShow(panelHandle, true);
  // Sampling takes the last pitch measurement, which the view does not
  // make; leaving the view runs reset(), which shows them again in pitch
  // mode.
  for (const int control : {PANEL_SAMPLE, PANEL_UNSAMPLE}) {
    SetCtrlAttribute(panelHandle, control, kAttrVisible, 0);
  }
  if (!session_) {
    setup_.a4 = runtimeOptions().a4;
    setup_.piano = runtimeOptions().piano;
    std::string why;
    session_ = makeTuneSession(&setup_, &why);
    if (!session_) {
      // The piano file went bad since start-up: tune to equal temperament.
      setup_.piano.clear();
      session_ = makeTuneSession(&setup_, &why);
    }
    tunedKeys_ = tunedKeysOf(setup_);
  }
  sampleIndex_ = 0;
  captureRestart();
  restartBeatRing();
  show(nullptr);
}

void TuneCycle::pass() {
  const bool continuing = entered_;
  entered_ = true;
  if (!continuing) enter();
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorRed);
  applyEvents();

  WAVEHDR& header = pwh_beat[bufferIndex];
  uint32_t recorded = header.dwBytesRecorded.load(std::memory_order_acquire);
  if (recorded > header.dwBufferLength) recorded = header.dwBufferLength;
  const int fresh = static_cast<int>(recorded / 2) - sampleIndex_;
  readings_.clear();
  if (fresh > 0) {
    const int16_t* samples = pwaveIn_beat[bufferIndex] + sampleIndex_;
    session_->push(samples, static_cast<size_t>(fresh), &readings_);
    sampleIndex_ += fresh;
  }
  if (recorded == header.dwBufferLength) {
    retireBeatBuffer(bufferIndex);
    sampleIndex_ = 0;
    bufferIndex = (bufferIndex + 1) % kBeatBuffers;
  }

  for (const tune::SessionReading& r : readings_) {
    if (r.tolerance.kept && r.key >= 0) {
      tunedKeys_[r.key] = true;
      if (const std::string why = keepTunedKey(setup_, r); !why.empty()) reportPianoFileProblem(why);
    }
  }
  if (!readings_.empty() || !continuing) show(readings_.empty() ? nullptr : &readings_.back());
}

void TuneCycle::leave() {
  entered_ = false;
  TuneViewShow(panelHandle, false);
}
