// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Event processing: the only calls inside which control callbacks run, the
// quit count and the main loop's pass counter.
#include "platform/ui/panel_registry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QWidget>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/runtime.h"
#include "platform/uitest.h"
#include "platform/utility.h"
#include "platform/wavein.h"

namespace ui {
bool processQtEvents(QEventLoop::ProcessEventsFlags flags) {
  if (!QCoreApplication::instance()) return false;
  QCoreApplication::processEvents(flags);
  return true;
}
namespace {
// Closing the window from its title bar or the window manager is the user's
// Quit: the window stays until the main loop discards it on its way out, so
// the loop leaves by the same path (running or idle) as after the Quit button.
class CloseIsQuit : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    if (!pressQuitControl()) return false;  // no Quit on this panel: close as usual
    event->ignore();
    return true;
  }
};
}  // namespace

void treatCloseAsQuit(QWidget* root) {
  if (root) root->installEventFilter(new CloseIsQuit(root));
}
}  // namespace ui

using namespace ui;

namespace {
int gQuitCalls = 0;
long long gLoopPasses = 0;
bool gQuitPressed = false;
bool gInHook = false;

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

// Memory the program has freed goes back to the system once a minute of the
// program's clock. Qt remakes its images (the window's backing store, each
// graph's paint buffers: up to 4 MiB) at every change of layout, and glibc's
// heap, once such buffers have passed through it, keeps their pages after
// they are freed: the resident size crept up in steps for hours while the
// memory in use stayed flat. A trim takes about a millisecond.
void releaseFreedMemory() {
#if defined(__GLIBC__)
  constexpr double kTrimSeconds = 60.0;
  static double last = clockNow();
  const double now = clockNow();
  if (now >= last && now - last < kTrimSeconds) return;
  last = now;
  malloc_trim(0);
#endif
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
  processQtEvents(QEventLoop::AllEvents);
  if (drainCommits(nullptr, nullptr) == 0) idleWait();
  releaseFreedMemory();
  // Last, so the pass that follows reads the sound up to now. The events
  // that came during the wait are the next call's: the loop makes it at
  // once, and each event processing costs a beat-mode pass as much as
  // its reading of the ring.
  waveInPump();
  return kUiOk;
}

// Input is taken in here as in Delay: it only queues commits, and input
// excluded once may be stranded until the next window-system event.
int ProcessDrawEvents() {
  logCall("ProcessDrawEvents");
  waveInPump();
  processQtEvents(QEventLoop::AllEvents);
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
void NoteLoopPass() {
  ++gLoopPasses;
  const int after = runtimeOptions().quitAfter;
  if (after >= 0 && gLoopPasses >= after && !gQuitPressed) {
    const size_t before = pendingCommits();
    pressQuitControl();
    gQuitPressed = pendingCommits() > before;
  }
}

void uiResetLoopPasses() {
  gLoopPasses = 0;
  gQuitPressed = false;
}
int uiQuitUserInterfaceCalls() { return gQuitCalls; }
long long uiLoopPasses() { return gLoopPasses; }
