// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Control numbers of the main panel; they match the controlId properties of
// the panel file "piano-tuning.uir".
#pragma once

#include <cstdlib>

inline constexpr int PANEL = 1;  // panel number inside the panel file

inline constexpr int PANEL_PARTIAL_GRAPH_8 = 2;
inline constexpr int PANEL_PARTIAL_GRAPH_7 = 3;
inline constexpr int PANEL_PARTIAL_GRAPH_6 = 4;
inline constexpr int PANEL_PARTIAL_GRAPH_5 = 5;
inline constexpr int PANEL_PARTIAL_GRAPH_4 = 6;
inline constexpr int PANEL_PARTIAL_GRAPH_3 = 7;
inline constexpr int PANEL_PARTIAL_GRAPH_2 = 8;
inline constexpr int PANEL_PARTIAL_GRAPH_1 = 9;
inline constexpr int PANEL_SPECTRUM = 10;
inline constexpr int PANEL_REFRESH = 11;
inline constexpr int PANEL_PARTIAL_NAME_8 = 12;
inline constexpr int PANEL_PARTIAL_NAME_7 = 13;
inline constexpr int PANEL_PARTIAL_NAME_6 = 14;
inline constexpr int PANEL_PARTIAL_NAME_5 = 15;
inline constexpr int PANEL_PARTIAL_NAME_4 = 16;
inline constexpr int PANEL_SHIFT = 17;
inline constexpr int PANEL_PARTIAL_NAME_3 = 18;
inline constexpr int PANEL_POINTS = 19;
inline constexpr int PANEL_PARTIAL_NAME_2 = 20;
inline constexpr int PANEL_BEAT_GRAPH = 21;
inline constexpr int PANEL_WAVEFORM = 22;
inline constexpr int PANEL_NOTE = 23;
inline constexpr int PANEL_PARTIAL_NAME_1 = 24;
inline constexpr int PANEL_SENSITIVITY = 25;
inline constexpr int PANEL_REF = 26;
inline constexpr int PANEL_LED = 27;
inline constexpr int PANEL_QUIT = 28;
inline constexpr int PANEL_MODE = 29;
inline constexpr int PANEL_LEVEL = 30;
inline constexpr int PANEL_THRESHOLD = 31;
inline constexpr int PANEL_STRIPCHART = 33;
inline constexpr int PANEL_FRAME_1 = 34;
inline constexpr int PANEL_FRAME_2 = 35;
inline constexpr int PANEL_FIRST_PEAK = 36;
inline constexpr int PANEL_PARTIAL_CENT_2 = 37;
inline constexpr int PANEL_PARTIAL_CENT_3 = 38;
inline constexpr int PANEL_PARTIAL_CENT_4 = 39;
inline constexpr int PANEL_PARTIAL_CENT_5 = 40;
inline constexpr int PANEL_PARTIAL_CENT_6 = 41;
inline constexpr int PANEL_PARTIAL_CENT_7 = 42;
inline constexpr int PANEL_PARTIAL_CENT_8 = 43;
inline constexpr int PANEL_PARTIAL_CENT_1 = 44;
// Controls the system never addresses by number but the panel file holds:
// the Quit and Help buttons (bound to quitCallback / helpCallback), the
// capture status line and the sound-input selector beside it.
inline constexpr int PANEL_QUIT_BUTTON = 45;
inline constexpr int PANEL_HELP_BUTTON = 46;
inline constexpr int PANEL_STATUS = 47;
inline constexpr int PANEL_INPUT = 48;

// Controls of the views beyond the two measuring modes.
inline constexpr int PANEL_TUNE = 60;  // the Tune view's on/off button
inline constexpr int PANEL_BEAT_RATE = 64;  // beat mode: the beat rate beside the strip chart
// Beat mode: what the count listens to, under the rate: a ring of
// "unison" and the intervals (each item's text begins with the interval's
// name, "M3 5:4"), and a ring of the keys by name for the interval's lower
// key.
inline constexpr int PANEL_BEAT_INTERVAL = 67;
inline constexpr int PANEL_BEAT_KEY = 68;
// The string reading beside the note (pitch mode) and its caption, which
// says which A4 each of the cents on display is read against.
inline constexpr int PANEL_STRING_READING = 61;
inline constexpr int PANEL_STRING_CAPTION = 65;
inline constexpr int PANEL_PIANO = 62; // the Piano view's on/off button
inline constexpr int PANEL_SAMPLE = 63;    // "Sample this string" (pitch mode)
inline constexpr int PANEL_UNSAMPLE = 66;  // "Remove" the key's sampled string
inline constexpr int PANEL_PASS = 69;      // the sampling pass's on/off button
inline constexpr int PANEL_PIANO_MENU = 70;  // the Piano menu (New, Open, Save as, recent, settings)

// The panel file the program loads: "piano-tuning.uir" beside the program or
// in the installed data folder, unless PIANO_TUNING_PANEL names another file
// by its full path (tests, and trying out a layout). Never the working
// folder's: a panel file decides what the program builds.
inline const char* panelFileName() {
  const char* chosen = std::getenv("PIANO_TUNING_PANEL");
  return chosen != nullptr && *chosen != '\0' ? chosen : "piano-tuning.uir";
}
