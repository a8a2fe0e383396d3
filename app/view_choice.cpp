// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Which screen the measuring area shows: the measurement (the mode's
// controls), the Tune view, the Piano view or the sampling pass. Their
// buttons exclude each other (the one pressed last stays on) and are
// prompt controls: the view appears as the click is taken in, in the
// middle of a pitch cycle too. A view that takes the capture (Tune, the
// sampling pass) then cuts that cycle's waits short, and the record under
// way is dropped; the Piano view needs none, and the measurement goes on
// under it.
#include "app/view_choice.h"

#include "app/sampling_pass.h"

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "platform/utility.h"
#include "views/piano_view.h"
#include "views/sampling_view.h"
#include "views/tune_view.h"

namespace {

constexpr struct {
  ShownView view;
  int button;
} kButtons[] = {{ShownView::Tune, PANEL_TUNE}, {ShownView::Piano, PANEL_PIANO}, {ShownView::Sampling, PANEL_PASS}};

ShownView gShown = ShownView::Measurement;
bool gInPitchCycle = false;
double gChosenAt = -1.0;

ShownView viewOfButton(int control) {
  for (const auto& b : kButtons) {
    if (b.button == control) return b.view;
  }
  return ShownView::Measurement;
}

}  // namespace

ShownView shownView() { return gShown; }

double viewChosenAt() { return gChosenAt; }

void chooseView(ShownView view) {
  gShown = view;
  gChosenAt = clockNow();
  for (const auto& b : kButtons) SetCtrlVal(panelHandle, b.button, b.view == view ? 1 : 0);
  // Hiding first, so two views never share the area.
  if (view != ShownView::Tune) TuneViewShow(panelHandle, false);
  if (view != ShownView::Piano) PianoViewShow(panelHandle, false);
  if (view != ShownView::Sampling) SamplingViewShow(panelHandle, false);
  switch (view) {
    case ShownView::Tune: TuneViewShow(panelHandle, true); break;
    case ShownView::Piano:
      PianoViewShow(panelHandle, true);
      pianoViewRefresh();  // the file as it is now: strings may have been sampled since
      break;
    case ShownView::Sampling:
      SamplingViewShow(panelHandle, true);
      samplingPass().show();
      break;
    case ShownView::Measurement: break;
  }
  if (gInPitchCycle && (view == ShownView::Tune || view == ShownView::Sampling)) CutDelays();
}

void setInPitchCycle(bool in) {
  gInPitchCycle = in;
  if (!in) ResumeDelays();
}

int viewCallback(int, int control, int event, void*, int, int) {
  if (event != kEventCommit) return 0;
  int on = 0;
  GetCtrlVal(panelHandle, control, &on);
  chooseView(on ? viewOfButton(control) : ShownView::Measurement);
  return 0;
}
