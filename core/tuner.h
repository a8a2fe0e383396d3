// The tuner's operations over the measurement state (core/state.h): start-up
// and main loop, panel set-up and mode change, the pitch cycle, the reference
// snapshot and the beat view. All run on the main thread; the callbacks run
// only inside the platform's event processing.
#pragma once

#include "platform/runtime.h"

// The tuner with its options parsed (app/cli.h; the session log is already
// open): start-up, then the polling loop until the user quits. Returns 0
// after a quit, -1 when the run-time or the panel cannot be started.
int tunerMain(const RuntimeOptions& options);

// Registers every control callback under the name the panel file binds.
void registerTunerCallbacks();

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

// One pass of the Tune view; `continuing` 0 shows the view and restarts the
// ring for it. tuneLeave() hides it again (the caller then runs reset() to
// hand the capture back to the chosen mode).
int tuneViewing(int continuing);
void tuneLeave();
