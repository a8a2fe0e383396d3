// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view of the main panel: a strobe band per shown partial drifting
// with its deviation, the cents in large type, a needle over +/-50 cents, the
// key's name with its lock, what the view tunes to, and a keyboard strip of
// the 88 keys marking those kept as tuned. The view only draws what it is
// given; what the user does on it (a key clicked, an arrow key, the lock
// clicked) is queued and taken by the main loop.
//
// Main thread only. Plain types: no Qt in this header.
#pragma once

#include <string>
#include <vector>

struct TuneViewBand {
  int partial = 1;
  // Hz by which the partial runs ahead of its target: the band drifts this
  // many pattern periods a second, right when sharp, left when flat.
  double beatHz = 0.0;
  bool clear = false;  // false: the band stands still, greyed
};

struct TuneViewState {
  double time = 0.0;     // s of sound the reading ends at
  bool reading = false;  // false: no clear reading, nothing but the key shown
  double cents = 0.0;     // while the unison beats, its mean over whole beat periods
  double unisonBeat = 0.0;  // Hz the key's own strings beat at in the listened partial; 0: none
  bool green = false;    // held inside the tolerance
  int keyNumber = -1;    // 0 = A0 .. 87 = C8; -1 none yet
  std::string keyName;
  bool locked = false;
  int partial = 1;       // the listened partial
  double tolerance = 0.5;
  std::vector<TuneViewBand> bands;
  std::string origin;    // one line: the visit's order and next key when one is chosen, A4, temperament, octave types
  std::vector<bool> tuned;  // 88 entries: kept as tuned
  // The reference tone: "" while it can play, else why not (no output
  // device), which the disabled button's tooltip says; and whether it plays.
  std::string toneBlocked;
  bool tonePlaying = false;
};

enum class TuneViewAction {
  LockKey,  // value: the key clicked on the strip
  Step,     // value: +1 or -1 (arrow keys)
  Unlock,   // the lock clicked while locked
  Partial,  // value: the partial to listen to, 0 = the register's (digit keys)
  Bands,    // the strobe clicked (or "b"): the listened partial alone, or the lowest few too
  Order,    // "o": the next order of the visit (free, the technician's, chromatic)
  Tone,     // the Tone button or "r" (value 0: partial 1 on its target), Shift+R (value 1: the string's tone)
  PitchRaise,  // the Pitch raise button or "p"
};

struct TuneViewEvent {
  TuneViewAction action;
  int value = 0;
};

// Shows the view over the panel's measuring area (created on first use) or
// hides it, giving the area back exactly as it was. Returns 0, or a negative
// value for an unknown panel.
int TuneViewShow(int panel, bool shown);
bool TuneViewShown(int panel);
int TuneViewUpdate(int panel, const TuneViewState& state);
// The user's actions on the view since the last call, oldest first.
std::vector<TuneViewEvent> TuneViewTakeEvents(int panel);
// Test access: the state the view was last given (a default state for a
// view never shown), and a key pressed on the view as the user would.
TuneViewState TuneViewLastState(int panel);
void TuneViewPressKey(int panel, int qtKey, int qtModifiers = 0);
// Pixels where the screen shows the view otherwise than it does after a
// whole repaint (the view paints only what changed); -1 when it is not
// shown. With `afresh`, the repaint draws everything anew instead of from
// the images the view keeps of the cents' texts, and the view keeps them
// still. For tests.
long long TuneViewScreenDifference(int panel, bool afresh = false);
