// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Utility operations: sleeping on the program clock, starting a program,
// rounding. No widgets, no callbacks.
#pragma once

// Sleeps `seconds` on the program clock (platform/runtime.h). Runs no
// callback: user input that arrives meanwhile is taken in and only queued
// (a click queues its commit, and the value it sets reaches GetCtrlVal with
// that commit, at the next ProcessSystemEvents), the window may repaint, and
// the sound sources deliver what the time that passed brought.
int Delay(double seconds);

// Waits the program no longer needs: after CutDelays() every Delay returns
// at once (taking in input and delivering the sound as ever) until
// ResumeDelays(). For a measurement the user has left (a view chosen in its
// middle): the code that waited asks DelaysCut() and drops what it waited
// for.
void CutDelays();
void ResumeDelays();
bool DelaysCut();

// Starts a program from a command line split on spaces, without a shell,
// and returns at once: 0 when started, negative otherwise. The help command
// "notepad FILE" opens FILE with the desktop's opener where there is no
// Notepad.
int LaunchExecutable(const char* commandLine);

// Nearest whole number (halves away from zero), as an int.
int RoundRealToNearestInteger(double value);
