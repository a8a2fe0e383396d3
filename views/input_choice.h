// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sound input the user last chose from the window, remembered between
// runs in the user's settings (Qt's settings of "piano-tuning"), and the
// chooser's test access. No widgets.
#pragma once

#include <string>
#include <vector>

// Makes the remembered input this run's source, unless the command line
// chose one (--input or --device win). Call after InitCVIRTE and before the
// device is opened. A remembered input that no longer works (a file since
// deleted, a device unplugged) is named on stderr and on the status line,
// is kept for the next run, and this run uses the default capture device.
void useRememberedInput();

// Test access to the sound-input selector (the panel's InputChooser
// control): the text it shows, the entries its menu offers now ("Default
// capture device", each device's name, "Open a sound file…", "Test tone/A4"
// for a key of the tone's submenu; a disabled entry in parentheses),
// choosing an entry as a click on it would, and a file as if picked in its
// file dialog. A choice is made at the next ProcessSystemEvents; false for
// an unknown control or entry.
std::string uiInputChooserText(int panel, int control);
std::vector<std::string> uiInputMenuEntries(int panel, int control);
bool uiChooseInputEntry(int panel, int control, const std::string& entry);
bool uiChooseInputFile(int panel, int control, const std::string& path);
