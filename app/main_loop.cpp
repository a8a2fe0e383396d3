// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Program start-up and the polling main loop. The loop owns the order of
// everything a pass does; the work itself is in the mode's cycle.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/open_piano.h"
#include "app/panel_check.h"
#include "app/piano_sampling.h"
#include "app/piano_settings.h"
#include "app/sampling_pass.h"
#include "app/tune_cycle.h"
#include "app/view_choice.h"
#include "analysis/spectrum.h"
#include "analysis/fundamental.h"
#include "core/panel_ids.h"
#include "core/session_log.h"
#include "core/state.h"
#include "core/tuner.h"
#include "capture/capture.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "platform/utility.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"
#include "views/input_choice.h"

namespace {

// The status line's colours on the panel's grey: problems in the panel
// file's red, news of what was done in a dark green as legible (contrast
// 6.3:1 against 6.4:1 for the red).
constexpr int kStatusProblemColor = 0xA00000;
constexpr int kStatusDoneColor = 0x205A28;

}  // namespace

// Puts capture and session-log problems and what the piano actions did on
// the panel's status line, red while any of it is a problem; the text only
// changes when one of them does, so this is cheap every pass.
void showStatus() {
  static std::string shown;
  std::string text;
  bool problem = false;
  const auto add = [&](const std::string& part, bool isProblem) {
    if (part.empty()) return;
    text = text.empty() ? part : text + "  " + part;
    problem = problem || isProblem;
  };
  add(waveInStatusText(), true);
  add(captureStatusText(), true);
  add(sessionLogStatus(), true);
  add(pianoSamplingStatus().text, pianoSamplingStatus().failed);
  if (text != shown) {
    shown = text;
    SetCtrlAttribute(panelHandle, PANEL_STATUS, kAttrTextColor, problem ? kStatusProblemColor : kStatusDoneColor);
    SetCtrlVal(panelHandle, PANEL_STATUS, shown.c_str());
  }
}

namespace {

// A source chosen from the panel while no device is open (none could be
// opened at start-up) gets the device opened now. The next running pass
// then starts over as after a change of mode: capture restarted, the
// mode's controls shown and, in beat mode, the ring queued afresh.
void takeUpNewInput() {
  static int seen = waveInSourceChanges();
  if (waveInSourceChanges() == seen) return;
  seen = waveInSourceChanges();
  if (waveInDeviceOpen()) return;  // the open device already plays it
  captureStart();
  old_mode = -1;
}

}  // namespace

void registerTunerCallbacks() {
  RegisterCtrlCallback("quitCallback", quitCallback);
  RegisterCtrlCallback("helpCallback", helpCallback);
  RegisterCtrlCallback("thresholdCallback", thresholdCallback);
  RegisterCtrlCallback("refreshCallback", refreshCallback);
  RegisterCtrlCallback("pointsCallback", pointsCallback);
  RegisterCtrlCallback("sampleCallback", sampleCallback);
  RegisterCtrlCallback("unsampleCallback", unsampleCallback);
  RegisterCtrlCallback("viewCallback", viewCallback);
}

int quitCallback(int, int, int event, void*, int, int) {
  if (event == kEventCommit) {
    quitFlag = 1;
  }
  return 0;
}

int helpCallback(int, int, int event, void*, int, int) {
  if (event == kEventCommit) {
    err = LaunchExecutable("notepad pianotuning.hlp");
  }
  return 0;
}

