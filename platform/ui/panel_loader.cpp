// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Panel loading, display and discarding: the panel file's Designer XML is
// built into widgets by our own loader, each control is registered under its
// controlId with its bound callback, and the panel is sized for the screen.
#include "platform/ui/panel_registry.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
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
#include <QXmlStreamReader>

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

namespace ui {
namespace {
int gNextPanel = 1;
std::string gLoadError;

std::map<QString, ControlFactory>& controlClasses() {
  static std::map<QString, ControlFactory> classes;
  return classes;
}
}  // namespace

bool registerControlClass(const QString& className, ControlFactory make) {
  controlClasses()[className] = make;
  return true;
}

ControlFactory controlClass(const QString& className) {
  const auto it = controlClasses().find(className);
  return it == controlClasses().end() ? nullptr : it->second;
}

namespace {

// Builds only the classes a panel is made of: our own controls and the plain
// Qt widgets and layouts. Anything else is refused rather than handed to
// QUiLoader, which would look for it among Designer plugins; a plugin (Qt
// Quick's among them) runs its own code, and with it whatever the file asks
// of it, as the panel loads. With no plugin paths no plugin is ever looked at.
//
// QUiLoader loads every plugin of its plugin paths as it is constructed, so
// those paths (derived from Qt's library paths) are hidden while it is, and
// cleared for good afterwards.
struct LibraryPathsHidden {
  LibraryPathsHidden() : saved(QCoreApplication::libraryPaths()) { QCoreApplication::setLibraryPaths({}); }
  QStringList saved;
};

class PanelLoader : private LibraryPathsHidden, public QUiLoader {
 public:
  PanelLoader() {
    clearPluginPaths();
    QCoreApplication::setLibraryPaths(saved);
  }

  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    QWidget* w = nullptr;
    if (className == QLatin1String("TuningGraph")) w = new TuningGraph(parent);
    else if (className == QLatin1String("TuningStripChart")) w = new TuningStripChart(parent);
    else if (className == QLatin1String("LampToggle")) w = new LampToggle(parent);
    else if (className == QLatin1String("TuningSwitch")) w = new TuningSwitch(parent);
    else if (className == QLatin1String("TuningMeter")) w = new TuningMeter(parent);
    else if (const ControlFactory make = controlClass(className)) w = make(parent);
    else if (plainWidgets().contains(className)) return QUiLoader::createWidget(className, parent, name);
    else return refuse(className);
    w->setObjectName(name);
    return w;
  }

  QLayout* createLayout(const QString& className, QObject* parent, const QString& name) override {
    static const QStringList layouts = {QStringLiteral("QVBoxLayout"), QStringLiteral("QHBoxLayout"),
                                        QStringLiteral("QGridLayout"), QStringLiteral("QFormLayout")};
    if (!layouts.contains(className)) {
      refuse(className);
      return nullptr;
    }
    return QUiLoader::createLayout(className, parent, name);
  }

  // The first class refused, or empty.
  const QString& refused() const { return refused_; }

 private:
  static const QStringList& plainWidgets() {
    static const QStringList names = {
        QStringLiteral("QWidget"),   QStringLiteral("QFrame"),      QStringLiteral("QLabel"),
        QStringLiteral("QPushButton"), QStringLiteral("QToolButton"), QStringLiteral("QCheckBox"),
        QStringLiteral("QRadioButton"), QStringLiteral("QSpinBox"), QStringLiteral("QDoubleSpinBox"),
        QStringLiteral("QLineEdit"), QStringLiteral("QComboBox"),   QStringLiteral("QGroupBox")};
    return names;
  }

  QWidget* refuse(const QString& className) {
    if (refused_.isEmpty()) refused_ = className.isEmpty() ? QStringLiteral("(no name)") : className;
    return nullptr;
  }

