// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Partial analysis: locates up to `count` partials near the multiples of the
// fundamental estimate, measures each by its magnitude-weighted mean
// frequency and names its nearest key with the deviation in cents. Writes
// the per-partial arrays of the measurement state and the partial displays
// of the main panel. Main thread only.
#pragma once

// Analyses `spectrum` (`binCount` bins on the shared axis `f`; afwaveIn and
// points are passed). `count` partials, at most 10. Returns 0 when analysed,
// -1 when no fundamental was found; then the note, name and cents displays
// are emptied, the zoom plots deleted, every namep of the first `count` set
// to null, fp[0] = -1.0 and the spectrum axis set to 0..8000 Hz.
//
// A partial that cannot be measured holds fp 0.0, cent 0.0, a null namep and
// the cents text "-----" (so it is never shown with a key and never pairs):
// this is the case when its centroid window holds no magnitude, and for the
// partials after the one at which the peak search met the end of the
// spectrum. A partial whose bin lies at or above 0.96 * binCount keeps its
// earlier fp, namep and cents text.
int partial(const double* spectrum, int binCount, int count);

// Empties the note display and the name and cents displays of the first
// `count` partials, deletes their zoom plots (handles to 0) and forgets
// their keys (namep null). Used when no fundamental is found and when the
// panel changes back to pitch mode.
void clearPartialDisplays(int count);

// Mean of values[first] .. values[last], both included; first <= last.
double average(const double* values, int first, int last);

// The fundamental estimate of the last partial() call (the value it first
// stored in fp[0]): whole Hz, or -1 when none was found; 0 before any call.
int lastFundamentalEstimate();

// The cents text that marks a partial as unusable.
inline constexpr const char* kUnusableCents = "-----";
