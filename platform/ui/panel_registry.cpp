// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The user-interface layer's registry: loaded panels and their controls, the
// commit queue, the callback registry, the call log and the data-file lookup.
// Widgets never call a control callback themselves: their user signals only
// queue a commit, and the queue is drained inside ProcessSystemEvents and
// GetUserEvent (events.cpp), the only places callbacks may run and the only
// places where a value the user set reaches GetCtrlVal.
#include "platform/ui/panel_registry.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmapCache>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QUiLoader>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>

#include "platform/runtime.h"
#include "platform/uitest.h"
#include "platform/ui/widgets.h"
#include "platform/utility.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"

#ifndef TUNING_DATA_DIR
#define TUNING_DATA_DIR "/usr/share/piano-tuning"
#endif
#ifndef TUNING_VERSION
#define TUNING_VERSION "0"
#endif
#ifndef TUNING_ICON_FILE
#define TUNING_ICON_FILE "/usr/share/icons/hicolor/scalable/apps/piano-tuning.svg"
#endif

namespace ui {

namespace {

struct Commit {
  int panel;
  int control;
  double when;  // program clock, as the user made it
};

std::deque<Commit>& queue() {
  static std::deque<Commit> q;
  return q;
}

// Commits of prompt controls and prompt actions, taken before the others
// and inside Delay too.
std::deque<Commit>& promptQueue() {
  static std::deque<Commit> q;
  return q;
}

std::deque<std::function<void()>>& actions() {
  static std::deque<std::function<void()>> a;
  return a;
}

std::deque<std::function<void()>>& promptActions() {
  static std::deque<std::function<void()>> a;
  return a;
}

double gCommitTime = -1.0;  // of the commit whose callback runs, < 0 outside one
bool gDrainingPrompt = false;

// The control's shown value becomes the program's, then its callback runs.
void runCommit(const Commit& c) {
  Control* ctl = findControl(c.panel, c.control);
  if (ctl) takeShownValue(*ctl);
  if (!ctl || !ctl->callback) return;
  const double outer = gCommitTime;
  gCommitTime = c.when;
  ctl->callback(c.panel, c.control, kEventCommit, nullptr, 0, 0);
  gCommitTime = outer;
}

int gSuppress = 0;

// The call log is off unless a test turns it on, and keeps the newest
// entries only, so a soak with logging on stays bounded.
constexpr size_t kCallLogLimit = 200000;
constexpr int kPixmapCacheKiB = 512;
bool gLogOn = false;
std::deque<std::string>& callLog() {
  static std::deque<std::string> log;
  return log;
}

}  // namespace

std::map<std::string, CtrlCallbackPtr>& callbackRegistry() {
  static std::map<std::string, CtrlCallbackPtr> r;
  return r;
}

std::vector<std::string>& qtArgs() {
  static std::vector<std::string> a;
  return a;
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Graph: return "graph";
    case Kind::StripChart: return "strip chart";
    case Kind::Command: return "command button";
    case Kind::CheckBox: return "check box";
    case Kind::Lamp: return "lamp toggle";
    case Kind::Switch: return "switch";
    case Kind::Meter: return "meter";
    case Kind::IntInput: return "integer input";
    case Kind::Ring: return "ring";
    case Kind::DoubleInput: return "numeric input";
    case Kind::Text: return "text display";
    case Kind::Numeric: return "numeric display";
    case Kind::Decoration: return "decoration";
  }
  return "?";
}

std::map<int, Panel>& panels() {
  static std::map<int, Panel> p;
  return p;
}

Panel* findPanel(int panel) {
  auto it = panels().find(panel);
  return it == panels().end() || !it->second.root ? nullptr : &it->second;
}

Control* findControl(int panel, int control) {
  Panel* p = findPanel(panel);
  if (!p) return nullptr;
  auto it = p->controls.find(control);
  return it == p->controls.end() || !it->second.widget ? nullptr : &it->second;
}

