// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano the window works on: the file opened with --piano or from the
// Piano menu (the Tune view tunes to it, the Piano view shows it, Sample
// and the sampling pass add to it), and this run's A4. Every change of the
// open piano, of its file or of its settings, counts one more in
// pianoChanges(), which the views and the Tune view's session compare with
// what they last showed.
#pragma once

#include <string>

// The open piano file, "" when none is open.
const std::string& openPiano();
// Opens `path` (New, Open, Save as, a recent piano): it becomes the open
// piano, this run's A4 from --a4 gives way to the file's, and the views
// show it.
void setOpenPiano(const std::string& path);
// The open piano file, or "piano.json" in the user's piano folder (created
// on first use) when none was opened, which then stays open: where Sample
// puts a string when no piano was chosen.
std::string openPianoOrDefault();

// A4 for this run: --a4 while it stands (the open piano's own is kept in
// its file), else the open piano's, else 440 Hz.
double runA4();
// --a4 was given and stands for this run over the open piano's A4.
bool a4ForThisRun();
// One line saying so ("A4 = 442.0 Hz for this run (--a4); grand.json keeps
// 440.0 Hz"), "" when --a4 does not stand over a piano's A4.
std::string a4ForThisRunNote();
// A setting of A4 made in the window ends --a4's hold.
void endA4ForThisRun();

int pianoChanges();
void notePianoChanged();
