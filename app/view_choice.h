// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Which screen the measuring area shows (app/view_choice.cpp): the
// measurement itself or one of the views, chosen by their buttons (prompt
// controls bound to viewCallback), by --view at start, or by the program
// (a sampling pass ends on the Piano view).
#pragma once

enum class ShownView { Measurement, Tune, Piano, Sampling };

ShownView shownView();
// Shows `view` at once in place of any other, its button on and the others
// off. A view that takes the capture, chosen in the middle of a pitch
// cycle, cuts that cycle's waits short (the record under way is dropped).
void chooseView(ShownView view);
// The program clock when the view was last chosen.
double viewChosenAt();
// The main loop says when a pitch cycle runs; its end resumes the waits.
void setInPitchCycle(bool in);

int viewCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
