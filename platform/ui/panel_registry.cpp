// Panels, the commit queue, event processing, run-time start, command-line
// options and the utility operations. Widgets never call a control callback
// themselves: their user signals only queue a commit, and the queue is
// drained inside ProcessSystemEvents and GetUserEvent, the only places
// callbacks may run.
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
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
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

namespace ui {

namespace {

struct Commit {
  int panel;
  int control;
};

std::deque<Commit>& queue() {
  static std::deque<Commit> q;
  return q;
}

std::map<std::string, CtrlCallbackPtr>& callbackRegistry() {
  static std::map<std::string, CtrlCallbackPtr> r;
  return r;
}

int gSuppress = 0;
int gNextPanel = 1;
std::string gLoadError;

// The call log is off unless a test turns it on, and keeps the newest
// entries only, so a soak with logging on stays bounded.
constexpr size_t kCallLogLimit = 200000;
bool gLogOn = false;
std::deque<std::string>& callLog() {
  static std::deque<std::string> log;
  return log;
}

std::vector<std::string>& qtArgs() {
  static std::vector<std::string> a;
  return a;
}

}  // namespace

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
  queue().push_back({panel, control});
}

size_t pendingCommits() { return queue().size(); }

int drainCommits(int* firstPanel, int* firstControl) {
  int taken = 0;
  while (!queue().empty()) {
    const Commit c = queue().front();
    queue().pop_front();
    if (taken == 0) {
      if (firstPanel) *firstPanel = c.panel;
      if (firstControl) *firstControl = c.control;
    }
    ++taken;
    Control* ctl = findControl(c.panel, c.control);
    if (ctl && ctl->callback) ctl->callback(c.panel, c.control, kEventCommit, nullptr, 0, 0);
  }
  return taken;
}

void logCall(const std::string& entry) {
  if (!gLogOn) return;
  auto& log = callLog();
  log.push_back(entry);
  if (log.size() > kCallLogLimit) log.pop_front();
}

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
  new QApplication(argc, argv.data());  // lives until the process ends
}

