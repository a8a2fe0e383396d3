// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The open piano's settings, beside the Piano view's plots: its name and
// size, A4 (400-480 Hz), the temperament with its tonic, the temperament
// octave and the octave type of each register. Each change is handed to
// the program's handler as a prompt action the moment it is made (a choice
// in a list, a name or an A4 once Enter is pressed or the field is left),
// and the form shows what the program then gives it. With no piano open
// the fields are disabled and the form says how to open one.
//
// Main thread only. Plain types: no Qt in this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class PianoSetting { Name, Size, A4, Temperament, Tonic, TemperamentOctave, Bass, Middle, Treble };

struct PianoSettingsState {
  bool open = false;  // a piano is open: the fields can be changed
  std::string file;   // shown under the heading
  std::string name;
  std::string size;   // one of `sizes`
  double a4 = 440.0;
  std::string a4Note;  // beside A4: "442.0 Hz for this run (--a4)", or ""
  std::string temperament, tonic, temperamentOctave, bass, middle, treble;
  // What each list offers.
  std::vector<std::string> sizes, temperaments, tonics, temperamentOctaves, basses, middles, trebles;
};

struct PianoSettingChange {
  PianoSetting setting;
  std::string text;     // the name, or the entry chosen
  double number = 0.0;  // A4
};

void PianoSettingsSetHandler(std::function<void(const PianoSettingChange&)> handler);
// Shows `state` in the form (now, or when the Piano view makes it).
void PianoSettingsUpdate(const PianoSettingsState& state);
// Gives the form's first field the keyboard focus.
void PianoSettingsFocus();

// Test access: the state last given, and a change made as the user would
// make it in the form (the handler runs at the next event processing).
PianoSettingsState PianoSettingsLastState();
bool uiChangePianoSetting(const PianoSettingChange& change);
