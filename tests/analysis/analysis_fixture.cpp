// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis_fixture.h"

#include "analysis/fundamental.h"
#include "analysis/note_table.h"
#include "core/panel_ids.h"
#include "platform/runtime.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/userint.h"

// The load is tried once per process: the statics keep its outcome, so every later call returns
// the same result and reason, and a failure is final. On success the caller's string is
// overwritten with an empty one.
bool ensurePanel(std::string* error) {
  static bool tried = false;
  static bool ok = false;
  static std::string reason;
  if (!tried) {
    tried = true;
    if (InitCVIRTE(nullptr, RuntimeOptions{}, nullptr) == 0) {
      reason = "the run-time could not be started";
    } else {
      registerTunerCallbacks();
      panelHandle = LoadPanel(0, TUNING_SOURCE_DIR "/data/piano-tuning.uir", PANEL);
      if (panelHandle < 0) {
        reason = PanelLoadError();
        panelHandle = 0;
      } else {
        ok = true;
      }
    }
  }
  *error = reason;
  return ok;
}

void PanelTest::SetUp() {
  std::string error;
  // A failed assertion leaves SetUp here, so no control is set without a panel, and the test body
  // does not run.
  ASSERT_TRUE(ensurePanel(&error)) << error;
  SetCtrlVal(panelHandle, PANEL_THRESHOLD, 3);
  SetCtrlVal(panelHandle, PANEL_FIRST_PEAK, 0);
  updateSensitivity();
  scaleArray();
  clearPartials();
}

void layOutSpectrum(int n) {
  points = n;
  for (int k = 0; k < n; k++) {
    // The bin spacing is 44100 / n: with n = 4410, f[3] is 30 Hz. The caller keeps n within both
    // arrays.
    f[k] = 44100.0 * k / n;
    afwaveIn[k] = 0.0;
  }
}

void clearPartials() {
  for (int j = 0; j < kPartialSlots; j++) {
    fp[j] = ifp[j] = ap[j] = apmax[j] = cent[j] = 0.0;
    centStr[j][0] = '\0';
    namep[j] = nullptr;
  }
}
