// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Fundamental estimation over the shared spectrum. The peak tables are
// locals: nothing is kept between measurements.
#include "analysis/fundamental.h"

#include <cmath>

#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/userint.h"

namespace {
constexpr int kPeakSlots = 8;
constexpr double kLowestFrequency = 20.0;  // Hz; bins below are never peaks
constexpr double kLowSpacing = 20.0;       // Hz a new peak lies above the last, below A5
constexpr double kHighSpacing = 1.1;       // factor a new peak lies above the last, from A5
}  // namespace

void updateSensitivity() {
  GetCtrlVal(panelHandle, PANEL_THRESHOLD, &threshold);
  sensitivity = std::sqrt(std::pow(2.0, threshold) * sensitivity0);
  SetCtrlVal(panelHandle, PANEL_SENSITIVITY, sensitivity);
}

int thresholdCallback(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
                      int /*eventData1*/, int /*eventData2*/) {
  if (event != kEventCommit) return 0;
  updateSensitivity();
  return 0;
}

int fundamental(const double* magnitudes, int binCount) {
  int peakBin[kPeakSlots] = {};  // 0: the slot holds no peak yet (bin 0 is never scanned)
  double peakFreq[kPeakSlots] = {};
  double peakAmp[kPeakSlots] = {};
  int peakCount = 0;
  int firstPeak = 0;
  GetCtrlVal(panelHandle, PANEL_FIRST_PEAK, &firstPeak);

  const double firstPeakLow = (scalef[71] + scalef[72]) / 2.0;  // half-way G#6..A6
  const double stop = 2 * scalef[87];                           // twice C8
  const double spacingBoundary = scalef[60];                    // A5

  // An open slot without a peak has peakAmp 0, so its floor is this; until a
  // bin rises above it nothing changes, and the scan runs to that bin (or
  // to the stop) in a tight loop. Every bin it passes would have changed
  // nothing in the full test below.
  const double emptyFloor = sensitivity > 0.0 ? sensitivity : 0.0;
  for (int k = 1; k < binCount - 1; k++) {
    if (peakBin[peakCount] == 0) {
      while (k < binCount - 1 && !(magnitudes[k] > emptyFloor) && !(f[k] > stop)) k++;
      if (k >= binCount - 1) break;
    }
    if (f[k] < kLowestFrequency) continue;
    if (firstPeak == 1 && f[k] < firstPeakLow) continue;
    if (f[k] > stop) {
      if (peakBin[peakCount] != 0) peakCount++;
      break;
    }
    const double floor = sensitivity > peakAmp[peakCount] ? sensitivity : peakAmp[peakCount];
    if (magnitudes[k] > floor) {
      peakBin[peakCount] = k;
      peakFreq[peakCount] = f[k];
      peakAmp[peakCount] = magnitudes[k];
    }
    if (peakBin[peakCount] != 0 &&
        ((f[k] > peakFreq[peakCount] + kLowSpacing && f[k] < spacingBoundary) ||
         (f[k] > kHighSpacing * peakFreq[peakCount] && f[k] >= spacingBoundary))) {
      peakCount++;
      if (peakCount == kPeakSlots) break;
    }
  }

  if (peakCount == 0) return -1;
  double best = peakFreq[0];
  if (firstPeak == 1) return static_cast<int>(best);
  for (int s = 1; s < peakCount; s++) {
    if (best > peakFreq[s] - peakFreq[s - 1]) best = peakFreq[s] - peakFreq[s - 1];
  }
  return static_cast<int>(best);
}

int index(const double* values, double x, int lo, int hi) {
  if (hi <= lo + 1) return lo;
  const int m = (lo + hi) / 2;
  if (values[m] > x) return index(values, x, lo, m);
  return index(values, x, m, hi);
}