SuppressCommits::SuppressCommits() { ++gSuppress; }
SuppressCommits::~SuppressCommits() { --gSuppress; }
bool commitsSuppressed() { return gSuppress > 0; }

void enqueueCommit(int panel, int control) {
  if (commitsSuppressed()) return;
  const Control* c = findControl(panel, control);
  (c && c->prompt ? promptQueue() : queue()).push_back({panel, control, clockNow()});
}

size_t pendingCommits() {
  return queue().size() + actions().size() + promptQueue().size() + promptActions().size();
}

void enqueueUserAction(std::function<void()> action, bool prompt) {
  if (action) (prompt ? promptActions() : actions()).push_back(std::move(action));
}

void dropCommits(int panel) {
  for (auto* q : {&queue(), &promptQueue()}) {
    for (auto it = q->begin(); it != q->end();) it = it->panel == panel ? q->erase(it) : it + 1;
  }
}

int drainPromptCommits(int* firstPanel, int* firstControl) {
  // A prompt callback that waits (Delay) takes in input again; what that
  // queues runs after it, not inside it.
  if (gDrainingPrompt) return 0;
  gDrainingPrompt = true;
  int taken = 0;
  while (!promptQueue().empty() || !promptActions().empty()) {
    if (!promptQueue().empty()) {
      const Commit c = promptQueue().front();
      promptQueue().pop_front();
      if (taken == 0) {
        if (firstPanel) *firstPanel = c.panel;
        if (firstControl) *firstControl = c.control;
      }
      ++taken;
      runCommit(c);
    } else {
      const std::function<void()> action = std::move(promptActions().front());
      promptActions().pop_front();
      action();
    }
  }
  gDrainingPrompt = false;
  return taken;
}

int drainCommits(int* firstPanel, int* firstControl) {
  int taken = drainPromptCommits(firstPanel, firstControl);
  while (!queue().empty()) {
    const Commit c = queue().front();
    queue().pop_front();
    if (taken == 0) {
      if (firstPanel) *firstPanel = c.panel;
      if (firstControl) *firstControl = c.control;
    }
    ++taken;
    runCommit(c);
  }
  while (!actions().empty()) {
    const std::function<void()> action = std::move(actions().front());
    actions().pop_front();
    action();
  }
  return taken;
}

double commitTime() { return gCommitTime >= 0.0 ? gCommitTime : clockNow(); }

bool callLogOn() { return gLogOn; }

void logCall(std::string_view entry) {
  if (!gLogOn) return;
  auto& log = callLog();
  log.emplace_back(entry);
  if (log.size() > kCallLogLimit) log.pop_front();
}

namespace {
// While the application object is made, Qt's messages are held back: a
// display named but unreachable makes Qt give up with a fatal message and
// advice that does not fit (reinstalling), after warnings of its own. The
// user gets one line instead, and the start-up failure status.
std::vector<std::string>& heldMessages() {
  static std::vector<std::string> held;
  return held;
}

// Qt's messages, by their exact texts, that say only what this program never
// needs: a headless command's stderr holds the program's own messages.
bool knownHarmless(const QString& text) {
  // Qt looks into the runtime folder only to learn whether it runs in a
  // Flatpak sandbox; without XDG_RUNTIME_DIR it takes a fallback folder and
  // learns the same. Every start without a desktop session would say so.
  if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '")) &&
      text.endsWith(QLatin1Char('\'')) && !text.contains(QLatin1Char('\n'))) {
    return true;
  }
  // A layout that grows a shown panel's minimum size hands it to the window
  // manager; the offscreen platform has none, nothing is lost.
  return text == QLatin1String("This plugin does not support propagateSizeHints()");
}

void startupMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "piano-tuning: no display found (cannot connect to DISPLAY=%s); "
                 "'piano-tuning analyze FILE' works without one\n",
                 display ? display : "");
    std::fflush(stderr);
    std::_Exit(255);  // exit status of every start-up failure (-1)
  }
  if (!knownHarmless(text)) heldMessages().push_back(text.toStdString());
}

QtMessageHandler gQtHandler = nullptr;  // Qt's own, which prints

