// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tests that decide whether a measured partial is shown: its zoom range
// and the two "-----" marks. Shared by the panel's measurement display and
// the headless analysis, so both judge a partial the same way. Read the
// shared state (fp, apmax, cent, namep, f, afwaveIn, points) left by
// computeSpectrum/pointsCallback and partial; main thread only.
#pragma once

// Zoom range of partial j in Hz: from the smaller of fp[j] - 5 bins and
// 0.98 * fp[j] to the larger of fp[j] + 5 bins and 1.02 * fp[j], a bin being
// f[1] wide.
void zoomRange(int j, double* zoomLow, double* zoomHigh);

// Overwrites centStr[j] with "-----" when the partial is doubtful:
//  - clarity: the mean magnitude over the bins index(f, zoomLow) ..
//    index(f, zoomHigh) (within 0 .. points-1) exceeds apmax[j] / 2;
//  - range, for j > 0 only: the key is C8 and cent[j] > 100.
// Leaves every other value alone; a mark stays until partial() measures the
// partial again.
void markDoubtful(int j, double zoomLow, double zoomHigh);

// True when a cents text carries the "-----" mark (its second character is a
// minus sign, which tells it from a negative number such as "-3.9").
bool isMarked(const char* centText);
