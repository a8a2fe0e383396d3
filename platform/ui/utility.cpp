// The utility operations: the one clock's Delay, launching a program and
// rounding.
#include "platform/ui/panel_registry.h"

#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <limits>

#include "platform/runtime.h"
#include "platform/utility.h"
#include "platform/wavein.h"

using namespace ui;

int Delay(double seconds) {
  logCall("Delay " + QString::number(seconds).toStdString());
  if (seconds > 0.0 && std::isfinite(seconds)) {
    if (simulatedClock()) {
      clockSleep(seconds);
    } else {
      // Slices keep the window painted and a live FIFO drained during long
      // waits. User input is taken in too: a click only queues its commit
      // (no callback runs here), and input held back would be looked at
      // again only when the next window-system event wakes the dispatcher,
      // which with Qt's GLib dispatcher may be many seconds later.
      const double end = clockNow() + seconds;
      for (double left = seconds; left > 0.0; left = end - clockNow()) {
        processQtEvents(QEventLoop::AllEvents);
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