  QString refused_;
};

// Qt's own warnings while the builder runs are held back: a refused or
// broken file is reported in one line of ours, and only a panel that loads
// lets them through.
struct HeldMessages {
  HeldMessages() { previous = qInstallMessageHandler(&HeldMessages::hold); }
  ~HeldMessages() {
    qInstallMessageHandler(previous);
    if (released) {
      for (const auto& [type, text] : held()) qt_message_output(type, QMessageLogContext(), text);
    }
    held().clear();
  }
  void release() { released = true; }
  static void hold(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (held().size() < 100) held().append({type, text});
  }
  static QList<QPair<QtMsgType, QString>>& held() {
    static QList<QPair<QtMsgType, QString>> messages;
    return messages;
  }
  QtMessageHandler previous = nullptr;
  bool released = false;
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
  if (dynamic_cast<QComboBox*>(w)) return Kind::Ring;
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
    if (w->property("xName").isValid()) s->setAxisName(0, w->property("xName").toString());
    s->setAxisName(1, w->property("yName").toString());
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
  } else if (auto* ring = dynamic_cast<QComboBox*>(w)) {
    QObject::connect(ring, &QComboBox::currentIndexChanged, ring, commit);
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

// Limits that a panel file is held to before Qt sees it. The real panel is
// about 60 KB, 1,100 elements and 16 levels deep; these leave it ample room
// while keeping the builder's recursion, its work (which grows with depth
// times size) and the window's backing store small. Sizes beyond the largest
// screen serve no panel; the widget-size maximum Designer writes for
// maximumSize is the one exception, as it means "no limit".
constexpr qint64 kMaxPanelBytes = 4 << 20;
constexpr int kMaxPanelDepth = 64;
constexpr int kMaxPanelElements = 20000;
constexpr long long kMaxPanelExtent = 16384;
constexpr long long kNoSizeLimit = 16777215;

// Reads the file once as plain XML and says why it is refused, or returns an
// empty text. XML that does not parse is left to the builder, which names
// the fault.
QString prescanPanel(const QByteArray& bytes) {
  if (bytes.size() > kMaxPanelBytes) {
    return QStringLiteral("the panel file is %1 bytes, more than the %2 a panel may take")
        .arg(bytes.size())
        .arg(kMaxPanelBytes);
  }
  QXmlStreamReader xml(bytes);
  int depth = 0;
  int elements = 0;
  QStringList properties;  // names of the open <property> elements, innermost last
  QStringList open;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType t = xml.readNext();
    if (t == QXmlStreamReader::StartElement) {
      if (++depth > kMaxPanelDepth) {
        return QStringLiteral("the panel file nests elements more than %1 deep").arg(kMaxPanelDepth);
      }
      if (++elements > kMaxPanelElements) {
        return QStringLiteral("the panel file holds more than %1 elements").arg(kMaxPanelElements);
      }
      const QString tag = xml.name().toString();
      open << tag;
      if (tag == QLatin1String("property")) properties << xml.attributes().value(QLatin1String("name")).toString();
      const bool extent = tag == QLatin1String("width") || tag == QLatin1String("height") ||
                          tag == QLatin1String("x") || tag == QLatin1String("y");
      const QString holder = open.size() >= 2 ? open.at(open.size() - 2) : QString();
      if (extent && (holder == QLatin1String("rect") || holder == QLatin1String("size"))) {
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        --depth;
        open.removeLast();
        bool ok = false;
        const double v = text.toDouble(&ok);
        const QString property = properties.isEmpty() ? QString() : properties.last();
        const bool unlimited = property == QLatin1String("maximumSize") && v == double(kNoSizeLimit);
        if (ok && !unlimited && std::fabs(v) > double(kMaxPanelExtent)) {
          return QStringLiteral("the panel file gives '%1' a %2 of %3, beyond any screen (at most %4)")
              .arg(shown(property), tag, shown(text))
              .arg(kMaxPanelExtent);
        }
      }
    } else if (t == QXmlStreamReader::EndElement) {
      --depth;
      if (!open.isEmpty()) {
        if (open.last() == QLatin1String("property") && !properties.isEmpty()) properties.removeLast();
        open.removeLast();
      }
    }
  }
  return {};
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
                       QStringLiteral("panel file not found (looked in %1, %2 and %3)")
                           .arg(QCoreApplication::applicationDirPath(), installedDataDir(),
                                QStringLiteral(TUNING_DATA_DIR)));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return loadFailure(kUiErrPanelFile, path, QStringLiteral("cannot read the panel file: ") + file.errorString());
  }
  const QByteArray bytes = file.read(kMaxPanelBytes + 1);
  if (const QString why = prescanPanel(bytes); !why.isEmpty()) return loadFailure(kUiErrPanelFile, path, why);
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  PanelLoader loader;
  QWidget* root = nullptr;
  {
    HeldMessages held;
    root = loader.load(&buffer, nullptr);
    if (root && loader.refused().isEmpty()) held.release();
  }
  if (!loader.refused().isEmpty()) {
    delete root;
    return loadFailure(kUiErrPanelFile, path,
                       QStringLiteral("the panel file asks for class '%1', which is not a panel control")
                           .arg(shown(loader.refused())));
  }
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
    c.prompt = w->property("prompt").toBool();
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
  treatCloseAsQuit(root);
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
  for (auto& [id, c] : panel.controls) {
    connectCommits(handle, c);
    takeShownValue(c);
  }
  panels()[handle] = std::move(panel);

  // --mode flips the mode switch as a user would, before the first pass reads it.
  const std::string& mode = runtimeOptions().mode;
  if (!mode.empty()) {
    for (auto& [id, c] : panels()[handle].controls) {
      if (c.kind != Kind::Switch) continue;
      auto* sw = static_cast<QAbstractButton*>(c.widget.data());
      if (sw->isChecked() != (mode == "beat")) uiUserClick(handle, id);
      takeShownValue(c);  // where the switch stands at start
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
  if (screen && !offscreenPlatform()) {
    want = want.boundedTo(screen->availableSize() - expectedFrame(root));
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
  if (!offscreenPlatform()) root->raise();  // nothing to stack it above there
  keepFrameOnScreen(root);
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
  dropCommits(panel);
  delete p->root.data();
  panels().erase(panel);
  return result;
}

bool uiPanelMinimumSize(int panel, int* width, int* height) {
  Panel* p = findPanel(panel);
  if (!p) return false;
  p->root->ensurePolished();
  const QSize s = p->root->minimumSizeHint();
  *width = s.width();
  *height = s.height();
  return true;
}