QString resolveDataFile(const QString& name) {
  if (name.isEmpty()) return {};
  const QFileInfo given(name);
  if (given.isFile()) return given.absoluteFilePath();
  if (given.isAbsolute()) return {};
  QStringList dirs;
  if (QCoreApplication::instance()) dirs << QCoreApplication::applicationDirPath();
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

void pressQuitControl() {
  for (auto& [handle, panel] : panels()) {
    for (auto& [id, ctl] : panel.controls) {
      if (ctl.callbackName == "quitCallback" && ctl.widget) {
        uiUserClick(handle, id);
        return;
      }
    }
  }
}

// ------------------------------------------------------------ panel loading

namespace {

class PanelLoader : public QUiLoader {
 public:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    QWidget* w = nullptr;
    if (className == QLatin1String("TuningGraph")) w = new TuningGraph(parent);
    else if (className == QLatin1String("TuningStripChart")) w = new TuningStripChart(parent);
    else if (className == QLatin1String("LampToggle")) w = new LampToggle(parent);
    else if (className == QLatin1String("TuningSwitch")) w = new TuningSwitch(parent);
    else if (className == QLatin1String("TuningMeter")) w = new TuningMeter(parent);
    else return QUiLoader::createWidget(className, parent, name);
    w->setObjectName(name);
    return w;
  }
};

// Colours in the panel file are written "#RRGGBB" or as a number.
bool colorProperty(QWidget* w, const char* name, int* rgb) {
  const QVariant v = w->property(name);
  if (!v.isValid()) return false;
  if (v.typeId() == QMetaType::QString) {
    const QColor c(v.toString());
    if (!c.isValid()) return false;
    *rgb = rgbFromColor(c);
    return true;
  }
  if (v.typeId() == QMetaType::QColor) {
    *rgb = rgbFromColor(v.value<QColor>());
    return true;
  }
  bool ok = false;
  *rgb = v.toInt(&ok);
  return ok;
}

Kind classify(QWidget* w) {
  if (dynamic_cast<TuningGraph*>(w)) return Kind::Graph;
  if (dynamic_cast<TuningStripChart*>(w)) return Kind::StripChart;
  if (dynamic_cast<LampToggle*>(w)) return Kind::Lamp;
  if (dynamic_cast<TuningSwitch*>(w)) return Kind::Switch;
  if (dynamic_cast<TuningMeter*>(w)) return Kind::Meter;
  if (dynamic_cast<QCheckBox*>(w)) return Kind::CheckBox;
  if (auto* b = dynamic_cast<QAbstractButton*>(w)) return b->isCheckable() ? Kind::CheckBox : Kind::Command;
  if (dynamic_cast<QSpinBox*>(w)) return Kind::IntInput;
  if (dynamic_cast<QDoubleSpinBox*>(w)) return Kind::DoubleInput;
  if (auto* l = dynamic_cast<QLabel*>(w)) return l->property("decimals").isValid() ? Kind::Numeric : Kind::Text;
  if (dynamic_cast<QLineEdit*>(w)) return Kind::Text;
  return Kind::Decoration;
}

// Settings the panel file gives as dynamic properties of our own classes.
void configure(Control& c) {
  QWidget* w = c.widget;
  int rgb = 0;
  if (auto* g = dynamic_cast<TuningGraph*>(w)) {
    if (w->property("compact").toBool()) g->setCompact(true);
    if (w->property("caption").isValid()) g->setCaption(w->property("caption").toString());
    g->xAxis->setLabel(w->property("xName").toString());
    g->yAxis->setLabel(w->property("yName").toString());
    if (w->property("useLabelStrings").toBool()) g->setUseLabels(true);
  } else if (auto* s = dynamic_cast<TuningStripChart*>(w)) {
    if (w->property("pointsPerScreen").isValid()) s->setPointsPerScreen(w->property("pointsPerScreen").toInt());
    if (w->property("xName").isValid()) s->xAxis->setLabel(w->property("xName").toString());
    s->yAxis->setLabel(w->property("yName").toString());
  } else if (auto* l = dynamic_cast<LampToggle*>(w)) {
    if (colorProperty(w, "onColor", &rgb)) l->setOnColor(rgb);
    if (colorProperty(w, "offColor", &rgb)) l->setOffColor(rgb);
  } else if (auto* sw = dynamic_cast<TuningSwitch*>(w)) {
    if (w->property("leftText").isValid() || w->property("rightText").isValid()) {
      sw->setCaptions(w->property("leftText").toString(), w->property("rightText").toString());
    }
  } else if (auto* m = dynamic_cast<TuningMeter*>(w)) {
    if (colorProperty(w, "fillColor", &rgb)) m->setFillColor(rgb);
  } else if (auto* sb = dynamic_cast<QAbstractSpinBox*>(w)) {
    sb->setKeyboardTracking(false);  // a typed value commits on Enter or leaving the box
  }
  if (c.kind == Kind::Numeric) c.number = w->property("value").toDouble();
  w->setProperty("baseStyle", w->styleSheet());
}

void connectCommits(int panel, Control& c) {
  QWidget* w = c.widget;
  const int id = c.id;
  auto commit = [panel, id] { enqueueCommit(panel, id); };
  if (auto* b = dynamic_cast<QAbstractButton*>(w)) {
    QObject::connect(b, &QAbstractButton::clicked, b, commit);
  } else if (auto* sb = dynamic_cast<QSpinBox*>(w)) {
    QObject::connect(sb, &QSpinBox::valueChanged, sb, commit);
  } else if (auto* db = dynamic_cast<QDoubleSpinBox*>(w)) {
    QObject::connect(db, &QDoubleSpinBox::valueChanged, db, commit);
  }
}

// A text taken from the panel file (or its name) as it goes into a message:
// control characters escaped, so the message stays on one line, and cut to a
// length a status line can show.
QString shown(const QString& text) {
  constexpr int kMaxShown = 60;
  QString out;
  for (const QChar ch : text) {
    if (out.size() >= kMaxShown) {
      out += QStringLiteral("...");
      break;
    }
    const char16_t u = ch.unicode();
    if (u == '\\') out += QStringLiteral("\\\\");
    else if (u == '\n') out += QStringLiteral("\\n");
    else if (u == '\r') out += QStringLiteral("\\r");
    else if (u == '\t') out += QStringLiteral("\\t");
    else if (u < 0x20 || u == 0x7f || ch.category() == QChar::Separator_Line ||
             ch.category() == QChar::Separator_Paragraph || ch.category() == QChar::Other_Format)
      out += QStringLiteral("\\x{%1}").arg(unsigned(u), 0, 16);
    else out += ch;
  }
  return out;
}

int loadFailure(int code, const QString& file, const QString& reason) {
  gLoadError = QStringLiteral("%1: %2").arg(shown(file), reason).toStdString();
  return code;
}

}  // namespace

}  // namespace ui

