// Program start-up and the polling main loop. The loop owns the order of
// everything a pass does; the work itself is in the mode's cycle.
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/spectrum.h"
#include "analysis/fundamental.h"
#include "core/panel_ids.h"
#include "core/session_log.h"
#include "core/state.h"
#include "core/tuner.h"
#include "capture/capture.h"
#include "platform/input_choice.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "platform/utility.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"

namespace {

// Puts capture and session-log problems on the panel's status line; the
// text only changes when the problem does, so this is cheap every pass.
void showStatus() {
  static std::string shown;
  std::string text = waveInStatusText();
  const std::string& logProblem = sessionLogStatus();
  if (!logProblem.empty()) {
    text = text.empty() ? logProblem : text + "  " + logProblem;
  }
  if (text != shown) {
    shown = text;
    SetCtrlVal(panelHandle, PANEL_STATUS, shown.c_str());
  }
}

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

int tunerMain(int argc, char** argv) {
  (void)argc;
  registerTunerCallbacks();
  if (InitCVIRTE(nullptr, argv, nullptr) == 0) {
    std::fprintf(stderr, "piano-tuning: %s\n", RuntimeStartError());
    return -1;
  }
  useRememberedInput();
  if ((panelHandle = LoadPanel(0, "piano-tuning.uir", PANEL)) < 0) {
    std::fprintf(stderr, "piano-tuning: %s\n", PanelLoadError());
    return -1;
  }
  sessionLogOpen(runtimeOptions().logFile);

  initialization();
  captureStart();
  Delay(kRecordSeconds);
  startupSpectrum();
  SetCtrlVal(panelHandle, PANEL_SHIFT, kDefaultShift);
  SetCtrlVal(panelHandle, PANEL_POINTS, kSpectrumBins);
  SetCtrlAttribute(panelHandle, PANEL_SENSITIVITY, kAttrTextColor, 0x00FFF0);
  updateSensitivity();
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorGreen);
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOffColor, kColorYellow);
  DisplayPanel(panelHandle);
  reset();

  takeUpNewInput();  // what start-up itself chose is no news
  for (;;) {
    ProcessSystemEvents();
    takeUpNewInput();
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
      showStatus();
      refCheck();
      Delay(0.2);
      GetCtrlVal(panelHandle, PANEL_LED, &led);
      GetCtrlVal(panelHandle, PANEL_QUIT, &quit);
      if (quit == 1 || quitFlag == 1) {
        DiscardPanel(panelHandle);
        return 0;
      }
      NoteLoopPass();
    }

    if (quit == 1 || quitFlag == 1) {
      QuitUserInterface(0);
      DiscardPanel(panelHandle);
      return 0;
    }
    if (old_mode != mode) {
      reset();
    }
    if (mode == 0) {
      pitch();
    } else {
      beatViewing(mode == old_mode ? 1 : 0);
    }
    old_mode = mode;
    NoteLoopPass();
  }
}
