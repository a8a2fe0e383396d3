// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano from the window (app/piano_settings.cpp): the Piano menu's New,
// Open, Save as and recent pianos, and the settings form in the Piano view.
#pragma once

// Hands the menu and the form their handlers and shows the open piano.
// After the panel is loaded.
void pianoSettingsSetUp();
// Shows the open piano's settings in the form and its name on the menu.
void pianoSettingsRefresh();