using namespace ui;

int RegisterCtrlCallback(const char* name, CtrlCallbackPtr callback) {
  if (!name || !*name || !callback) return kUiErrBadValue;
  callbackRegistry()[name] = callback;
  return kUiOk;
}

const char* PanelLoadError() { return gLoadError.c_str(); }

int LoadPanel(int /*parentPanel*/, const char* fileName, int panelId) {
  logCall(std::string("LoadPanel ") + (fileName ? fileName : "") + " " + std::to_string(panelId));
  ensureApplication();
  gLoadError.clear();
  const QString name = QString::fromLocal8Bit(fileName ? fileName : "");
  const QString path = resolveDataFile(name);
  if (path.isEmpty()) {
    return loadFailure(kUiErrPanelFile, name,
                       QStringLiteral("panel file not found (looked in the working folder, %1 and %2)")
                           .arg(QCoreApplication::applicationDirPath(), QStringLiteral(TUNING_DATA_DIR)));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return loadFailure(kUiErrPanelFile, path, QStringLiteral("cannot read the panel file: ") + file.errorString());
  }
  PanelLoader loader;
  QWidget* root = loader.load(&file, nullptr);
  if (!root) {
    const QString why = loader.errorString().isEmpty() ? QStringLiteral("not a valid panel file")
                                                       : shown(loader.errorString().simplified());
    return loadFailure(kUiErrPanelFile, path, QStringLiteral("malformed panel file: ") + why);
  }
  const QVariant pid = root->property("panelId");
  if (pid.isValid() ? pid.toInt() != panelId : panelId != 1) {
    delete root;
    return loadFailure(kUiErrPanelFile, path, QStringLiteral("the file holds no panel %1").arg(panelId));
  }

  Panel panel;
  panel.handle = gNextPanel;
  panel.file = path;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    const QVariant idv = w->property("controlId");
    if (!idv.isValid()) continue;
    bool ok = false;
    const int id = idv.toInt(&ok);
    // The reasons name widgets of `root`, so they are built before it goes.
    if (!ok || id <= 0) {
      const QString why =
          QStringLiteral("control '%1' has a bad controlId '%2'").arg(shown(w->objectName()), shown(idv.toString()));
      delete root;
      return loadFailure(kUiErrPanelFile, path, why);
    }
    if (panel.controls.count(id)) {
      const QString why = QStringLiteral("duplicate controlId %1 (controls '%2' and '%3')")
                              .arg(id)
                              .arg(shown(panel.controls[id].widget->objectName()), shown(w->objectName()));
      delete root;
      return loadFailure(kUiErrDuplicateId, path, why);
    }
    Control c;
    c.id = id;
    c.widget = w;
    c.kind = classify(w);
    c.callbackName = w->property("callback").toString().toStdString();
    if (!c.callbackName.empty()) {
      auto it = callbackRegistry().find(c.callbackName);
      if (it == callbackRegistry().end()) {
        delete root;
        return loadFailure(kUiErrUnknownCallback, path,
                           QStringLiteral("control %1 names unknown callback '%2'")
                               .arg(id)
                               .arg(shown(QString::fromStdString(c.callbackName))));
      }
      c.callback = it->second;
    }
    panel.controls[id] = c;
  }
  ++gNextPanel;
  panel.root = root;
  if (root->property("backColor").isValid()) {
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, QColor(root->property("backColor").toString()));
    root->setPalette(pal);
    root->setAutoFillBackground(true);
  }
  const int handle = panel.handle;
  {
    SuppressCommits quiet;
    for (auto& [id, c] : panel.controls) configure(c);
  }
  for (auto& [id, c] : panel.controls) connectCommits(handle, c);
  panels()[handle] = std::move(panel);

  // --mode flips the mode switch as a user would, before the first pass reads it.
  const std::string& mode = runtimeOptions().mode;
  if (!mode.empty()) {
    for (auto& [id, c] : panels()[handle].controls) {
      if (c.kind != Kind::Switch) continue;
      auto* sw = static_cast<QAbstractButton*>(c.widget.data());
      if (sw->isChecked() != (mode == "beat")) uiUserClick(handle, id);
      break;
    }
  }
  return handle;
}

