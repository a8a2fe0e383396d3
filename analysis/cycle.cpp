// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch measurement cycle: record, spectrum, partials, and everything the
// panel shows of them, including the comparison bars against the reference.
// It draws only through the platform's UI operations and runs no event
// processing of its own while it works on the measurement state.
#include <cstdio>

#include "analysis/marks.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "core/panel_ids.h"
#include "core/session_log.h"
#include "core/state.h"
#include "core/tuner.h"
#include "capture/capture.h"
#include "platform/userint.h"
#include "platform/utility.h"

namespace {

// Zoom range in Hz of the partial being displayed.
double zoomLow = 0.0;
double zoomHigh = 0.0;

void clearComparisonGraph() {
  if (beatHandle != 0) {
    DeleteGraphPlot(panelHandle, PANEL_BEAT_GRAPH, beatHandle, kDrawImmediate);
    beatHandle = 0;
    ClearAxisItems(panelHandle, PANEL_BEAT_GRAPH, kAxisX);
  }
  if (beatHandle_blue != 0) {
    DeleteGraphPlot(panelHandle, PANEL_BEAT_GRAPH, beatHandle_blue, kDrawImmediate);
    beatHandle_blue = 0;
    ClearAxisItems(panelHandle, PANEL_BEAT_GRAPH, kAxisX);
  }
}

// Pairs partial j with the first reference partial on the same key that is
// not marked; appends its bar as bar number `bars`. Returns whether it did.
bool pairWithReference(int j, int bars) {
  if (namep[j] == nullptr) {
    return false;
  }
  for (int i = 0; i < hamonics; ++i) {
    if (namep_old[i] != namep[j] || isMarked(centStr_old[i])) {
      continue;
    }
    if (i < j) {
      std::snprintf(beatName[bars], kBeatNameSize, "%d:%d", j + 1, i + 1);
      beatf[bars] = fp_old[i] - fp[j];
    } else {
      std::snprintf(beatName[bars], kBeatNameSize, "%d:%d", i + 1, j + 1);
      beatf[bars] = fp[j] - fp_old[i];
    }
    return true;
  }
  return false;
}

}  // namespace

int pitch() {
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorRed);
  ProcessDrawEvents();
  refCheck();
  ProcessDrawEvents();
  refreshCallback(panelHandle, PANEL_REFRESH, kEventCommit, nullptr, 0, 0);
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorGreen);
  ProcessDrawEvents();
  Delay(2.0);
  ProcessSystemEvents();
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorYellow);
  ProcessSystemEvents();
  Delay(0.5);
  ProcessSystemEvents();
  return 0;
}

int refreshCallback(int panel, int /*control*/, int event, void* callbackData, int eventData1,
                    int eventData2) {
  if (event != kEventCommit) {
    return 0;
  }

  // The device is running: the record is read once it has filled it.
  queuePitchRecord();
  awaitPitchRecord();
  // The user left for a view that takes the capture: the record is dropped.
  if (DelaysCut()) return 0;

  pointsCallback(panel, PANEL_POINTS, event, callbackData, eventData1, eventData2);
  // The string's own reading of the same record, shown whether or not the
  // fundamental search below finds a note.
  stringReadingCycle();

  if (partial(afwaveIn, points, hamonics) < 0) {
    return 0;  // the previous bars stay
  }
  return showMeasurement();
}

int showMeasurement() {
  int bars = 0;
  for (int j = 0; j < hamonics; ++j) {
    SetCtrlVal(panelHandle, PANEL_NOTE, namep[0] != nullptr ? namep[0] : "");
    const int graph = panelPartialGraph[j];
    if (plotPartialHandle[j] != 0) {
      DeleteGraphPlot(panelHandle, graph, plotPartialHandle[j], kDrawImmediate);
      plotPartialHandle[j] = 0;
    }

    zoomRange(j, &zoomLow, &zoomHigh);
    SetAxisScalingMode(panelHandle, graph, kAxisX, kScaleManual, zoomLow, zoomHigh);
    if (apmax[j] > 0) {
      SetAxisScalingMode(panelHandle, graph, kAxisLeftY, kScaleManual, 0.0, apmax[j]);
    }
    markDoubtful(j, zoomLow, zoomHigh);

    if (!isMarked(centStr[j])) {
      plotPartialHandle[j] = PlotXY(panelHandle, graph, f, afwaveIn, points, kDataDouble,
                                    kDataDouble, kPlotVerticalBars, kPointNone, kLineSolid, 1,
                                    kColorRed);
    }
    SetCtrlVal(panelHandle, panelPartialName[j], namep[j] != nullptr ? namep[j] : "");
    SetCtrlVal(panelHandle, panelPartialCent[j], centStr[j]);

    if (plotPartialHandle[j] != 0 && pairWithReference(j, bars)) {
      ++bars;
    }
  }

  clearComparisonGraph();
  sessionLogCycle(bars);
  if (bars == 0) {
    return 0;
  }

  for (int i = 0; i < bars; ++i) {
    InsertAxisItem(panelHandle, PANEL_BEAT_GRAPH, kAxisX, i, beatName[i], i);
    if (beatf[i] < 0) {
      beatf_blue[i] = beatf[i];
      beatf[i] = 0;
    } else {
      beatf_blue[i] = 0;
    }
  }
  beatHandle = PlotY(panelHandle, PANEL_BEAT_GRAPH, beatf, bars, kDataDouble, kPlotBarsOnZero,
                     kPointNone, kLineSolid, 1, kColorRed);
  beatHandle_blue = PlotY(panelHandle, PANEL_BEAT_GRAPH, beatf_blue, bars, kDataDouble,
                          kPlotBarsOnZero, kPointNone, kLineSolid, 1, kColorBlue);
  return 0;
}