void messageUnlessHarmless(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg && knownHarmless(text)) return;
  if (gQtHandler) {
    gQtHandler(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
}

// The program's own icon for its windows, looked up as the data files are:
// the copy beside the program in a build folder, the one installed in the
// same prefix as the program, the one of the prefix configured, and last
// the desktop's icon theme.
QIcon programIcon() {
  const QString here = QCoreApplication::applicationDirPath();
  const QString files[] = {here + QStringLiteral("/piano-tuning.svg"),
                           here + QStringLiteral("/../share/icons/hicolor/scalable/apps/piano-tuning.svg"),
                           QStringLiteral(TUNING_ICON_FILE)};
  for (const QString& file : files) {
    if (QFileInfo(file).isFile()) return QIcon(QDir::cleanPath(file));
  }
  return QIcon::fromTheme(QStringLiteral("piano-tuning"));
}
}  // namespace

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  // QApplication keeps references to argc and argv for its whole life.
  static int argc = 0;
  static std::vector<std::string> storage;
  static std::vector<char*> argv;
  storage = {"piano-tuning"};
  for (const auto& a : qtArgs()) storage.push_back(a);
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  argc = static_cast<int>(storage.size());
  gQtHandler = qInstallMessageHandler(startupMessage);
  new QApplication(argc, argv.data());  // lives until the process ends
  qInstallMessageHandler(messageUnlessHarmless);
  for (const std::string& m : heldMessages()) std::fprintf(stderr, "%s\n", m.c_str());
  heldMessages().clear();
  // A control painted through a style sheet hands the style a fresh palette
  // on every paint, so the style's pixmap cache gains an entry it never
  // reuses each time; left at Qt's 10 MiB the cache creeps up for hours.
  // The few controls of one panel need far less.
  QPixmapCache::setCacheLimit(kPixmapCacheKiB);
  // The desktop entry's name lets a Wayland compositor or a task bar match
  // the windows with the entry and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("piano-tuning"));
  QApplication::setWindowIcon(programIcon());
}

bool offscreenPlatform() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

QString installedDataDir() {
  // An install into any prefix keeps bin/ and share/ side by side, wherever
  // the prefix was moved or chosen after configuring.
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/piano-tuning"));
}

QString resolveDataFile(const QString& name) {
  if (name.isEmpty()) return {};
  // A relative name is never looked up in the working folder: that folder may
  // be anyone's (a downloads folder, an unpacked archive).
  const QFileInfo given(name);
  if (given.isAbsolute()) return given.isFile() ? given.absoluteFilePath() : QString();
  QStringList dirs;
  if (QCoreApplication::instance()) dirs << QCoreApplication::applicationDirPath() << installedDataDir();
  dirs << QStringLiteral(TUNING_DATA_DIR);
  for (const QString& d : dirs) {
    const QFileInfo fi(QDir(d).filePath(name));
    if (fi.isFile()) return fi.absoluteFilePath();
  }
  return {};
}

std::function<void()>& eventHook() {
  static std::function<void()> hook;
  return hook;
}

bool pressQuitControl() {
  for (auto& [handle, panel] : panels()) {
    for (auto& [id, ctl] : panel.controls) {
      if (ctl.callbackName == "quitCallback" && ctl.widget) {
        return uiUserClick(handle, id);
      }
    }
  }
  return false;
}

QImage onScreen(QWidget* widget) {
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

long long pixelsDiffering(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  long long differ = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) differ += p[col] != q[col];
  }
  return differ;
}

}  // namespace ui

using namespace ui;

double GetCommitTime() { return commitTime(); }

// -------------------------------------------------------------- test access

void uiCallLogEnable(bool on) { gLogOn = on; }
std::vector<std::string> uiCallLog() { return {callLog().begin(), callLog().end()}; }
void uiCallLogClear() { callLog().clear(); }
void uiSetEventHook(std::function<void()> hook) { eventHook() = std::move(hook); }
int uiPendingCommits() { return static_cast<int>(pendingCommits()); }
