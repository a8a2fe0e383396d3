// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Fundamental estimation: the peak floor derived from the threshold
// control, the estimate from up to eight spectrum peaks, and the binary
// search over the frequency axis. Main thread only.
#pragma once

// Panel callback of the threshold control: on event 1 runs
// updateSensitivity(); always returns 0.
int thresholdCallback(int panel, int control, int event, void* callbackData, int eventData1,
                      int eventData2);

// Reads PANEL_THRESHOLD into `threshold`, sets `sensitivity` =
// sqrt(2^threshold * sensitivity0) and shows it on PANEL_SENSITIVITY. Used by
// thresholdCallback and once at start-up, before the first measurement.
void updateSensitivity();

// Estimated fundamental in whole Hz (truncated toward zero), or -1 when no
// peak above `sensitivity` lies between 20 Hz (1710.6 Hz with the first-peak
// box ticked) and twice C8. `magnitudes` holds `binCount` bins whose
// frequencies are the shared axis `f`. Reads PANEL_FIRST_PEAK on each call
// (an unreadable control counts as unticked). Keeps nothing between calls.
int fundamental(const double* magnitudes, int binCount);

// Last position p in lo .. hi-1 with values[p] <= x, for ascending `values`
// (lo when x lies below values[lo + 1]); values[hi] is never read.
// Recursive binary search, at most log2(hi - lo) + 1 levels deep.
int index(const double* values, double x, int lo, int hi);
