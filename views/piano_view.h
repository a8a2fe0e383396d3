// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Piano view of the main panel: the open piano at a glance. Three plots
// over the keyboard (key names at the C's): the inharmonicity B per key on a
// log scale, the sampled strings with their error bars over the fitted curve
// and its uncertainty band, and beside them the B measured of each key tuned
// on this visit; the target of every key in cents from equal temperament,
// the stretch; and the ladders of interval beats a technician checks by ear
// (major thirds, tenths and seventeenths from each key) on a log scale, each
// rising smoothly on a good curve. Above them the line saying what the
// targets tune to and how B was obtained; beside each plot a button saving
// it as PNG. The view only draws what it is given.
//
// Main thread only. Plain types: no Qt in this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct PianoViewString {
  int key = 0;               // 0 = A0 .. 87 = C8
  double B = 0.0;
  double BUncertainty = 0.0; // one standard uncertainty (absolute)
  bool used = true;          // false: left out of the fit (an outlier or unusable)
};

// One interval's beat rates on the targets, by its lower key (88 entries,
// NaN where the upper key lies off the keyboard), in beats per second.
struct PianoViewLadder {
  std::string name;  // "M3"
  std::vector<double> rates;
};

struct PianoViewState {
  std::string piano;   // the piano's name, for the titles of saved plots ("" none open)
  std::string origin;  // one line: A4, temperament, octave types, where B comes from
  std::string note;    // how the B curve was obtained, or that no piano is open
  std::vector<PianoViewString> strings;
  std::vector<PianoViewString> tuned;  // the keys tuned on this visit, their B as measured when kept
  // 88 entries each (key 0 = A0): the curve, its one-sigma band, the targets.
  std::vector<double> B;
  std::vector<double> BLow;
  std::vector<double> BHigh;
  std::vector<double> cents;
  int temperamentFirstKey = 32;  // the temperament octave: this key and the 12 above
  std::vector<PianoViewLadder> ladders;
};

enum class PianoViewPlot { Inharmonicity, Targets, Ladders };

// Shows the view over the panel's measuring area (created on first use) or
// hides it. The measuring widgets stay under it as the modes show and hide
// them, so hiding the view gives the area back as the mode has it now.
// Returns 0, or a negative value for an unknown panel.
int PianoViewShow(int panel, bool shown);
bool PianoViewShown(int panel);
int PianoViewUpdate(int panel, const PianoViewState& state);
// Test access: the state the view was last given (a default state when
// never).
PianoViewState PianoViewLastState(int panel);
// Saves one plot as a PNG of `width` x `height` pixels, titled with the
// piano's name, what is plotted and today's date (what its Save button does
// once the file is chosen). Returns 0, or a negative value when the view was
// never shown or the file cannot be written.
int PianoViewSavePlot(int panel, PianoViewPlot plot, const std::string& file, int width = 1200,
                      int height = 560);
// What a Save button did, handed to the program as a prompt action: the
// file and whether it was written.
void PianoViewSetSavedHandler(std::function<void(const std::string& file, bool saved)> handler);
// The file name the Save button's dialog suggests for `plot`: in the user's
// pictures folder, named after the piano, the plot and the date.
std::string PianoViewSuggestedFile(int panel, PianoViewPlot plot);
// The files the user chose with "Tuning record..." since the last call,
// oldest first: the main loop writes the piano's record into each.
std::vector<std::string> PianoViewTakeRecordRequests(int panel);
// Test access: "Tuning record..." with `file` chosen in its dialog.
void PianoViewAskRecord(int panel, const std::string& file);
