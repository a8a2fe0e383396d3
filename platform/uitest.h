// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Test access to the user-interface layer: a log of the operations called,
// a simulated user, a hook into event processing and read-only inspection of
// controls, graphs and strip charts. For tests and the soak only; the
// program itself never calls these. Names no Qt type.
//
// Every function takes the panel handle and control number used with the
// operations of platform/userint.h; an unknown panel or control gives an
// empty / zero / false result.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Call log: one entry per operation, in call order, e.g. "QuitUserInterface 0",
// "DiscardPanel", "SetCtrlVal 23 A4", "SetCtrlAttribute 27 8 16711680",
// "PlotXY 9 65536", "DeleteGraphPlot 9 12", "Delay 2", "ProcessSystemEvents".
// Off until enabled; keeps the newest 200000 entries.
void uiCallLogEnable(bool on);
std::vector<std::string> uiCallLog();
void uiCallLogClear();

// Simulated user. uiUserClick presses a button or flips an on/off control,
// a lamp toggle or a switch exactly as a mouse click would and queues its
// commit; uiUserSetValue changes a numeric input (clamped to its range) or an
// on/off control and then commits. The callback runs at the next
// ProcessSystemEvents / GetUserEvent. Return false for an unknown control.
bool uiUserClick(int panel, int control);
bool uiUserSetValue(int panel, int control, int value);
bool uiUserSetValue(int panel, int control, double value);
int uiPendingCommits();

// Called at the start of every ProcessSystemEvents (not re-entered); pass an
// empty function to remove it.
void uiSetEventHook(std::function<void()> hook);

int uiQuitUserInterfaceCalls();
long long uiLoopPasses();
void uiResetLoopPasses();  // NoteLoopPass counts from 0 again and may press Quit again

// Help: the desktop opener to run instead of the system's xdg-open (empty:
// the system's again; a path that does not exist: no opener), and the text
// of the program's own help window while it is shown ("" otherwise).
void uiSetDesktopOpener(const std::string& path);
std::string uiHelpWindowText();
void uiCloseHelpWindow();

// Controls.
std::vector<int> uiControlIds(int panel);
std::string uiControlKind(int panel, int control);  // "graph", "strip chart", "command button",
                                                    // "check box", "lamp toggle", "switch", "meter",
                                                    // "integer input", "numeric input",
                                                    // "text display", "numeric display", "decoration"
std::string uiControlCallback(int panel, int control);  // bound callback name, "" none
bool uiControlVisible(int panel, int control);  // the control's own visibility flag
// The control can be seen: it and every widget it lies in are shown (a
// view in the measuring area hides the measurement's controls this way,
// leaving each one's own flag as the mode set it).
bool uiControlOnScreen(int panel, int control);
// What the control shows now; GetCtrlVal gives the program's value, which a
// change the user made reaches only when its commit is drained.
std::string uiControlText(int panel, int control);
int uiControlInt(int panel, int control);
double uiControlDouble(int panel, int control);
int uiLampColor(int panel, int control);  // colour the lamp shows now, 0xRRGGBB
int uiControlTextColor(int panel, int control);  // colour its text is drawn in now (style sheet applied)

// Graphs.
struct UiPlotInfo {
  int handle;
  int points;
  int style;  // UiPlotStyle
  int color;  // 0xRRGGBB
};
std::vector<UiPlotInfo> uiGraphPlots(int panel, int control);
std::vector<std::pair<double, double>> uiPlotData(int plotHandle);  // (x, y) in order
bool uiPlotSharesData(int plotHandleA, int plotHandleB);  // one data container behind both
bool uiAxisRange(int panel, int control, int axis, double* min, double* max);
struct UiAxisItem {
  int position;
  std::string text;
  double value;
};
std::vector<UiAxisItem> uiAxisItems(int panel, int control);
bool uiAxisShowsLabels(int panel, int control);  // x axis draws the label items
std::string uiAxisCaption(int panel, int control, int axis);
// The tick labels the graph draws now (laid out and drawn first, at the
// graph's present size), each with its extent along the axis in pixels.
struct UiTickLabel {
  std::string text;
  double from;
  double to;
};
std::vector<UiTickLabel> uiAxisTickLabels(int panel, int control, int axis);

// Strip charts.
int uiStripPointCount(int panel, int control);  // points held (bounded)
std::vector<double> uiStripValues(int panel, int control);
// The x range the chart's axis is drawn with (drawn first), in seconds, and
// the seconds one of its pixels spans.
bool uiStripXRange(int panel, int control, double* min, double* max, double* pixelSeconds = nullptr);
std::vector<double> uiStripBeatMarks(int panel, int control);  // x of each beat mark, rising
// Frames the strip chart drew by moving what the screen showed, and the
// pixels in which the screen (the window's backing store) differs from a
// whole redraw of the chart now; -1 when the chart is not on screen.
long long uiStripMovedFrames(int panel, int control);
long long uiStripScreenDifference(int panel, int control);

// Smallest size the panel's layout can take (to check it fits small screens).
bool uiPanelMinimumSize(int panel, int* width, int* height);
// Resizes the panel's window as the user would (never below its minimum)
// and lays it out; false for an unknown panel.
bool uiResizePanel(int panel, int width, int height);

// Totals of a panel, for leak checks over long runs.
struct UiPanelTotals {
  int plots;
  int axisItems;
  int stripPoints;
};
UiPanelTotals uiPanelTotals(int panel);
