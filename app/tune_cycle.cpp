#include "app/tune_cycle.h"

#include <atomic>
#include <cctype>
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
  const std::string visit = visitLine();
  v.origin = visit.empty() ? setup_.origin : visit + "  |  " + setup_.origin;
  v.tuned = tunedKeys_;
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
  const bool acted = applyEvents();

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
      const std::string why = keepTunedKey(setup_, r, measureKeptString(setup_, *session_, r));
      if (!why.empty()) reportPianoFileProblem(why);
      // On to the next key of the visit, whose target may now lie against
      // the string just kept.
      const int next = nextInVisit(order_, setup_.temperamentOctave, r.key);
      if (next >= 0) session_->lock(next);
    }
  }
  // What the user did shows at once, not only with the next reading.
  if (!readings_.empty() || !continuing || acted) show(readings_.empty() ? nullptr : &readings_.back());
}

void TuneCycle::leave() {
  entered_ = false;
  TuneViewShow(panelHandle, false);
}