int tunerMain(const RuntimeOptions& options) {
  registerTunerCallbacks();
  if (InitCVIRTE(nullptr, options, nullptr) == 0) {
    std::fprintf(stderr, "piano-tuning: %s\n", RuntimeStartError());
    return -1;
  }
  useRememberedInput();
  if ((panelHandle = LoadPanel(0, panelFileName(), PANEL)) < 0) {
    std::fprintf(stderr, "piano-tuning: %s\n", PanelLoadError());
    return -1;
  }
  if (std::string why; !panelHasNeededControls(panelHandle, &why)) {
    std::fprintf(stderr, "piano-tuning: %s: %s\n", panelFileName(), why.c_str());
    return -1;
  }

  initialization();
  pianoSettingsSetUp();
  if (const std::string note = a4ForThisRunNote(); !note.empty()) {
    std::fprintf(stderr, "piano-tuning: %s\n", note.c_str());
    reportPianoNews(note, false);
  }
  applyStoredCalibration();
  captureStart();
  awaitPitchRecord();
  startupSpectrum();
  SetCtrlVal(panelHandle, PANEL_SHIFT, kDefaultShift);
  SetCtrlVal(panelHandle, PANEL_POINTS, kSpectrumBins);
  SetCtrlAttribute(panelHandle, PANEL_SENSITIVITY, kAttrTextColor, 0x00FFF0);
  updateSensitivity();
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorGreen);
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOffColor, kColorYellow);
  // The view asked for is in place before the window first shows.
  const std::string& view = runtimeOptions().view;
  if (view == "tune") chooseView(ShownView::Tune);
  if (view == "piano") chooseView(ShownView::Piano);
  if (view == "sampling") chooseView(ShownView::Sampling);
  DisplayPanel(panelHandle);
  reset();

  takeUpNewInput();  // what start-up itself chose is no news
  TuneCycle tune;
  SamplingPass& sampling = samplingPass();
  for (;;) {
    ProcessSystemEvents();
    takeUpNewInput();
    writeRequestedRecords();
    showStatus();
    GetCtrlVal(panelHandle, PANEL_MODE, &mode);
    GetCtrlVal(panelHandle, PANEL_QUIT, &quit);
    GetCtrlVal(panelHandle, PANEL_LED, &led);

    // Idle: the mode is not read here; a mode chosen while stopped is taken
    // up by the pass after the idle period.
    while (led == 0) {
      int eventPanel = 0;
      int eventCtrl = 0;
      GetUserEvent(0, &eventPanel, &eventCtrl);
      ProcessSystemEvents();
      takeUpNewInput();
      writeRequestedRecords();
      showStatus();
      refCheck();
      Delay(0.2);
      GetCtrlVal(panelHandle, PANEL_LED, &led);
      GetCtrlVal(panelHandle, PANEL_QUIT, &quit);
      if (quit == 1 || quitFlag == 1) {
        return DiscardPanel(panelHandle) == kUiOk ? 0 : 1;
      }
      NoteLoopPass();
    }

    if (quit == 1 || quitFlag == 1) {
      QuitUserInterface(0);
      // A snapshot that was asked for and not written is a failed run.
      return DiscardPanel(panelHandle) == kUiOk ? 0 : 1;
    }
    // The Tune view and the sampling pass, while chosen, run instead of
    // either mode; leaving them hands the capture back as a mode change
    // does: the mode the switch shows starts afresh, with reset() and, in
    // beat mode, the ring queued again (the view's reading of the ring is
    // not the chart's). The Piano view lies over the mode, which goes on
    // under it.
    const ShownView shown = shownView();
    if (shown == ShownView::Tune || shown == ShownView::Sampling) {
      if (shown == ShownView::Tune) {
        if (sampling.entered()) sampling.leave();
        tune.pass();
      } else {
        if (tune.entered()) tune.leave();
        sampling.pass();
      }
      NoteLoopPass();
      continue;
    }
    if (tune.entered() || sampling.entered()) {
      if (tune.entered()) tune.leave();
      if (sampling.entered()) sampling.leave();
      old_mode = -1;
    }
    if (old_mode != mode) {
      reset();
    }
    if (mode == 0) {
      // A view chosen meanwhile that takes the capture drops the cycle's
      // record and cuts its waits short.
      setInPitchCycle(true);
      pitch();
      setInPitchCycle(false);
    } else {
      beatViewing(mode == old_mode ? 1 : 0);
    }
    old_mode = mode;
    NoteLoopPass();
  }
}
