// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Internal state of the user-interface layer shared by its sources: loaded
// panels and their controls, the queue of pending commits, the call log and
// the callback registry. Main thread only; nothing here is exposed to the
// measurement code.
#pragma once

#include <QEventLoop>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/userint.h"

namespace ui {

enum class Kind {
  Graph,
  StripChart,
  Command,      // push button: commit on click
  CheckBox,     // on/off
  Lamp,         // on/off toggle with lamp colours
  Switch,       // two positions, int 0/1
  Meter,        // level bar, double
  IntInput,     // QSpinBox
  Ring,         // QComboBox: a choice among the panel file's items, int index
  DoubleInput,  // QDoubleSpinBox
  Text,         // QLabel / QLineEdit showing text
  Numeric,      // QLabel showing a number with a printf format
  Decoration,   // frames and anything else
};
const char* kindName(Kind k);

struct Control {
  int id = 0;
  QPointer<QWidget> widget;
  Kind kind = Kind::Decoration;
  std::string callbackName;
  CtrlCallbackPtr callback = nullptr;
  double number = 0.0;  // value of a Numeric display (kept exactly, shown formatted)
  // The panel file's "prompt": the commit's callback runs as soon as the
  // click is taken in, inside Delay too (see userint.h).
  bool prompt = false;
  // What GetCtrlVal gives of a control the user sets (userSets(kind)): the
  // value it showed when the program last set it or when its last commit
  // was drained. A change the user makes during a wait reaches the program
  // with its commit, so a measurement reads its settings as they stood at
  // its start.
  double programValue = 0.0;
};
// On/off controls, switches and numeric inputs: what a click or a key
// changes.
bool userSets(Kind k);
// The control's value as shown now becomes the program's.
void takeShownValue(Control& c);

struct Panel {
  int handle = 0;
  QString file;
  QPointer<QWidget> root;
  std::map<int, Control> controls;
};

std::map<int, Panel>& panels();
Panel* findPanel(int panel);
Control* findControl(int panel, int control);

// Commits raised by the user; drained only by ProcessSystemEvents and
// GetUserEvent. Programmatic changes run under a SuppressCommits guard so
// they never reach the queue.
void enqueueCommit(int panel, int control);
struct SuppressCommits {
  SuppressCommits();
  ~SuppressCommits();
};
bool commitsSuppressed();
// Runs the callbacks of every queued commit, the prompt ones first, each
// after its control's shown value became the program's; returns how many
// were taken. Writes the first event's panel and control when asked.
int drainCommits(int* firstPanel, int* firstControl);
// Runs the callbacks of the prompt controls' commits and the prompt
// actions queued, oldest first; not inside another such run. Delay calls it
// as it takes in input.
int drainPromptCommits(int* firstPanel = nullptr, int* firstControl = nullptr);
size_t pendingCommits();
// The program clock when the user made the commit whose callback runs now;
// clockNow() outside a callback.
double commitTime();
// Work a widget of our own asks for on the user's behalf (choosing the sound
// input): queued like a commit and run where callbacks run, never inside
// Delay or ProcessDrawEvents; a prompt action runs as a prompt control's
// commit does.
void enqueueUserAction(std::function<void()> action, bool prompt = false);
// Forgets the queued commits of a panel that is going away.
void dropCommits(int panel);

// Beat mode makes several logged calls at every pass, hundreds a second: a
// fixed entry costs nothing while the log is off, and callers build one
// from parts only while callLogOn().
bool callLogOn();
void logCall(std::string_view entry);
// Makes the application object once. Qt's messages that tell the user
// nothing are not printed from then on.
void ensureApplication();
// The offscreen platform: windows are only drawn into images, with no
// screen to fit and no window manager to stack them.
bool offscreenPlatform();

// What the screen shows of `widget` (a shown one), and how many pixels of
// two pictures of one size differ (-1 for sizes apart): for the tests of
// widgets that paint only what changed.
QImage onScreen(QWidget* widget);
long long pixelsDiffering(const QImage& a, const QImage& b);

// Data-file lookup shared by the panel loader and the help launcher: an
// absolute path as given; a relative name beside the program, in the data
// folder of the prefix the program is installed in (installedDataDir), then
// in the data folder configured at build time, never in the working folder.
// Returns the absolute path of the first that exists, or an empty string.
QString resolveDataFile(const QString& name);
// <folder of the program>/../share/piano-tuning. Needs the application.
QString installedDataDir();

std::map<std::string, CtrlCallbackPtr>& callbackRegistry();

// Control classes the panel file may name beyond the platform's own: the
// screens above the platform (views/) register theirs as the program starts,
// and the loader builds a class it does not know itself by the factory
// registered under its name. registerControlClass returns true, so that a
// namespace-scope constant can register; controlClass gives null for a class
// nobody registered, which the loader then refuses.
using ControlFactory = QWidget* (*)(QWidget* parent);
bool registerControlClass(const QString& className, ControlFactory make);
ControlFactory controlClass(const QString& className);
// Qt's own command-line options, handed to the application object.
std::vector<std::string>& qtArgs();
// Processes Qt's pending events; false when there is no application yet.
bool processQtEvents(QEventLoop::ProcessEventsFlags flags);

std::function<void()>& eventHook();
// Clicks the panel's Quit (the control bound to quitCallback) as the user
// would; false when no loaded panel has one.
bool pressQuitControl();
// Room the window manager's frame (title bar, borders) is likely to take
// around a top-level window before it is shown.
QSize expectedFrame(QWidget* root);
// Once the window manager has framed the shown window, shrinks and moves it
// so that the frame with its title bar lies inside the screen's available
// area (on a 1024x768 screen the panel's own size would not).
void keepFrameOnScreen(QWidget* root);
// Makes closing `root` from the window manager press its Quit instead.
void treatCloseAsQuit(QWidget* root);

}  // namespace ui
