// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time settings (parsed from the command line by app/cli) and the
// program clock.
//
// The clock is either the real steady clock or, with --fast, a simulated one
// in which sleeping advances virtual time at once. Sound sources other than a
// live device follow this clock, so a whole measurement cycle runs in
// milliseconds in tests yet sees exactly the samples its waits stand for.
#pragma once

#include <string>
#include <vector>

struct RuntimeOptions {
  bool fast = false;               // simulated clock
  std::string snapshot;            // PNG written when the panel is discarded
  int quitAfter = -1;              // main-loop passes before a scripted Quit
  std::string input;               // "" live, "tone:..." or a sound file
  std::string device;              // live device name, "" default
  std::string output;              // sound output device name (the reference tone), "" default
  std::string mode;                // "", "pitch" or "beat": switch position at start
  std::string logFile;             // session log (JSON lines), "" none
  std::string view;                // "", "tune", "piano" or "sampling": the view shown at start
  std::string piano;               // piano file opened (already read once without fault), "" none
  double a4 = 440.0;               // Hz: the A4 the string reading and the Tune view use
  bool a4Given = false;            // --a4 was given: this run's A4, over an open piano's
  std::vector<std::string> qtArgs; // Qt's own options (-platform X, ...), handed to the application
};

// Options of this run; set by InitCVIRTE, or directly by tests.
RuntimeOptions& runtimeOptions();

// Seconds on the program clock since it started.
double clockNow();
// Sleeps on the program clock (real sleep, or an instant advance when simulated).
void clockSleep(double seconds);
void setSimulatedClock(bool simulated);
bool simulatedClock();

// Counts main-loop passes for --quit-after; after the set number it presses
// the panel's Quit control as a user would.
void NoteLoopPass();
