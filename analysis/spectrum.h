// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Spectrum acquisition: turns the pitch record in `waveIn` into the
// frequency axis `f`, the magnitude spectrum `afwaveIn` and the input level,
// and draws the waveform and the spectrum. Main thread only; no memory is
// obtained per measurement.
#pragma once

// Panel callback of the points control, also called by the measurement cycle
// with (panelHandle, PANEL_POINTS, 1, nullptr, 0, 0). Acts on event 1 only;
// always returns 0. Reads PANEL_SHIFT / PANEL_POINTS of the main panel into
// `shift` / `points`, keeping them inside the record (1 <= points <= 65536,
// then 0 <= shift <= 66536 - points) whatever the controls hold, redraws the
// waveform and the spectrum and shows the level on PANEL_LEVEL.
int pointsCallback(int panel, int control, int event, void* callbackData, int eventData1,
                   int eventData2);

// The computing half of pointsCallback, without any drawing or control
// access: converts `points` samples from waveIn + `shift` (sets `pwaveIn`),
// runs the FFT and fills f (laid out once per length), powerfwaveIn and
// afwaveIn for bins 0..points-1, bins at or below 20 Hz set to 0 (fwaveIn
// and ifwaveIn are left alone: the transform works in buffers of its own,
// so that nothing is copied twice). The caller must have put `shift` and
// `points` inside the record (see clampRecord). Returns the input level in
// percent of full scale (largest positive sample * 100 / 32768.0) and keeps
// it for lastInputLevel().
double computeSpectrum();

// The measurement's spectrum for an analysis that draws nothing: the same
// transform and the same values as computeSpectrum, but powers and
// magnitudes only for the bins that fundamental, partial(afwaveIn, points,
// count) and markDoubtful read for this record (found by running the
// fundamental estimate on the bins it scans); entries above those keep what
// they held. Needs the note table and `sensitivity`, as fundamental does;
// the caller must have put `shift` and `points` inside the record. Returns
// the input level, like computeSpectrum.
double measureSpectrum(int count);

// The last bin of the axis `f` (laid out for n bins) that partial(afwaveIn,
// n, count) and markDoubtful can read once fundamental has returned
// `estimate`: no spectrum makes them read above it, and some spectrum makes
// them read it. 0 without an estimate; n - 1 where a partial may keep a
// frequency from an earlier record.
int partialReach(int estimate, int n, int count);

// Brings `points` into 1..65536 and then `shift` into 0..66536 - points.
void clampRecord();

// Level of the last computeSpectrum(), in percent of full scale; 0 before.
double lastInputLevel();

// The start-up display: 65536 samples from `pwaveIn` (waveIn + 1000 when
// main has not set it) drawn as the waveform and transformed with length
// 65536, every bin kept (the constant component included), drawn as the
// spectrum. Touches neither `shift` nor `points` nor the level.
void startupSpectrum();