namespace {
// The panel opens at the size the panel file gives (its geometry), never
// below what its layout needs, and never beyond the screen of a real
// display. The offscreen platform's small default screen is not a limit,
// so snapshots made headless show the panel as a user would see it.
void sizePanel(QWidget* root) {
  root->ensurePolished();
  if (QLayout* l = root->layout()) l->activate();
  QSize want = root->size().expandedTo(root->minimumSizeHint());
  const QScreen* screen = root->screen();
  if (screen && QGuiApplication::platformName() != QLatin1String("offscreen")) {
    want = want.boundedTo(screen->availableSize());
  }
  root->resize(want);
}
}  // namespace

int DisplayPanel(int panel) {
  logCall("DisplayPanel");
  Panel* p = findPanel(panel);
  if (!p) return kUiErrNoPanel;
  QWidget* root = p->root;
  sizePanel(root);
  root->show();
  root->raise();
  return kUiOk;
}

int DiscardPanel(int panel) {
  logCall("DiscardPanel");
  Panel* p = findPanel(panel);
  if (!p) return kUiErrNoPanel;
  int result = kUiOk;
  const std::string& snapshot = runtimeOptions().snapshot;
  if (!snapshot.empty()) {
    QWidget* root = p->root;
    if (!root->isVisible()) sizePanel(root);
    for (QCustomPlot* plot : root->findChildren<QCustomPlot*>()) plot->replot(QCustomPlot::rpImmediateRefresh);
    if (!root->grab().save(QString::fromStdString(snapshot), "PNG")) {
      std::fprintf(stderr, "piano-tuning: cannot write the snapshot %s\n", snapshot.c_str());
      result = kUiErrBadValue;
    }
  }
  auto& q = queue();
  for (auto it = q.begin(); it != q.end();) it = it->panel == panel ? q.erase(it) : it + 1;
  delete p->root.data();
  panels().erase(panel);
  return result;
}

namespace {
int gQuitCalls = 0;
long long gLoopPasses = 0;
bool gQuitPressed = false;
bool gInHook = false;

bool processQtEvents(QEventLoop::ProcessEventsFlags flags) {
  if (!QCoreApplication::instance()) return false;
  QCoreApplication::processEvents(flags);
  return true;
}

// A pass that found nothing to do waits a little so a loop without sleeps
// neither spins a core nor runs ahead of the sound.
void idleWait() {
  // 5 ms: the beat ring is still read nine times per 46 ms buffer.
  constexpr double kIdleSeconds = 0.005;
  // A plain sleep costs less than a nested event loop with its timer; the
  // events that arrive meanwhile are handled right after it, at most 5 ms
  // late, which no hand on a mouse notices.
  clockSleep(kIdleSeconds);
}
}  // namespace

int QuitUserInterface(int code) {
  logCall("QuitUserInterface " + std::to_string(code));
  ++gQuitCalls;
  return kUiOk;
}

int ProcessSystemEvents() {
  logCall("ProcessSystemEvents");
  if (eventHook() && !gInHook) {
    gInHook = true;
    eventHook()();
    gInHook = false;
  }
  waveInPump();
  processQtEvents(QEventLoop::AllEvents);
  if (drainCommits(nullptr, nullptr) == 0) {
    idleWait();
    waveInPump();
    processQtEvents(QEventLoop::AllEvents);
    drainCommits(nullptr, nullptr);
  }
  return kUiOk;
}

