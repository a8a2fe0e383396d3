// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tuner's operations over the measurement state (core/state.h): start-up
// and main loop, panel set-up and mode change, the pitch cycle, the reference
// snapshot and the beat view. All run on the main thread; the callbacks run
// only inside the platform's event processing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/runtime.h"

struct StringReading;  // reading/string_reading.h

// The tuner with its options parsed (app/cli.h; the session log is already
// open): start-up, then the polling loop until the user quits. Returns 0
// after a quit, -1 when the run-time or the panel cannot be started.
int tunerMain(const RuntimeOptions& options);

// Registers every control callback under the name the panel file binds.
void registerTunerCallbacks();
// Shows on the status line what is wrong and what the piano actions did
// (every pass of the main loop, and at once after such an action).
void showStatus();

int quitCallback(int panel, int control, int event, void* callbackData, int eventData1,
                 int eventData2);
int helpCallback(int panel, int control, int event, void* callbackData, int eventData1,
                 int eventData2);

// One-time panel set-up, note table and capture format.
void initialization();
// Mode change: restarts capture and presents the controls of `mode`.
int reset();

// One pitch measurement cycle with its lamp phases.
int pitch();
int refreshCallback(int panel, int control, int event, void* callbackData, int eventData1,
                    int eventData2);
// The display half of a measurement whose partials are in the state: note
// name, zoom graphs, marks, names and cents, and the comparison bars.
int showMeasurement();

// The string reading of the pitch record: the samples the spectrum was taken
// from (waveIn from `shift`, `points` of them, as pointsCallback last set
// them), read against `a4` Hz. A record shorter than the reading needs gives
// found = false with the reason in `error`.
void readRecordString(double a4, StringReading* out);
// Reads the record just measured against runtimeOptions().a4, keeps the
// reading as the latest and shows it beside the note (pitch mode).
int stringReadingCycle();
// Forgets the latest reading and blanks its display (a mode change).
void clearStringReading();
// The latest reading; false when the last record had no string (or none was
// read since the last mode change), `out` then untouched.
bool lastStringReading(StringReading* out);
// The reading that was on screen at `when` (program clock), with the record
// it was read from: the one shown now, or the one before it for a moment
// before it came. False when that showed no string (or nothing was shown
// since the last mode change).
bool stringReadingShownAt(double when, StringReading* reading, std::vector<int16_t>* record);
// The A4 this run reads and tunes against: --a4 when given, else the open
// piano's, else 440 Hz.
double runA4();

// Polls the reference box; holds or forgets the reference note.
int refCheck();
// The reference as the comparison graph's caption names it: the key name of
// the held reference's fundamental, "" when that fundamental has no name
// (the caption reads "Ref: " and bars are still drawn against the named
// partials), or null when no reference is held.
const char* heldReferenceName();

// One update of the envelope strip chart; `continuing` 0 restarts the ring.
int beatViewing(int continuing);

// The beat counter beside the strip chart (beat/rate_display.cpp):
// beatRateRestart() forgets the sound and shows no rate; beatRateFeed()
// takes the samples the chart's new points were built from and, once per
// second of sound, shows the rate on PANEL_BEAT_RATE and marks the beats on
// the chart (clears them when there is no rate). Obtains no memory.
void beatRateRestart();
void beatRateFeed(const short* samples, int count);

// Redraws the Piano view from the open piano file (after a string was
// sampled into it); nothing while the view is hidden.
void pianoViewRefresh();
// Writes the tuning records asked for with the Piano view's button since
// the last pass.
void writeRequestedRecords();

// "Sample this string" and "Remove" in pitch mode, prompt controls: the
// string of the reading on screen when the user clicked (the numbers shown,
// from the record they came from) into the open piano file (or "piano.json"
// in the user's piano folder when none was opened), unless more than one
// string sounds in it, or its key's string out of it.
int sampleCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int unsampleCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The sound card's calibration kept in the settings (`calibrate`, app/
// calibrate.cpp), handed to the wave-input layer so the readings of the
// calibrated capture device take its samples at its own rate. Before the
// device opens.
void applyStoredCalibration();
