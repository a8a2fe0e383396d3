// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A pass over a list of keys struck one after another (the pitch raise's
// measuring of the piano): the key to strike next in large type, the keys
// of the pass on a keyboard, those taken with their cents, the last one
// taken, and what the keys do (Enter, Esc, the right arrow). It lies over
// the Tune view while the pass runs, which goes on underneath. The view
// only draws what it is given; what the user does is queued and taken by
// the main loop.
//
// Main thread only. Plain types: no Qt in this header.
#pragma once

#include <string>
#include <vector>

struct StrikePassKey {
  int key = 0;         // 0 = A0 .. 87 = C8
  bool taken = false;
  double cents = 0.0;  // as taken: its pitch from its target
};

struct StrikePassState {
  std::string title;   // "Pitch raise: measuring the piano's pitch"
  int nextKey = -1;    // the key to strike; -1: none left
  std::string prompt;  // under the key: "then E1", or what the pass is waiting for
  std::string last;    // "E1 taken: -31.4 c", or why the last strike was not taken
  std::string keysHelp;  // the line at the bottom: what Enter, Esc and the arrow do
  bool problem = false;  // `last` says something went wrong (shown in red)
  std::vector<StrikePassKey> keys;
};

enum class StrikePassAction {
  Finish,  // Enter (or p): done measuring
  Cancel,  // Esc: the pass ends, nothing more is done
  Skip,    // right arrow: the key named is passed over
};

// Shows the pass over the panel's Tune view (which must have been shown
// once) or hides it. Returns 0, or a negative value for an unknown panel or
// a panel without a Tune view.
int StrikePassShow(int panel, bool shown);
bool StrikePassShown(int panel);
int StrikePassUpdate(int panel, const StrikePassState& state);
// The user's actions since the last call, oldest first.
std::vector<StrikePassAction> StrikePassTakeEvents(int panel);
// Test access: the state last given (a default state when never shown),
// and a key pressed on the view as the user would.
StrikePassState StrikePassLastState(int panel);
void StrikePassPressKey(int panel, int qtKey);
