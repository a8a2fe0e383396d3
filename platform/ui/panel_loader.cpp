// Panel loading, display and discarding: the panel file's Designer XML is
// built into widgets by our own loader, each control is registered under its
// controlId with its bound callback, and the panel is sized for the screen.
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
#include "platform/ui/input_chooser.h"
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
int gNextPanel = 1;
std::string gLoadError;
}  // namespace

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
    else if (className == QLatin1String("InputChooser")) w = new InputChooser(parent);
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
  root->raise();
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
