// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// User-interface operations of the tuner: panels loaded from a Qt Designer
// file, controls addressed by number, graphs, a strip chart and the event
// processing the main loop polls. Implemented over Qt 6 Widgets and
// QCustomPlot (platform/ui/), but this header names no Qt type, so the
// measurement code that calls it stays free of widgets.
//
// Rules every caller relies on:
//  - All calls come from the main thread.
//  - Control callbacks run only inside ProcessSystemEvents and GetUserEvent.
//    ProcessDrawEvents repaints and runs none; Delay (platform/utility.h)
//    runs none. Both take in user input, which only queues commits, so a
//    click is never held back or lost while the program sleeps.
//  - Except a prompt control's (the panel file's bool property "prompt"):
//    its callback runs as soon as the click is taken in, inside Delay too,
//    so the user's choice is acted on within a few milliseconds even in the
//    middle of a measurement. For what touches nothing a measurement works
//    on (the views, the piano file); never the measurement's own controls.
//  - A value the user sets reaches GetCtrlVal with its commit, inside
//    ProcessSystemEvents or GetUserEvent: between two of them (a whole
//    measurement) the program reads every control as it stood at the first.
//  - A call naming a panel or control that does not exist does nothing and
//    returns a negative result; output arguments are left untouched.
//  - Plot handles are never 0. Deleting through 0 or through the handle of a
//    plot already deleted changes nothing.
#pragma once

// Events passed to control callbacks.
inline constexpr int kEventCommit = 1;

// Results (negative = failure).
inline constexpr int kUiOk = 0;
inline constexpr int kUiErrPanelFile = -1;     // missing, unreadable or malformed file
inline constexpr int kUiErrDuplicateId = -2;   // two controls carry the same controlId
inline constexpr int kUiErrUnknownCallback = -3;
inline constexpr int kUiErrNoPanel = -4;
inline constexpr int kUiErrNoControl = -5;
inline constexpr int kUiErrBadAttribute = -6;
inline constexpr int kUiErrBadValue = -7;

// Control callback form: panel, control, event, callback data, two event words.
using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData,
                                int eventData1, int eventData2);

// Attributes (SetCtrlAttribute / GetCtrlAttribute / GetPanelAttribute).
enum UiAttribute : int {
  kAttrVisible = 1,          // int 0/1
  kAttrWidth,                // int pixels
  kAttrTextBold,             // int 0/1
  kAttrFrameColor,           // int 0xRRGGBB
  kAttrFillColor,            // int 0xRRGGBB (meter fill)
  kAttrTextColor,            // int 0xRRGGBB
  kAttrTextBackColor,        // int 0xRRGGBB
  kAttrOnColor,              // int 0xRRGGBB (lamp toggle lit)
  kAttrOffColor,             // int 0xRRGGBB (lamp toggle dark)
  kAttrMaxValue,             // int or double: upper limit of a numeric input
  kAttrMinValue,             // int or double: lower limit of a numeric input
  kAttrXUseLabelStrings,     // int 0/1: graph x axis shows inserted label items
  kAttrXName,                // text: x-axis caption of a graph
  kAttrYName,                // text: y-axis caption of a graph
  kAttrPointsPerScreen,      // int: strip chart points across its width
  kAttrXAxisGain,            // double: strip chart x units per point
  kAttrBackColor,            // int 0xRRGGBB: panel background (GetPanelAttribute)
  kAttrLabelText,            // text: a control's caption
};

// Graph axes and scaling.
enum UiAxis : int { kAxisX = 0, kAxisLeftY = 1 };
enum UiScaling : int { kScaleManual = 0, kScaleAuto = 1 };

// Plot styles. kPlotVerticalBars draws an impulse from zero at every point
// (the zoom graphs); kPlotBarsOnZero draws filled bars (the comparison graph).
enum UiPlotStyle : int { kPlotThinLine = 0, kPlotVerticalBars = 3, kPlotBarsOnZero = 8 };
enum UiPointStyle : int { kPointNone = 0 };
enum UiLineStyle : int { kLineSolid = 0 };
enum UiDataType : int { kDataShort = 1, kDataDouble = 2 };
enum UiDrawMode : int { kDrawDelayed = 0, kDrawImmediate = 1 };

// Colours the system names.
inline constexpr int kColorRed = 0xFF0000;
inline constexpr int kColorGreen = 0x00FF00;
inline constexpr int kColorYellow = 0xFFFF00;
inline constexpr int kColorBlue = 0x0000FF;

struct RuntimeOptions;

