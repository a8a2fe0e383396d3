// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Zoom range and doubtful-partial marks over the shared measurement state.
#include "analysis/marks.h"

#include <cstdio>
#include <cstring>

#include "analysis/fundamental.h"
#include "analysis/partial.h"
#include "core/state.h"

void zoomRange(int j, double* zoomLow, double* zoomHigh) {
  // With bins 0.673 Hz wide, five bins are about 3.4 Hz, so they set the width below roughly 168
  // Hz and the 2 % share above it.
  const double belowBins = fp[j] - 5 * f[1];
  const double belowShare = 0.98 * fp[j];
  *zoomLow = belowBins < belowShare ? belowBins : belowShare;
  const double aboveBins = fp[j] + 5 * f[1];
  const double aboveShare = 1.02 * fp[j];
  *zoomHigh = aboveBins > aboveShare ? aboveBins : aboveShare;
}

void markDoubtful(int j, double zoomLow, double zoomHigh) {
  // Both searches stop short of the last bin, and lo never exceeds hi, so the mean covers at least
  // one bin.
  const int lo = index(f, zoomLow, 0, points - 1);
  const int hi = index(f, zoomHigh, 0, points - 1);
  const double m = average(afwaveIn, lo, hi);
  if (m > apmax[j] / 2) {
    std::snprintf(centStr[j], kCentTextSize, "%s", kUnusableCents);
  }
  // partial() clamps higher pitches to the top key, so position 88.5 becomes key 87 with 150
  // cents.
  if (j > 0 && namep[j] != nullptr && std::strncmp(namep[j], "C8", 2) == 0 && cent[j] > 100.0) {
    std::snprintf(centStr[j], kCentTextSize, "%s", kUnusableCents);
  }
}

bool isMarked(const char* centText) { return centText[0] != '\0' && centText[1] == '-'; }
