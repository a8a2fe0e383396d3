// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling pass of the main panel: the next key to strike in large
// type, how far the pass has come, what was heard of the last strike (the
// string sampled, or why not), and a keyboard strip marking the keys of the
// pass and what became of each. Clicking a key on the strip adds it to the
// pass or takes it out; Skip, Again and Finish, or their keys (S, A, F),
// step through it. The view only draws what it is given; what the user does
// on it is queued and taken by the main loop.
//
// Main thread only. Plain types: no Qt in this header.
#pragma once

#include <string>
#include <vector>

// What became of a key of the keyboard strip.
enum class SamplingMark { None, Planned, Sampled, Before, Skipped, Refused };

struct SamplingViewState {
  std::string origin;         // one line: the piano file and the keys of the pass
  int nextKey = -1;           // 0 = A0 .. 87 = C8; -1: the pass is over
  std::string nextName;       // "A0", or what to do when the pass is over
  int done = 0;               // keys of the pass behind the next one
  int count = 0;              // keys in the pass
  std::string heard;          // what the last strike gave ("A0 sampled: B 2.1e-4, 3 strings")
  bool refused = false;       // the last strike was not sampled
  bool listening = true;      // false: measuring is stopped (Run off), nothing is heard
  bool hearing = false;       // a strike is sounding, its record not yet whole
  std::vector<SamplingMark> marks;  // 88 entries
};

enum class SamplingViewAction {
  Skip,    // on to the next key, this one left as it is
  Again,   // back to the key sampled last, to strike it again
  Toggle,  // value: a key clicked on the strip, into the pass or out of it
  Finish,  // end the pass (the Piano view shows the new curve)
};

struct SamplingViewEvent {
  SamplingViewAction action;
  int value = 0;
};

// Shows the view in the panel's measuring area (created on first use) or
// gives the area back. Returns 0, or a negative value for an unknown panel.
int SamplingViewShow(int panel, bool shown);
bool SamplingViewShown(int panel);
int SamplingViewUpdate(int panel, const SamplingViewState& state);
// The user's actions on the view since the last call, oldest first.
std::vector<SamplingViewEvent> SamplingViewTakeEvents(int panel);
// Test access: the state last given, and a key pressed on the view.
SamplingViewState SamplingViewLastState(int panel);
void SamplingViewPressKey(int panel, int qtKey);