// Starts the run-time with options already parsed (platform/runtime.h; the
// command line is app/cli's): keeps them as runtimeOptions(), sets the
// program clock, chooses the sound source and creates the application with
// Qt's own options. A sound source that cannot be used (a bad --input or
// --device) is a command-line error: "piano-tuning: <reason>" on stderr and
// exit 2, before any window. Returns 1; a second call changes nothing.
int InitCVIRTE(void* hInstance, const RuntimeOptions& options, void* reserved);
// One line saying why InitCVIRTE returned 0 (e.g. no display was found).
const char* RuntimeStartError();

// Loads panel `panelId` of a Qt Designer file. The file is searched as given,
// then beside the program, then in the installed data folder. Returns the
// panel handle (> 0), or a negative kUiErr* code; PanelLoadError() then
// holds one line naming the file and the reason.
int LoadPanel(int parentPanel, const char* fileName, int panelId);
const char* PanelLoadError();
int DisplayPanel(int panel);
int DiscardPanel(int panel);
int QuitUserInterface(int code);

// Events. ProcessSystemEvents handles pending events and runs the callbacks
// they raise; when nothing is pending it may wait a few ms (advancing the
// simulated clock by as much). GetUserEvent(0, ...) returns at once.
int ProcessSystemEvents();
int ProcessDrawEvents();
int GetUserEvent(int waitMode, int* panel, int* control);

// Control values. On/off controls give 0 or 1; a null text shows as empty.
int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, double* value);
int GetCtrlVal(int panel, int control, char* text);  // text needs 256 bytes
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char* text);

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int SetCtrlAttribute(int panel, int control, int attribute, const char* text);
int GetCtrlAttribute(int panel, int control, int attribute, int* value);
int GetCtrlAttribute(int panel, int control, int attribute, double* value);
int GetCtrlAttribute(int panel, int control, int attribute, char* text);  // 256 bytes
int GetPanelAttribute(int panel, int attribute, int* value);
int SetActiveCtrl(int panel, int control);
int GetActiveCtrl(int panel);

// Graphs. Each Plot* returns a new plot handle (> 0) or a negative code.
int PlotWaveform(int panel, int control, const void* data, int count, int dataType,
                 double gain, double offset, double initialX, double xIncrement,
                 int plotStyle, int pointStyle, int lineStyle, int pointFrequency, int color);
int PlotXY(int panel, int control, const void* x, const void* y, int count, int xDataType,
           int yDataType, int plotStyle, int pointStyle, int lineStyle, int pointFrequency,
           int color);
int PlotY(int panel, int control, const void* y, int count, int yDataType, int plotStyle,
          int pointStyle, int lineStyle, int pointFrequency, int color);
int DeleteGraphPlot(int panel, int control, int plotHandle, int drawMode);
int SetAxisScalingMode(int panel, int control, int axis, int scaling, double min, double max);
int GetAxisScalingMode(int panel, int control, int axis, int* scaling, double* min, double* max);
int InsertAxisItem(int panel, int control, int axis, int position, const char* label,
                   double value);
int ClearAxisItems(int panel, int control, int axis);

// Strip chart: points appended in order; the chart scrolls.
int PlotStripChart(int panel, int control, const void* data, int count, int start, int skip,
                   int dataType);
int ClearStripChart(int panel, int control);
// Beat marks: thin vertical lines behind the trace at the chart points
// phasePoints + k * periodPoints (k any whole number) that lie from
// fromPoint to toPoint; points count from 0 at the last clear, fractions
// allowed. Replaces the marks shown before; a period that is not positive
// and finite removes them, as does ClearStripChart.
int SetStripChartBeatMarks(int panel, int control, double periodPoints, double phasePoints, double fromPoint,
                           double toPoint);

// Inside a control callback: the program clock's time (platform/runtime.h)
// when the user made the commit it runs for, as the click was taken in;
// elsewhere clockNow().
double GetCommitTime();

// Callbacks are bound by name in the panel file (string property
// "callback"); names are resolved through this registry when the panel is
// loaded, so every callback must be registered before LoadPanel.
int RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback);

// What the loaded panel file made of a control number: its kind as a word
// ("graph", "strip chart", "command button", "check box", "lamp toggle",
// "switch", "meter", "integer input", "numeric input", "text display",
// "numeric display", "decoration"), or null when the panel has no such
// control. The first control bound to a callback name, or 0.
const char* GetCtrlKindName(int panel, int control);
int GetCtrlWithCallback(int panel, const char* callbackName);