int ProcessDrawEvents() {
  logCall("ProcessDrawEvents");
  waveInPump();
  processQtEvents(QEventLoop::ExcludeUserInputEvents);
  return kUiOk;
}

int GetUserEvent(int waitMode, int* panel, int* control) {
  logCall("GetUserEvent");
  for (;;) {
    waveInPump();
    processQtEvents(QEventLoop::AllEvents);
    if (drainCommits(panel, control) > 0) return kEventCommit;
    if (waitMode == 0) return 0;
    idleWait();
  }
}

// ------------------------------------------------------------------ utility

int Delay(double seconds) {
  logCall("Delay " + QString::number(seconds).toStdString());
  if (seconds > 0.0 && std::isfinite(seconds)) {
    if (simulatedClock()) {
      clockSleep(seconds);
    } else {
      // Slices keep the window painted and a live FIFO drained during long waits.
      const double end = clockNow() + seconds;
      for (double left = seconds; left > 0.0; left = end - clockNow()) {
        processQtEvents(QEventLoop::ExcludeUserInputEvents);
        waveInPump();
        clockSleep(std::min(left, 0.010));
      }
    }
  }
  waveInPump();
  return 0;
}

int LaunchExecutable(const char* commandLine) {
  logCall(std::string("LaunchExecutable ") + (commandLine ? commandLine : ""));
  if (!commandLine) return -1;
  QStringList args = QString::fromLocal8Bit(commandLine).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (args.isEmpty()) return -1;
  QString program = args.takeFirst();
  if (program == QLatin1String("notepad") && QStandardPaths::findExecutable(program).isEmpty()) {
    program = QStringLiteral("xdg-open");
    for (QString& a : args) {
      const QString full = resolveDataFile(a);
      if (!full.isEmpty()) a = full;
    }
  }
  // No shell: the program and its words are passed as they are.
  return QProcess::startDetached(program, args) ? 0 : -1;
}

int RoundRealToNearestInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(std::lround(value));
}

void NoteLoopPass() {
  ++gLoopPasses;
  const int after = runtimeOptions().quitAfter;
  if (after >= 0 && gLoopPasses >= after && !gQuitPressed) {
    const size_t before = pendingCommits();
    pressQuitControl();
    gQuitPressed = pendingCommits() > before;
  }
}

// ------------------------------------------------------------- run-time start

namespace {

const char kUsage[] =
    "Usage: piano-tuning [OPTION]...\n"
    "Piano tuning aid: names the partials of a struck key with their cents and\n"
    "shows the beat rates against a held reference note.\n"
    "\n"
    "  --input SOURCE       sound source: a sound file, or tone:KEY|FREQ[,...]\n"
    "                       (default: the live capture device)\n"
    "  --device NAME        live capture device to use (see --list-devices)\n"
    "  --list-devices       print the capture devices and exit\n"
    "  --mode pitch|beat    position of the mode switch at start\n"
    "  --log FILE           append a session log (JSON lines) to FILE\n"
    "  --fast               simulated clock: waits pass at once (with --input)\n"
    "  --snapshot FILE.png  save a picture of the panel when it closes\n"
    "  --quit-after N       press Quit after N passes of the main loop\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n";

int usageError(std::string* message, const std::string& why) {
  if (message) *message = "piano-tuning: " + why + "\n" + kUsage;
  return 2;
}

}  // namespace

