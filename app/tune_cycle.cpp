// The Tune view's pass of the main loop: the live sound from the ring of
// beat buffers goes through one tuning session, and the newest reading is
// drawn. The view owns the capture while it is shown (the ring restarts on
// entering, as for beat mode) and hands it back through reset() on leaving.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tune_setup.h"
#include "capture/capture.h"
#include "core/panel_ids.h"
#include "core/session_log.h"
#include "core/state.h"
#include "core/tuner.h"
#include "live/session.h"
#include "piano/keys.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "platform/wavein.h"
#include "views/tune_view.h"

namespace {

int tuneSampleIndex = 0;  // samples of the current beat buffer already taken
std::unique_ptr<tune::Session> session;
TuneSetup setup;
std::vector<bool> tunedKeys(kKeys, false);

// The readings of the pass; reused so a pass obtains no memory once warm.
std::vector<tune::SessionReading> readings;

void applyEvents() {
  for (const TuneViewEvent& e : TuneViewTakeEvents(panelHandle)) {
    switch (e.action) {
      case TuneViewAction::LockKey: session->lock(e.value); break;
      case TuneViewAction::Step: session->step(e.value); break;
      case TuneViewAction::Unlock: session->unlock(); break;
      case TuneViewAction::Partial: session->setPartial(e.value); break;
      // The listened partial alone, or with the lowest two others beside it.
      case TuneViewAction::Bands: session->setExtraBands(session->extraBands() > 0 ? 0 : 2); break;
    }
  }
}

void show(const tune::SessionReading* r) {
  TuneViewState v;
  v.keyNumber = session->key();
  v.keyName = v.keyNumber >= 0 ? keyName(v.keyNumber) : std::string();
  v.locked = session->locked();
  v.tolerance = session->tolerance();
  v.origin = setup.origin;
  v.tuned = tunedKeys;
  v.partial = session->target().listenedPartial;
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

}  // namespace

int tuneViewing(int continuing) {
  if (continuing == 0) {
    TuneViewShow(panelHandle, true);
    // Sampling takes the last pitch measurement, which the view does not
    // make; leaving the view runs reset(), which shows them again in pitch
    // mode.
    for (const int control : {PANEL_SAMPLE, PANEL_UNSAMPLE}) {
      SetCtrlAttribute(panelHandle, control, kAttrVisible, 0);
    }
    if (!session) {
      setup.a4 = runtimeOptions().a4;
      setup.piano = runtimeOptions().piano;
      std::string why;
      session = makeTuneSession(&setup, &why);
      if (!session) {
        // The piano file went bad since start-up: tune to equal temperament.
        setup.piano.clear();
        session = makeTuneSession(&setup, &why);
      }
      tunedKeys = tunedKeysOf(setup);
    }
    tuneSampleIndex = 0;
    captureRestart();
    restartBeatRing();
    show(nullptr);
  }
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorRed);
  applyEvents();

  WAVEHDR& header = pwh_beat[bufferIndex];
  uint32_t recorded = header.dwBytesRecorded.load(std::memory_order_acquire);
  if (recorded > header.dwBufferLength) recorded = header.dwBufferLength;
  const int fresh = static_cast<int>(recorded / 2) - tuneSampleIndex;
  readings.clear();
  if (fresh > 0) {
    const int16_t* samples = pwaveIn_beat[bufferIndex] + tuneSampleIndex;
    session->push(samples, static_cast<size_t>(fresh), &readings);
    tuneSampleIndex += fresh;
  }
  if (recorded == header.dwBufferLength) {
    retireBeatBuffer(bufferIndex);
    tuneSampleIndex = 0;
    bufferIndex = (bufferIndex + 1) % kBeatBuffers;
  }

  for (const tune::SessionReading& r : readings) {
    if (r.tolerance.kept && r.key >= 0) {
      tunedKeys[r.key] = true;
      keepTunedKey(setup, r);
    }
  }
  if (!readings.empty() || continuing == 0) show(readings.empty() ? nullptr : &readings.back());
  return 0;
}

void tuneLeave() {
  TuneViewShow(panelHandle, false);
}
