// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Partial analysis over the shared spectrum and per-partial arrays.
#include "analysis/partial.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/fundamental.h"
#include "analysis/note_table.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/userint.h"
#include "platform/utility.h"

namespace {

constexpr double kSpectrumTop = 8000.0;  // Hz: widest spectrum view
int gLastEstimate = 0;

// A partial without a frequency: no key, no cents, and a text that keeps it
// out of the zoom plots and the pairing.
void markNotFound(int j) {
  fp[j] = 0.0;
  ap[j] = 0.0;
  cent[j] = 0.0;
  namep[j] = nullptr;
  std::snprintf(centStr[j], kCentTextSize, "%s", kUnusableCents);
}

}  // namespace

void clearPartialDisplays(int count) {
  SetCtrlVal(panelHandle, PANEL_NOTE, "");
  for (int j = 0; j < count; j++) {
    SetCtrlVal(panelHandle, panelPartialName[j], "");
    SetCtrlVal(panelHandle, panelPartialCent[j], "");
    if (plotPartialHandle[j] != 0) {
      DeleteGraphPlot(panelHandle, panelPartialGraph[j], plotPartialHandle[j], kDrawImmediate);
    }
    plotPartialHandle[j] = 0;
    namep[j] = nullptr;
  }
}

int lastFundamentalEstimate() { return gLastEstimate; }

double average(const double* values, int first, int last) {
  double sum = 0.0;
  int n = 0;
  for (int k = first; k <= last; k++) {
    sum += values[k];
    n++;
  }
  return sum / n;
}

int partial(const double* spectrum, int binCount, int count) {
  if (count > kPartialSlots) count = kPartialSlots;
  if (count < 0) count = 0;

  const int est = fundamental(spectrum, binCount);
  gLastEstimate = est;
  fp[0] = est;
  if (!(est > 0)) {
    clearPartialDisplays(count);
    SetAxisScalingMode(panelHandle, PANEL_SPECTRUM, kAxisX, kScaleManual, 0.0, kSpectrumTop);
    return -1;
  }

  ifp[0] = index(f, fp[0], 0, binCount - 1);

  // Peak search. Expected bins are multiples of the refined fundamental bin;
  // each window is fixed around the expected bin before its scan, so moving
  // ifp[j] to a larger magnitude does not move the window.
  int visited = count;  // partials from here on were not reached by the search
  for (int j = 0; j < count; j++) {
    if (j > 0) ifp[j] = ifp[0] * (j + 1);
    ap[j] = 0;
    if (!(ifp[j] < binCount)) {
      visited = j + 1;
      break;
    }
    int w = static_cast<int>(0.05 * ifp[j]);
    if (w < 2) w = 2;
    const int expected = static_cast<int>(ifp[j]);
    const int lo = expected - w < 0 ? 0 : expected - w;
    const int hi = expected + w > binCount - 1 ? binCount - 1 : expected + w;
    for (int k = lo; k <= hi; k++) {
      if (spectrum[k] > ap[j]) {
        ifp[j] = k;
        ap[j] = spectrum[k];
      }
    }
  }
  // Partials beyond the end of the search get their expected bin and no
  // peak, never the bins an earlier measurement left.
  for (int j = visited; j < count; j++) {
    ifp[j] = ifp[0] * (j + 1);
    ap[j] = 0;
  }

  // Centroid pass.
  for (int j = 0; j < count; j++) {
    apmax[j] = ap[j];
    if (j >= visited) {
      markNotFound(j);
      continue;
    }
    if (!(ifp[j] < 0.96 * binCount)) continue;

    int w = static_cast<int>(0.01 * ifp[j]);
    if (w < 2) w = 2;
    ap[j] = 0;
    fp[j] = 0;
    const int centre = static_cast<int>(ifp[j]);
    const int lo = centre - w < 1 ? 1 : centre - w;
    const int hi = centre + w > binCount - 1 ? binCount - 1 : centre + w;
    for (int k = lo; k <= hi; k++) {
      fp[j] += f[k] * spectrum[k];
      ap[j] += spectrum[k];
    }
    if (!(ap[j] > 0.0)) {
      markNotFound(j);
      continue;
    }
    fp[j] = fp[j] / ap[j];
    const double x = std::log(fp[j] / scalef[0]) / std::log(SEMITONE_RATIO);
    int key = RoundRealToNearestInteger(x);
    if (key < 0) key = 0;
    if (key > kKeys - 1) key = kKeys - 1;
    cent[j] = (x - key) * 100.0;
    namep[j] = scale[key];
    std::snprintf(centStr[j], kCentTextSize, "%.1f", cent[j]);
  }

  // Nine multiples of the fundamental, never more than 8 kHz. A fundamental
  // without a frequency (0.0) gets the widest view rather than an empty one.
  double top = 9 * fp[0];
  if (!(top > 0.0 && top < kSpectrumTop)) top = kSpectrumTop;
  SetAxisScalingMode(panelHandle, PANEL_SPECTRUM, kAxisX, kScaleManual, 0.0, top);
  return 0;
}
