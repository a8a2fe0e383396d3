// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Piano menu of the main panel (its PianoMenu control): a button naming
// the open piano, whose menu offers New piano..., Open piano..., Save piano
// as..., the pianos opened lately, Piano settings and Sampling pass. A file
// is chosen in the window's own file dialog, opened in the pianos folder
// (never waited on: the tuner runs on while it is open), and what the user
// chose is handed to the program's handler as a prompt action, acted on
// within milliseconds, in the middle of a measurement too. Ctrl+N, Ctrl+O
// and Ctrl+Shift+S reach the first three from anywhere in the window. The
// pianos opened lately are remembered between runs in the user's settings
// (Qt's settings of "piano-tuning").
//
// Main thread only. Plain types: no Qt in this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum class PianoMenuAction { New, Open, SaveAs, Recent, Settings, SamplingPass };

struct PianoMenuChoice {
  PianoMenuAction action;
  std::string file;  // the file chosen (New, Open, Save as) or the recent piano's
};

void PianoMenuSetHandler(std::function<void(const PianoMenuChoice&)> handler);
// The folder the dialogs open in and suggest names in.
void PianoMenuSetFolder(const std::string& folder);
// The open piano: its name on the button ("" and "" when none is open), and
// its file first among the recent ones.
void PianoMenuShowPiano(const std::string& name, const std::string& file);
// The recent pianos, newest first (files that no longer exist left out).
std::vector<std::string> PianoMenuRecent();

// Test access: the entries the menu offers now ("New piano...", "Recent
// pianos/FILE", ...; a disabled one in parentheses), an entry chosen as a
// click on it would (a file dialog then opens), and a file as if picked in
// the dialog an entry opens; the button's text.
std::vector<std::string> uiPianoMenuEntries(int panel, int control);
bool uiChoosePianoMenuEntry(int panel, int control, const std::string& entry);
bool uiChoosePianoMenuFile(int panel, int control, PianoMenuAction action, const std::string& file);
std::string uiPianoMenuText(int panel, int control);
