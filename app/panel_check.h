// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The controls the program addresses by number, checked once after the
// panel file is loaded: a panel that lacks one, or holds it as the wrong
// kind, would otherwise run without it (a panel with no Quit never ends).
#pragma once

#include <string>

// True when the panel holds every control the tuner and `analyze` use, each
// of a kind they can work with, and a control bound to quitCallback.
// Otherwise false, with `why` naming the first that is missing or wrong.
bool panelHasNeededControls(int panel, std::string* why);
