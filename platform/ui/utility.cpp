// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The utility operations: the one clock's Delay, launching a program and
// rounding.
#include "platform/ui/panel_registry.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

#include "platform/runtime.h"
#include "platform/utility.h"
#include "platform/uitest.h"
#include "platform/wavein.h"

#ifndef TUNING_DATA_DIR
#define TUNING_DATA_DIR "/usr/share/piano-tuning"
#endif

using namespace ui;

namespace {
bool gDelaysCut = false;
}  // namespace

void CutDelays() { gDelaysCut = true; }
void ResumeDelays() { gDelaysCut = false; }
bool DelaysCut() { return gDelaysCut; }

int Delay(double seconds) {
  logCall("Delay " + QString::number(seconds).toStdString());
  if (seconds > 0.0 && std::isfinite(seconds) && !gDelaysCut) {
    if (simulatedClock()) {
      clockSleep(seconds);
    } else {
      // Slices keep the window painted and a live FIFO drained during long
      // waits. User input is taken in too: a click only queues its commit
      // (only a prompt control's callback runs here), and input held back
      // would be looked at again only when the next window-system event
      // wakes the dispatcher, which with Qt's GLib dispatcher may be many
      // seconds later.
      const double end = clockNow() + seconds;
      for (double left = seconds; left > 0.0 && !gDelaysCut; left = end - clockNow()) {
        processQtEvents(QEventLoop::AllEvents);
        drainPromptCommits();
        waveInPump();
        if (!gDelaysCut) clockSleep(std::min(left, 0.010));
      }
    }
  }
  waveInPump();
  return 0;
}

namespace {

// Programs are looked for in the system's own folders only: a PATH that
// holds "." (or any folder someone else can write) must not decide what
// runs when the user asks for help.
const QStringList& systemFolders() {
  static const QStringList folders = {QStringLiteral("/usr/bin"), QStringLiteral("/bin")};
  return folders;
}

QString& openerOverride() {
  static QString path;
  return path;
}

QString desktopOpener() {
  if (!openerOverride().isEmpty()) return openerOverride();
  return QStandardPaths::findExecutable(QStringLiteral("xdg-open"), systemFolders());
}

QPointer<QDialog>& helpWindow() {
  static QPointer<QDialog> window;
  return window;
}

// The help text in a read-only window of the program's own, for a desktop
// whose opener is missing or cannot show it.
void showHelpWindow(const QString& file) {
  QString text;
  QFile in(file);
  if (!file.isEmpty() && in.open(QIODevice::ReadOnly | QIODevice::Text)) {
    text = QString::fromUtf8(in.readAll());
  } else {
    text = QStringLiteral("The help file pianotuning.hlp was not found (looked in %1 and %2).")
               .arg(QCoreApplication::applicationDirPath(), QStringLiteral(TUNING_DATA_DIR));
  }
  QDialog* window = helpWindow();
  QPlainTextEdit* view = nullptr;
  if (!window) {
    window = new QDialog(nullptr);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Piano tuning help"));
    auto* layout = new QVBoxLayout(window);
    view = new QPlainTextEdit(window);
    view->setObjectName(QStringLiteral("helpText"));
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
    layout->addWidget(buttons);
    window->resize(640, 560);
    helpWindow() = window;
  } else {
    view = window->findChild<QPlainTextEdit*>(QStringLiteral("helpText"));
  }
  view->setPlainText(text);
  window->show();
  if (!offscreenPlatform()) window->raise();  // nothing to stack it above there
}

// Opens the help file with the desktop's opener, by its absolute path. The
// opener's own messages are not ours to print; when it is missing, cannot
// start or exits with a failure, the program shows the text itself.
int openHelp(const QString& name) {
  const QString file = resolveDataFile(name);
  const QString opener = desktopOpener();
  if (file.isEmpty() || opener.isEmpty()) {
    showHelpWindow(file);
    return file.isEmpty() ? -1 : 0;
  }
  auto* process = new QProcess(QCoreApplication::instance());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process, [process, file](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) showHelpWindow(file);
    process->deleteLater();
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, file](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;  // a crash or exit is handled by finished
    showHelpWindow(file);
    process->deleteLater();
  });
  process->start(opener, {file});
  return 0;
}

}  // namespace

int LaunchExecutable(const char* commandLine) {
  logCall(std::string("LaunchExecutable ") + (commandLine ? commandLine : ""));
  if (!commandLine) return -1;
  QStringList args = QString::fromLocal8Bit(commandLine).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (args.isEmpty()) return -1;
  QString program = args.takeFirst();
  // "notepad FILE" is the help page's command line: the text viewer of this
  // desktop shows the data folder's file.
  if (program == QLatin1String("notepad") && args.size() == 1) return openHelp(args.first());
  if (!QFileInfo(program).isAbsolute()) {
    program = QStandardPaths::findExecutable(program, systemFolders());
    if (program.isEmpty()) return -1;
  }
  // No shell: the program and its words are passed as they are.
  return QProcess::startDetached(program, args) ? 0 : -1;
}

void uiSetDesktopOpener(const std::string& path) { openerOverride() = QString::fromStdString(path); }

std::string uiHelpWindowText() {
  QDialog* window = helpWindow();
  if (!window || !window->isVisible()) return {};
  auto* view = window->findChild<QPlainTextEdit*>(QStringLiteral("helpText"));
  return view ? view->toPlainText().toStdString() : std::string();
}

void uiCloseHelpWindow() {
  if (QDialog* window = helpWindow()) delete window;
}

int RoundRealToNearestInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(std::lround(value));
}
