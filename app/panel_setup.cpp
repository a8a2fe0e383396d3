// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// One-time set-up of the main panel and the presentation of each mode. The
// show/hide orders below are the orders the controls are touched in; a mode
// change into beat mode also hides the record controls (points, shift,
// refresh) for the rest of the run, because nothing shows them again.
#include "analysis/note_table.h"
#include "analysis/partial.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "capture/capture.h"
#include "platform/userint.h"

namespace {

constexpr int kCentDisplays[] = {44, 37, 38, 39, 40, 41, 42, 43};
constexpr int kNameDisplays[] = {24, 20, 18, 16, 15, 14, 13, 12};
constexpr int kZoomGraphs[] = {9, 8, 7, 6, 5, 4, 3, 2};

constexpr int kPitchShown[] = {22, 10, 9,  8,  7,  6,  5,  4,  3,  2,  23, 24, 20, 18, 16, 15, 14,
                               13, 12, 44, 37, 38, 39, 40, 41, 42, 43, 21, 31, 25, 36, 26};
constexpr int kBeatHidden[] = {22, 10, 9,  8,  7,  6,  5,  4,  3,  2,  23, 24, 20, 18, 16, 15, 14, 13,
                               12, 44, 37, 38, 39, 40, 41, 42, 43, 21, 31, 25, 36, 19, 17, 26, 11};
constexpr int kDecorations[] = {PANEL_FRAME_1, PANEL_FRAME_2, PANEL_LEVEL};
// The string reading beside the note and the actions that sample it into
// the piano file: pitch-mode controls like the note's.
constexpr int kStringReadingDisplays[] = {PANEL_STRING_READING, PANEL_STRING_CAPTION, PANEL_SAMPLE,
                                          PANEL_UNSAMPLE};

void setVisible(int control, int visible) {
  SetCtrlAttribute(panelHandle, control, kAttrVisible, visible);
}

}  // namespace

void initialization() {
  int panelColor = 0;
  GetPanelAttribute(panelHandle, kAttrBackColor, &panelColor);
  SetCtrlAttribute(panelHandle, PANEL_FRAME_1, kAttrFrameColor, panelColor);
  SetCtrlAttribute(panelHandle, PANEL_FRAME_2, kAttrFrameColor, panelColor);
  SetCtrlAttribute(panelHandle, PANEL_MODE, kAttrFrameColor, panelColor);

  SetCtrlAttribute(panelHandle, PANEL_BEAT_GRAPH, kAttrXUseLabelStrings, 1);

  SetCtrlAttribute(panelHandle, PANEL_THRESHOLD, kAttrMaxValue, 10);
  SetCtrlAttribute(panelHandle, PANEL_THRESHOLD, kAttrTextBackColor, 0x8888FF);

  SetActiveCtrl(panelHandle, PANEL_LED);

  // 86 points a second of sound; five seconds across the chart, x in seconds.
  SetCtrlAttribute(panelHandle, PANEL_STRIPCHART, kAttrPointsPerScreen, (44100 / beatAvg) * 5);
  SetCtrlAttribute(panelHandle, PANEL_STRIPCHART, kAttrXAxisGain, beatAvg / 44100.0);

  SetCtrlAttribute(panelHandle, PANEL_LEVEL, kAttrFillColor, kColorRed);

  for (int control : kCentDisplays) {
    SetCtrlAttribute(panelHandle, control, kAttrWidth, 40);
  }
  for (int control : kNameDisplays) {
    SetCtrlAttribute(panelHandle, control, kAttrWidth, 33);
  }
  SetCtrlAttribute(panelHandle, PANEL_NOTE, kAttrTextBold, 1);
  for (int control : kNameDisplays) {
    SetCtrlAttribute(panelHandle, control, kAttrTextBold, 1);
  }
  for (int control : kZoomGraphs) {
    SetCtrlAttribute(panelHandle, control, kAttrWidth, 160);
  }

  scaleArray();

  for (int n = 0; n < kPartialSlots; ++n) {
    namep[n] = nullptr;
    namep_old[n] = nullptr;
  }

  captureInitialize();
}

int reset() {
  captureRestart();

  if (mode == 0) {
    clearPartialDisplays(hamonics);
    // These handles keep their values: deleting a plot that is already gone
    // is harmless, and the next drawing replaces them.
    DeleteGraphPlot(panelHandle, PANEL_WAVEFORM, waveformHandle, kDrawImmediate);
    DeleteGraphPlot(panelHandle, PANEL_SPECTRUM, spectrumHandle, kDrawImmediate);
    DeleteGraphPlot(panelHandle, PANEL_BEAT_GRAPH, beatHandle, kDrawImmediate);

    for (int control : kPitchShown) {
      setVisible(control, 1);
    }
    setVisible(PANEL_STRIPCHART, 0);
    for (int control : kDecorations) {
      setVisible(control, 1);
    }
    clearStringReading();
    for (int control : kStringReadingDisplays) {
      setVisible(control, 1);
    }
    setVisible(PANEL_BEAT_RATE, 0);
    setVisible(PANEL_BEAT_INTERVAL, 0);
    setVisible(PANEL_BEAT_KEY, 0);
  } else {
    for (int control : kBeatHidden) {
      setVisible(control, 0);
    }
    setVisible(PANEL_STRIPCHART, 1);
    for (int control : kDecorations) {
      setVisible(control, 0);
    }
    for (int control : kStringReadingDisplays) {
      setVisible(control, 0);
    }
    setVisible(PANEL_BEAT_RATE, 1);
    setVisible(PANEL_BEAT_INTERVAL, 1);
    setVisible(PANEL_BEAT_KEY, 1);
  }
  return 0;
}