int ParseRuntimeArgs(int argc, char** argv, std::string* message, bool* listDevices) {
  RuntimeOptions opts;
  std::vector<std::string> qt;
  bool list = false;
  if (message) message->clear();
  static const std::set<std::string> withValue = {"--snapshot", "--quit-after", "--input",
                                                  "--device", "--mode", "--log"};
  // Qt's own options are handed on to the application object.
  static const std::set<std::string> qtWithValue = {"-platform", "-style", "-display", "-geometry", "-qwindowgeometry"};
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (qtWithValue.count(arg)) {
      if (i + 1 >= argc || !argv[i + 1]) return usageError(message, "option '" + arg + "' needs a value");
      qt.push_back(arg);
      qt.push_back(argv[++i]);
      continue;
    }
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (withValue.count(arg)) {
      if (!hasValue) {
        if (i + 1 >= argc || !argv[i + 1]) return usageError(message, "option '" + arg + "' needs a value");
        value = argv[++i];
      }
      if (value.empty()) return usageError(message, "option '" + arg + "' needs a value");
    } else if (hasValue) {
      return usageError(message, "option '" + arg + "' takes no value");
    }
    if (arg == "--help") {
      if (message) *message = kUsage;
      return 1;
    } else if (arg == "--version") {
      if (message) *message = std::string("piano-tuning ") + TUNING_VERSION + "\n";
      return 1;
    } else if (arg == "--list-devices") {
      list = true;
    } else if (arg == "--fast") {
      opts.fast = true;
    } else if (arg == "--snapshot") {
      if (value.size() < 5 || QString::fromStdString(value).right(4).compare(".png", Qt::CaseInsensitive) != 0) {
        return usageError(message, "--snapshot needs a file name ending in .png, not '" + value + "'");
      }
      opts.snapshot = value;
    } else if (arg == "--quit-after") {
      int n = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 0) {
        return usageError(message, "--quit-after needs a whole number of passes >= 0, not '" + value + "'");
      }
      opts.quitAfter = n;
    } else if (arg == "--input") {
      opts.input = value;
    } else if (arg == "--device") {
      opts.device = value;
    } else if (arg == "--mode") {
      if (value != "pitch" && value != "beat") {
        return usageError(message, "--mode is 'pitch' or 'beat', not '" + value + "'");
      }
      opts.mode = value;
    } else if (arg == "--log") {
      std::FILE* f = std::fopen(value.c_str(), "a");
      if (!f) return usageError(message, "cannot open the log file '" + value + "' for appending");
      std::fclose(f);
      opts.logFile = value;
    } else {
      return usageError(message, "unknown option '" + arg + "'");
    }
  }
  if (listDevices) *listDevices = list;
  if (list) return 1;
  runtimeOptions() = opts;
  qtArgs() = qt;
  if (opts.fast) setSimulatedClock(true);
  return 0;
}

int InitCVIRTE(void* /*hInstance*/, char** argv, void* /*reserved*/) {
  static bool started = false;
  if (started) return 1;
  int argc = 0;
  while (argv && argv[argc]) ++argc;
  std::string message;
  bool list = false;
  switch (ParseRuntimeArgs(argc, argv, &message, &list)) {
    case 1:
      if (list) waveInListDevices(stdout);
      std::fputs(message.c_str(), stdout);
      std::fflush(stdout);
      std::exit(0);
    case 2:
      std::fputs(message.c_str(), stderr);
      std::exit(2);
    default:
      break;
  }
  std::string error;
  if (!waveInConfigure(runtimeOptions(), &error)) {
    std::fprintf(stderr, "piano-tuning: %s\n", error.c_str());
    std::exit(2);
  }
  ensureApplication();
  started = true;
  return 1;
}

// -------------------------------------------------------------- test access

void uiCallLogEnable(bool on) { gLogOn = on; }
std::vector<std::string> uiCallLog() { return {callLog().begin(), callLog().end()}; }
void uiCallLogClear() { callLog().clear(); }
void uiSetEventHook(std::function<void()> hook) { eventHook() = std::move(hook); }
int uiPendingCommits() { return static_cast<int>(pendingCommits()); }
int uiQuitUserInterfaceCalls() { return gQuitCalls; }
long long uiLoopPasses() { return gLoopPasses; }
bool uiPanelMinimumSize(int panel, int* width, int* height) {
  Panel* p = findPanel(panel);
  if (!p) return false;
  p->root->ensurePolished();
  const QSize s = p->root->minimumSizeHint();
  *width = s.width();
  *height = s.height();
  return true;
}
void uiResetLoopPasses() {
  gLoopPasses = 0;
  gQuitPressed = false;
}
