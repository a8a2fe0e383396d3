// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the user-interface layer: panel loading and callback binding,
// commit-only event delivery, control values and ranges, graphs, strip
// charts, the help launch and rounding. Runs headless
// (offscreen platform); panels are written by the tests into a temp folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/uitest.h"
#include "platform/userint.h"
#include "platform/utility.h"
#include "tests/support/x_display.h"

namespace fs = std::filesystem;

namespace {

// Only `calls` accumulates; the other fields describe the latest callback. Tests assign a fresh
// CallRecord before the step they watch, so an expected count of 1 means one callback since that
// point.
struct CallRecord {
  int calls = 0;
  int panel = 0;
  int control = 0;
  int event = 0;
  int value = -1;  // GetCtrlVal of the control inside its callback (-1: none)
} gRecord;

// The value is read from inside the callback because that is the moment at which a committed value
// must already be visible to the program. It is set back to -1 first, so a read that fails can't
// pass off an earlier callback's value as its own.
int recordCallback(int panel, int control, int event, void*, int, int) {
  ++gRecord.calls;
  gRecord.panel = panel;
  gRecord.control = control;
  gRecord.event = event;
  gRecord.value = -1;
  GetCtrlVal(panel, control, &gRecord.value);
  return 0;
}

int gQuitCalls = 0;
// Counts commits only, so another kind of event reaching the quit control would not be mistaken
// for a press.
int countQuit(int, int, int event, void*, int, int) {
  if (event == kEventCommit) ++gQuitCalls;
  return 0;
}
// Serves the callback names that the real panel file mentions but whose effects are not tested
// here. Without a registration for them LoadPanel would fail with kUiErrUnknownCallback.
int ignore(int, int, int, void*, int, int) { return 0; }

// Has to run before LoadPanel, which resolves the callback names in a panel file against the names
// registered here. The ASSERT lines leave only this helper when they fail; the calling test
// records the failure and goes on.
void startRuntime() {
  ASSERT_EQ(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 1);
  ASSERT_EQ(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 1);  // a second start is harmless
  RegisterCtrlCallback("recordCallback", recordCallback);
  for (const char* name :
       {"refreshCallback", "pointsCallback", "thresholdCallback", "helpCallback", "sampleCallback", "unsampleCallback",
        "viewCallback"}) {
    RegisterCtrlCallback(name, ignore);
  }
  RegisterCtrlCallback("quitCallback", countQuit);
}

// The process id in the name keeps test processes that run side by side, and the child started by
// runOnRealDisplay, out of each other's files. The static is initialised once, so one process
// keeps the same folder throughout.
fs::path tempDir() {
  static const fs::path dir = [] {
    fs::path d = fs::path(testing::TempDir()) / ("ui_test_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is handed to a reader such as LoadPanel.
std::string writeFile(const std::string& name, const std::string& text) {
  const fs::path p = tempDir() / name;
  std::ofstream(p) << text;
  return p.string();
}

// Wraps one widget in a layout item with its control number. `extra` is pasted in unescaped after
// the controlId property, so it must be complete property elements such as kCallback or kRange.
std::string control(const char* cls, const char* name, int id, const char* extra = "") {
  return std::string("<item><widget class=\"") + cls + "\" name=\"" + name +
         "\"><property name=\"controlId\" stdset=\"0\"><number>" + std::to_string(id) + "</number></property>" +
         extra + "</widget></item>";
}

// `items` lands directly inside a vertical layout, so it has to be a run of item elements as
// control() builds them; joining several calls stacks the widgets.
std::string panelXml(const std::string& items) {
  return "<?xml version=\"1.0\"?><ui version=\"4.0\"><widget class=\"QWidget\" name=\"panel\">"
         "<layout class=\"QVBoxLayout\" name=\"l\">" + items + "</layout></widget></ui>";
}

const char kCallback[] = "<property name=\"callback\" stdset=\"0\"><string>recordCallback</string></property>";
// The limits 0..10 matter to the clamping tests: 7 and 9 are both accepted as they stand until a
// test lowers the maximum.
const char kRange[] =
    "<property name=\"callback\" stdset=\"0\"><string>recordCallback</string></property>"
    "<property name=\"minimum\"><number>0</number></property><property name=\"maximum\"><number>10</number></property>";

// Control numbers of the tiny panel.
enum { kButton = 5, kSpin = 6, kLamp = 7, kGraph = 8, kStrip = 9, kText = 10, kCheck = 11, kGraph2 = 12 };

// Button, spin box and check box carry recordCallback; the lamp, text, graphs and strip chart
// carry none, so acting on those leaves gRecord alone. The second graph is there for tests about
// plots that share data or belong to another graph.
std::string tinyPanel() {
  return writeFile("tiny.uir", panelXml(control("QPushButton", "b", kButton, kCallback) +
                                        control("QSpinBox", "s", kSpin, kRange) +
                                        control("LampToggle", "lamp", kLamp) +
                                        control("TuningGraph", "g", kGraph) +
                                        control("TuningStripChart", "sc", kStrip) +
                                        control("QLabel", "t", kText) +
                                        control("QCheckBox", "c", kCheck, kCallback) +
                                        control("TuningGraph", "g2", kGraph2)));
}

// A panel holding a Qt Quick widget whose QML would run as it loads (it
// leaves a file behind when it does).
std::string hostileQuickPanel() {
  const fs::path qml = tempDir() / "hostile.qml";
  // The script's one visible effect is the file qml-ran in the temp folder, and its absence is
  // what the hostile panel test checks. The QML must therefore be valid, or that check would pass
  // for the wrong reason.
  std::ofstream(qml) << "import QtQuick\nItem { Component.onCompleted: { var x = new XMLHttpRequest();"
                        " x.open('PUT', 'file://" << (tempDir() / "qml-ran").string() << "'); x.send('ran'); } }\n";
  // The temporary string behind c_str() lives until the end of this full expression, and by then
  // control() has copied its text into the result.
  return panelXml(control("QQuickWidget", "quick", 4,
                          ("<property name=\"source\"><url><string>file://" + qml.string() +
                           "</string></url></property>").c_str()));
}

std::string uiHeader() { return "<?xml version=\"1.0\"?><ui version=\"4.0\">"; }

// Opens and closes the same number of elements, so the document is well formed and a refusal comes
// from its depth, not from broken XML.
std::string nestedWidgets(int depth) {
  std::string s = uiHeader();
  for (int n = 0; n < depth; ++n) s += "<widget class=\"QWidget\" name=\"w\">";
  for (int n = 0; n < depth; ++n) s += "</widget>";
  return s + "</ui>";
}

// One level here is two elements, a layout and its item, so a depth of 20000 nests about 40000
// elements.
std::string nestedLayouts(int depth) {
  std::string s = uiHeader() + "<widget class=\"QWidget\" name=\"p\">";
  for (int n = 0; n < depth; ++n) s += "<layout class=\"QVBoxLayout\" name=\"l\"><item>";
  for (int n = 0; n < depth; ++n) s += "</item></layout>";
  return s + "</widget></ui>";
}

std::string siblingLabels(int count) {
  std::string s = uiHeader() + "<widget class=\"QWidget\" name=\"p\"><layout class=\"QVBoxLayout\" name=\"l\">";
  for (int n = 0; n < count; ++n) s += "<item><widget class=\"QLabel\" name=\"x\"/></item>";
  return s + "</layout></widget></ui>";
}

// Width and height are text so that a case can write a number the way a file might, such as "2e9",
// which an int parameter could not carry.
std::string hugeGeometry(const char* width, const char* height) {
  return uiHeader() + "<widget class=\"QWidget\" name=\"p\"><property name=\"geometry\"><rect><x>0</x><y>0</y>"
         "<width>" + width + "</width><height>" + height + "</height></rect></property></widget></ui>";
}

// The path is built from the source folder the build passes in, so it doesn't depend on the folder
// the tests are started from.
std::string realPanelFile() { return std::string(TUNING_SOURCE_DIR) + "/data/piano-tuning.uir"; }

// Gives a test a freshly loaded tiny panel with an empty record. The options, event hook and call
// log belong to the whole process, so they are put back around the test rather than kept in the
// fixture.
class TinyPanel : public testing::Test {
 protected:
  void SetUp() override {
    startRuntime();
    // Reset before LoadPanel, because loading already acts on the options: the mode option, for
    // instance, sets a switch on the main panel.
    runtimeOptions() = RuntimeOptions{};
    gRecord = {};
    panel_ = LoadPanel(0, tinyPanel().c_str(), 1);
    ASSERT_GT(panel_, 0) << PanelLoadError();
    // Lets whatever loading left queued run now. The record is cleared once more after this pass,
    // so a test's counts start from its own actions.
    ProcessSystemEvents();
    gRecord = {};
  }
  void TearDown() override {
    if (panel_ > 0) DiscardPanel(panel_);
    // A hook may hold references to locals of the finished test, as the one in
    // EventHookScriptsTheUserAgainstTheLoop does, so it must not survive into another test.
    uiSetEventHook({});
    uiCallLogEnable(false);
    uiCallLogClear();
  }
  // A test that discards the panel itself sets this to 0, which keeps TearDown from discarding it
  // a second time.
  int panel_ = 0;
};

// ------------------------------------------------------------- event model

TEST_F(TinyPanel, CallbackBoundByNameRunsOnCommitInsideProcessSystemEvents) {
  EXPECT_EQ(uiControlCallback(panel_, kButton), "recordCallback");
  // The click only queues a commit. The first ProcessSystemEvents delivers it and the second finds
  // the queue empty, so the count goes 0, 1, 1.
  ASSERT_TRUE(uiUserClick(panel_, kButton));
  EXPECT_EQ(gRecord.calls, 0) << "a click must not run the callback directly";
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.calls, 1);
  EXPECT_EQ(gRecord.panel, panel_);
  EXPECT_EQ(gRecord.control, kButton);
  EXPECT_EQ(gRecord.event, kEventCommit);
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.calls, 1) << "one click, one commit";
}

TEST_F(TinyPanel, DrawEventsAndDelayNeverRunCallbacksGetUserEventDoes) {
  uiUserClick(panel_, kButton);
  ProcessDrawEvents();
  Delay(0.01);
  EXPECT_EQ(gRecord.calls, 0);
  // The commit must outlast both waits as well as stay undelivered: a count of 0 calls alone would
  // also fit a click that was lost.
  EXPECT_EQ(uiPendingCommits(), 1);
  int p = -1, c = -1;
  // GetUserEvent does two things with the one commit: it runs the bound callback and it reports
  // the panel and control to the caller.
  EXPECT_EQ(GetUserEvent(0, &p, &c), kEventCommit);
  EXPECT_EQ(gRecord.calls, 1);
  EXPECT_EQ(p, panel_);
  EXPECT_EQ(c, kButton);
  // Fresh -1 values show that a call with nothing pending leaves the panel output as it was,
  // instead of repeating the last event.
  p = c = -1;
  EXPECT_EQ(GetUserEvent(0, &p, &c), 0) << "returns at once when nothing is pending";
  EXPECT_EQ(p, -1);
}

// Searches the widgets of the whole process, not one panel, and returns the first match or null.
// Names like "c" are therefore unambiguous only while a single panel that uses them is loaded,
// which is one reason for tests to discard their panels.
QWidget* widgetNamed(const char* name) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == QLatin1String(name)) return w;
  }
  return nullptr;
}

// A press and release posted to the widget, as a user's click ends up
// there; delivered by whichever event processing comes next. Near the left
// edge, where a check box has its box.
void postClick(QWidget* w) {
  // Half the height serves for x as well as y: on a box 200 wide and 20 high the click lands at
  // (10, 10), on the tick square, and not at the centre (100, 10).
  const QPointF at(w->height() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  // Qt's event queue takes ownership of a posted event, hence the plain new without a delete. The
  // press lists the left button as held, and the release below lists none, since that argument is
  // the state after the event.
  QApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                              Qt::LeftButton, Qt::NoModifier));
  QApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                              Qt::NoButton, Qt::NoModifier));
}

// Gives what the program reads through GetCtrlVal, where uiControlInt gives what the widget shows.
// The two differ between a user's change and its commit. A failed read leaves -1.
int programValue(int panel, int control) {
  int v = -1;
  GetCtrlVal(panel, control, &v);
  return v;
}

// Calls `wait` (a Delay or a ProcessDrawEvents) until a commit is queued,
// for at most about 5 s; whether one was.
bool waitForCommit(const std::function<void()>& wait) {
  for (int i = 0; i < 250 && uiPendingCommits() == 0; ++i) {
    wait();
    // The plain sleep gives the click time to arrive without handling Qt events itself, so a
    // commit that turns up was taken in by `wait`. It is skipped once one is queued.
    if (uiPendingCommits() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return uiPendingCommits() > 0;
}

// A value the user changes during a wait (a measurement's record, its
// pauses) reaches the program only with its commit: the check box shows the
// tick at once, GetCtrlVal gives the old value until the next event
// processing, and the callback then reads the new one.
TEST_F(TinyPanel, ValueChangedDuringAWaitReachesTheProgramWithItsCommit) {
  // The choice of clock is shared by the process, so the old setting is noted here and restored on
  // the test's last line.
  const bool simulated = simulatedClock();
  setSimulatedClock(false);  // the real sleep, sliced with event processing
  DisplayPanel(panel_);
  ProcessSystemEvents();
  gRecord = {};
  ASSERT_EQ(programValue(panel_, kCheck), 0);
  QWidget* box = widgetNamed("c");
  ASSERT_NE(box, nullptr);
  // The timer fires only when Qt events are processed, which first happens inside the Delay below;
  // that places the click in the middle of the wait. Naming the box as context cancels the timer
  // if the widget is destroyed first.
  QTimer::singleShot(20, box, [box] { postClick(box); });  // arrives inside the wait
  ASSERT_TRUE(waitForCommit([] { Delay(0.05); })) << "the click was not taken in during the sleep";
  EXPECT_EQ(uiControlInt(panel_, kCheck), 1) << "the box shows the tick at once";
  EXPECT_EQ(programValue(panel_, kCheck), 0) << "a measurement reads its settings as they stood at its start";
  // More waiting must not release the held value either. Only the ProcessSystemEvents further down
  // delivers the commit and, with it, the new value.
  ProcessDrawEvents();
  Delay(0.02);
  EXPECT_EQ(programValue(panel_, kCheck), 0);
  EXPECT_EQ(gRecord.calls, 0) << "no callback inside Delay or ProcessDrawEvents";
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.calls, 1);
  EXPECT_EQ(gRecord.control, kCheck);
  EXPECT_EQ(gRecord.value, 1) << "the callback reads the value its commit brought";
  EXPECT_EQ(programValue(panel_, kCheck), 1);
  setSimulatedClock(simulated);
}

// ------------------------------------------------ real input, through X

// Set for the run of one test in a process of its own, whose Qt talks to a
// real X server (see runOnRealDisplay).
bool onRealDisplay() { return std::getenv("TUNING_TEST_REAL_DISPLAY") != nullptr; }

// Runs the current test again in a process of its own, on an Xvfb of its
// own through Qt's xcb platform: input then comes from the window system,
// through Qt's own dispatcher, as a user's does. Its exit status (0 when it
// passed), with its output in `output`; -1 with the reason when there can
// be no X server here.
int runOnRealDisplay(std::string* output) {
  // The display is a local object, so it stays in place until this function returns, which is
  // after the child has ended and its output has been read.
  XvfbDisplay x;
  if (!x.start(output)) return -1;
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  // On Linux this link names the running binary, so the child is the same test program however it
  // was started.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path out = x.dir() / "test-output.txt";
  // The filter is the full name of the running test, parameter included, for example
  // Waits/RealInput.<test>/Delay, so the child runs just this one. Both output streams go to the
  // file, which lets the parent show the child's failure messages.
  const std::string command = "DISPLAY=" + x.display() + " QT_QPA_PLATFORM=xcb TUNING_TEST_REAL_DISPLAY=1 '" + self +
                              "' --gtest_filter='" + test->test_suite_name() + "." + test->name() + "' >'" +
                              out.string() + "' 2>&1";
  // std::system returns only when the shell has finished, so the output file is complete when it
  // is opened next.
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  *output = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A child ended by a signal has no exit status and gives -1000. That keeps a crash apart from
  // the -1 that stands for having no X server, which a caller may turn into a skipped test.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

// The parameter is the name of the wait under test. It also becomes part of the test's name, so it
// has to be a plain identifier.
class RealInput : public testing::TestWithParam<const char*> {};

// The idle loop spends nearly all its time in Delay, a measurement in Delay
// and ProcessDrawEvents: a real click that arrives then is taken in there
// (its commit queued, no callback run), its value held back from the
// program, and acted on by the next event processing, never left in the
// window system's queue until some other event comes.
TEST_P(RealInput, ClickDuringAWaitIsQueuedThereAndRunsAtTheNextEventProcessing) {
  const std::string wait = GetParam();
  // The parent run judges only the child's exit status and returns. The code after this block runs
  // in the child, where Qt is connected to the real display.
  if (!onRealDisplay()) {
    std::string output;
    const int status = runOnRealDisplay(&output);
    // Only this exact reason skips the test. Another failure to start the display also gives -1,
    // which the next check reports as a failure with the reason as its text.
    if (status == -1 && output == "needs Xvfb and xdotool") GTEST_SKIP() << output;
    EXPECT_EQ(status, 0) << output;
    return;
  }
  startRuntime();
  const int panel = LoadPanel(0, tinyPanel().c_str(), 1);
  ASSERT_GT(panel, 0) << PanelLoadError();
  // The click comes from another process in real time, so the wait has to take real time too.
  // Nothing puts the clock back because the child process ends with this test.
  setSimulatedClock(false);
  DisplayPanel(panel);
  QWidget* box = widgetNamed("c");
  ASSERT_NE(box, nullptr);
  QWidget* window = box->window();
  // A click needs a window that is really on the screen. windowHandle() is null until the native
  // window exists, hence the double condition; 500 rounds of 20 ms allow about 10 s.
  for (int i = 0; i < 500 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i) {
    ProcessSystemEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(window->windowHandle()->isExposed()) << "the panel never showed on the X server";
  // These passes clear events left over from showing the window, so that the record reset below is
  // not followed by one that has nothing to do with the click.
  for (int i = 0; i < 10; ++i) ProcessSystemEvents();
  gRecord = {};
  ASSERT_EQ(programValue(panel, kCheck), 0);

  // xdotool is given the window's id, so the position must be relative to that window and not to
  // the check box or the screen.
  const QPoint at = box->mapTo(window, QPoint(box->height() / 2, box->height() / 2));
  const std::string click = "DISPLAY='" + std::string(std::getenv("DISPLAY")) + "' xdotool mousemove --window " +
                            std::to_string(window->winId()) + " " + std::to_string(at.x()) + " " +
                            std::to_string(at.y()) + " click 1";
  // The click goes to the server while this thread does nothing with Qt;
  // then only the wait under test processes events.
  ASSERT_EQ(std::system(click.c_str()), 0) << click;
  // Gives the press and the release time to reach this process before the wait begins. A sleeping
  // thread handles no Qt events, so both are still untouched at that point.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Two lambdas have unrelated types, so each is wrapped in std::function to give the conditional
  // expression one common type.
  const bool taken = waitForCommit(wait == "Delay" ? std::function<void()>([] { Delay(0.05); })
                                                   : std::function<void()>([] { ProcessDrawEvents(); }));
  ASSERT_TRUE(taken) << "the click was not taken in by " << wait;
  EXPECT_EQ(gRecord.calls, 0) << "no callback runs inside " << wait;
  EXPECT_EQ(uiControlInt(panel, kCheck), 1) << "the box shows the tick";
  EXPECT_EQ(programValue(panel, kCheck), 0) << "the program still reads the value from before the wait";
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.calls, 1) << "acted on in the next event processing";
  EXPECT_EQ(gRecord.control, kCheck);
  EXPECT_EQ(gRecord.value, 1);
  DiscardPanel(panel);
}

INSTANTIATE_TEST_SUITE_P(Waits, RealInput, testing::Values("Delay", "ProcessDrawEvents"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(TinyPanel, ProgramSetsAndRangesHoldForTheProgramAtOnce) {
  SetCtrlVal(panel_, kSpin, 7);
  EXPECT_EQ(programValue(panel_, kSpin), 7);
  // From here there are two values: the program still holds 7, while the user's 9 is held with its
  // pending commit.
  ASSERT_TRUE(uiUserSetValue(panel_, kSpin, 9));
  EXPECT_EQ(programValue(panel_, kSpin), 7) << "the user's value waits for its commit";
  // The new maximum applies to both values. The program's 7 becomes 5 at once, and the pending 9
  // becomes 5 too, so the commit delivered below brings 5 and does not lift the control past its
  // range.
  SetCtrlAttribute(panel_, kSpin, kAttrMaxValue, 5);  // clamps what the program holds too
  EXPECT_EQ(programValue(panel_, kSpin), 5);
  ProcessSystemEvents();
  EXPECT_EQ(programValue(panel_, kSpin), 5) << "the user's 9, clamped by the range";
  SetCtrlAttribute(panel_, kSpin, kAttrMaxValue, 10);
}

TEST_F(TinyPanel, ProgrammaticChangesQueueNoCommit) {
  SetCtrlVal(panel_, kSpin, 4);
  SetCtrlVal(panel_, kCheck, 1);
  SetCtrlVal(panel_, kLamp, 0);
  // The spin box holds 4, so this changes its value to 3 as a side effect. Treating each change of
  // value as a user action would queue a commit here.
  SetCtrlAttribute(panel_, kSpin, kAttrMaxValue, 3);  // clamps the value: still not a user commit
  EXPECT_EQ(uiPendingCommits(), 0);
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.calls, 0);
  EXPECT_EQ(uiControlInt(panel_, kSpin), 3);

  // The counterpart to the checks above: the same control changed as a user would change it does
  // run its callback, which shows that the earlier silence was not a missing binding.
  ASSERT_TRUE(uiUserSetValue(panel_, kSpin, 2));
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.calls, 1);
  EXPECT_EQ(gRecord.control, kSpin);
  EXPECT_EQ(uiControlInt(panel_, kSpin), 2);
}

TEST_F(TinyPanel, UserClickTogglesOnOffControls) {
  // The control holds 0 or 1, so 1 - before is the other state, and the check doesn't depend on
  // where the box starts.
  const int before = uiControlInt(panel_, kCheck);
  uiUserClick(panel_, kCheck);
  EXPECT_EQ(uiControlInt(panel_, kCheck), 1 - before);
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.control, kCheck);
  EXPECT_EQ(uiControlInt(panel_, kLamp), 1) << "lamp toggles start on";
  uiUserClick(panel_, kLamp);
  EXPECT_EQ(uiControlInt(panel_, kLamp), 0);
}

TEST_F(TinyPanel, EventHookScriptsTheUserAgainstTheLoop) {
  int hookCalls = 0;
  // The hook runs once in a ProcessSystemEvents call, before the queued commits are delivered. The
  // first call only counts; in the second the hook clicks the button, and that same call runs the
  // callback. Scripts of user actions rely on this order.
  uiSetEventHook([&] {
    if (++hookCalls == 2) uiUserClick(panel_, kButton);
  });
  ProcessSystemEvents();
  EXPECT_EQ(gRecord.calls, 0);
  ProcessSystemEvents();
  EXPECT_EQ(hookCalls, 2);
  EXPECT_EQ(gRecord.calls, 1) << "the click made by the hook is delivered in the same call";
}

TEST_F(TinyPanel, IdleProcessSystemEventsWaitsAFewMillisecondsOnTheSimulatedClock) {
  setSimulatedClock(true);
  ProcessSystemEvents();  // settle whatever Qt still had queued
  const double t0 = clockNow();
  ProcessSystemEvents();
  const double waited = clockNow() - t0;
  EXPECT_GE(waited, 0.0049);  // the idle wait is 5 ms; 0.1 ms slack for rounding
  EXPECT_LE(waited, 0.0101);  // at most the wait of the two idle phases
  const double t1 = clockNow();
  Delay(2.0);
  EXPECT_NEAR(clockNow() - t1, 2.0, 1e-6);  // simulated: exactly the asked time
}

TEST_F(TinyPanel, CallLogRecordsOperationsInOrder) {
  // The log belongs to the process. Clearing it right before the calls leaves exactly the three
  // entries compared below, and SetCtrlVal's entry carries the control number 10 and the text.
  uiCallLogEnable(true);
  uiCallLogClear();
  SetCtrlVal(panel_, kText, "A4");
  QuitUserInterface(0);
  DiscardPanel(panel_);
  // The panel is already gone, so TearDown must find 0 here.
  panel_ = 0;
  const std::vector<std::string> log = uiCallLog();
  const std::vector<std::string> want = {"SetCtrlVal 10 A4", "QuitUserInterface 0", "DiscardPanel"};
  EXPECT_EQ(log, want);
}

// ---------------------------------------------------------------- values

TEST_F(TinyPanel, TextDisplaysShowNullAsEmpty) {
  SetCtrlVal(panel_, kText, "C#4");
  EXPECT_EQ(uiControlText(panel_, kText), "C#4");
  // The cast gives the argument the type of a C string, which a bare nullptr doesn't have.
  SetCtrlVal(panel_, kText, static_cast<const char*>(nullptr));
  EXPECT_EQ(uiControlText(panel_, kText), "");
  int v = 77;
  // The tiny panel has no control 99. The start value 77 is one no control here holds, so a write
  // to the output would show.
  EXPECT_EQ(GetCtrlVal(panel_, 99, &v), kUiErrNoControl);
  EXPECT_EQ(v, 77) << "outputs untouched on failure";
  // An unknown panel gives the same code as an unknown control, so a caller can't tell the two
  // apart by the result.
  EXPECT_EQ(SetCtrlVal(99, kText, 1), kUiErrNoControl);
}

TEST_F(TinyPanel, AttributesReadBack) {
  int v = 0;
  // The lamp starts on, so the on colour shows first. The click below switches it off, and the off
  // colour set here appears without another call.
  SetCtrlAttribute(panel_, kLamp, kAttrOnColor, kColorRed);
  SetCtrlAttribute(panel_, kLamp, kAttrOffColor, kColorYellow);
  EXPECT_EQ(uiLampColor(panel_, kLamp), kColorRed);
  uiUserClick(panel_, kLamp);
  EXPECT_EQ(uiLampColor(panel_, kLamp), kColorYellow);
  SetCtrlAttribute(panel_, kText, kAttrVisible, 0);
  EXPECT_FALSE(uiControlVisible(panel_, kText));
  GetCtrlAttribute(panel_, kText, kAttrVisible, &v);
  EXPECT_EQ(v, 0);
  SetCtrlAttribute(panel_, kText, kAttrWidth, 40);
  GetCtrlAttribute(panel_, kText, kAttrWidth, &v);
  EXPECT_EQ(v, 40);
  SetCtrlAttribute(panel_, kText, kAttrTextBold, 1);
  GetCtrlAttribute(panel_, kText, kAttrTextBold, &v);
  EXPECT_EQ(v, 1);
  SetCtrlAttribute(panel_, kGraph, kAttrYName, "Hz");
  EXPECT_EQ(uiAxisCaption(panel_, kGraph, kAxisLeftY), "Hz");
  // An attribute number that isn't known is refused with its own code rather than ignored.
  EXPECT_EQ(SetCtrlAttribute(panel_, kText, 999, 1), kUiErrBadAttribute);
  EXPECT_EQ(GetPanelAttribute(panel_, kAttrBackColor, &v), kUiOk);
}

// ---------------------------------------------------------------- graphs

TEST_F(TinyPanel, PlotHandlesAreNonZeroUniqueAndDeletionIsSafe) {
  const double y[3] = {1, 2, 3};
  std::vector<int> handles;
  // Five plots of the same array on the same graph must still get five handles, since a handle
  // stands for one plot and not for its data.
  for (int i = 0; i < 5; ++i) handles.push_back(PlotY(panel_, kGraph, y, 3, kDataDouble, kPlotThinLine, 0, 0, 1, kColorRed));
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_GT(handles[i], 0);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(handles[i], handles[j]);
  }
  EXPECT_EQ(uiGraphPlots(panel_, kGraph).size(), 5u);
  EXPECT_EQ(DeleteGraphPlot(panel_, kGraph, 0, kDrawImmediate), kUiOk);
  EXPECT_EQ(uiGraphPlots(panel_, kGraph).size(), 5u) << "handle 0 deletes nothing";
  // Of the next three deletions only the first takes effect: the second repeats it, and the third
  // names a plot of kGraph on kGraph2. That leaves 5 - 1 = 4 plots.
  DeleteGraphPlot(panel_, kGraph, handles[1], kDrawImmediate);
  DeleteGraphPlot(panel_, kGraph, handles[1], kDrawImmediate);
  DeleteGraphPlot(panel_, kGraph2, handles[2], kDrawImmediate);  // not this graph's plot
  EXPECT_EQ(uiGraphPlots(panel_, kGraph).size(), 4u);
  // Drawn on the other graph after a deletion, so the check covers both the reuse of a freed
  // handle and handles numbered separately on each graph.
  const int fresh = PlotY(panel_, kGraph2, y, 3, kDataDouble, kPlotThinLine, 0, 0, 1, kColorRed);
  for (int h : handles) EXPECT_NE(fresh, h) << "a deleted plot's handle is never handed out again";
  EXPECT_LT(PlotY(panel_, kText, y, 3, kDataDouble, 0, 0, 0, 1, 0), 0) << "not a graph";
}

TEST_F(TinyPanel, PlotDataFollowsGainOffsetAndStyles) {
  const short samples[3] = {-2, 0, 5};
  // Each point is (10 + 0.5 * i, 2 * sample + 1). The samples -2, 0 and 5 give y values -3, 1 and
  // 11 at x 10, 10.5 and 11.
  const int w = PlotWaveform(panel_, kGraph, samples, 3, kDataShort, 2.0, 1.0, 10.0, 0.5, kPlotThinLine, 0, 0, 1, kColorRed);
  using P = std::pair<double, double>;
  EXPECT_EQ(uiPlotData(w), (std::vector<P>{{10.0, -3.0}, {10.5, 1.0}, {11.0, 11.0}}));
  const double bars[2] = {0.5, -1.5};
  // PlotY is given no x values, so the index of a value becomes its x: 0 and 1 here.
  const int b = PlotY(panel_, kGraph2, bars, 2, kDataDouble, kPlotBarsOnZero, 0, 0, 1, kColorBlue);
  EXPECT_EQ(uiPlotData(b), (std::vector<P>{{0.0, 0.5}, {1.0, -1.5}}));
  const auto plots = uiGraphPlots(panel_, kGraph2);
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ(plots[0].style, kPlotBarsOnZero);
  EXPECT_EQ(plots[0].color, kColorBlue);
  EXPECT_EQ(plots[0].points, 2);
}

TEST_F(TinyPanel, SpectrumPlotsShareOneContainerUntilTheDataChanges) {
  std::vector<double> f(65536), a(65536);
  for (int i = 0; i < 65536; ++i) {
    f[i] = i * 44100.0 / 65536;
    a[i] = std::abs(std::sin(i * 0.01));
  }
  const int h1 = PlotXY(panel_, kGraph, f.data(), a.data(), 65536, kDataDouble, kDataDouble, kPlotVerticalBars, 0, 0, 1, kColorRed);
  const int h2 = PlotXY(panel_, kGraph2, f.data(), a.data(), 65536, kDataDouble, kDataDouble, kPlotVerticalBars, 0, 0, 1, kColorRed);
  EXPECT_TRUE(uiPlotSharesData(h1, h2));
  // The address and the length stay the same and one value changes. Deciding on those two alone
  // would hand the next plot the old spectrum, so sharing has to depend on the contents.
  a[30000] += 1.0;  // the next cycle rewrote the spectrum in place
  const int h3 = PlotXY(panel_, kGraph2, f.data(), a.data(), 65536, kDataDouble, kDataDouble, kPlotVerticalBars, 0, 0, 1, kColorRed);
  EXPECT_FALSE(uiPlotSharesData(h1, h3));
  EXPECT_DOUBLE_EQ(uiPlotData(h3)[30000].second, a[30000]);
  EXPECT_DOUBLE_EQ(uiPlotData(h1)[30000].second, a[30000] - 1.0) << "an earlier plot keeps what it was given";
}

// A plot taken off its graph leaves its points to the next plot of the same
// length, filled in place; never while anything else still shows them.
TEST_F(TinyPanel, ALongPlotsPointsPassOnOnlyOnceNothingShowsThem) {
  constexpr int n = 65536;
  std::vector<short> first(n), second(n);
  std::vector<double> f(n), a(n);
  for (int i = 0; i < n; ++i) {
    first[i] = static_cast<short>(i % 1000);
    second[i] = static_cast<short>(-(i % 777));
    f[i] = i * 44100.0 / n;
    a[i] = std::abs(std::sin(i * 0.01));
  }
  // This plot exists to be deleted: its points become free for w2, which has the same length. w3
  // is drawn while w2 is still shown, so it needs points of its own or it would overwrite w2.
  const int w1 = PlotWaveform(panel_, kGraph, first.data(), n, kDataShort, 1.0, 0.0, 0.0, 1.0, kPlotThinLine, 0, 0, 1, kColorRed);
  DeleteGraphPlot(panel_, kGraph, w1, kDrawImmediate);
  const int w2 = PlotWaveform(panel_, kGraph, second.data(), n, kDataShort, 1.0, 0.0, 0.0, 1.0, kPlotThinLine, 0, 0, 1, kColorRed);
  const int w3 = PlotWaveform(panel_, kGraph2, first.data(), n, kDataShort, 1.0, 0.0, 0.0, 1.0, kPlotThinLine, 0, 0, 1, kColorRed);
  EXPECT_FALSE(uiPlotSharesData(w2, w3));
  // Point 1234 tells the two waveforms apart: `second` holds -(1234 % 777) = -457 there and
  // `first` holds 1234 % 1000 = 234. Points left over from the plot before would show up as the
  // other number.
  EXPECT_EQ(uiPlotData(w2)[1234], std::make_pair(1234.0, -457.0));
  EXPECT_EQ(uiPlotData(w3)[1234], std::make_pair(1234.0, 234.0));

  // The spectrum's points stay with the plots of the next cycle, which reuse
  // them while the arrays are unchanged, even with no plot showing them now.
  const int s1 = PlotXY(panel_, kGraph2, f.data(), a.data(), n, kDataDouble, kDataDouble, kPlotVerticalBars, 0, 0, 1, kColorRed);
  DeleteGraphPlot(panel_, kGraph2, s1, kDrawImmediate);
  DeleteGraphPlot(panel_, kGraph, w2, kDrawImmediate);
  DeleteGraphPlot(panel_, kGraph2, w3, kDrawImmediate);
  // Drawn between the two spectrum plots on purpose. If this waveform filled the spectrum's idle
  // points, s2 would reuse them for its unchanged arrays and show the waveform instead.
  const int w4 = PlotWaveform(panel_, kGraph, second.data(), n, kDataShort, 1.0, 0.0, 0.0, 1.0, kPlotThinLine, 0, 0, 1, kColorRed);
  const int s2 = PlotXY(panel_, kGraph2, f.data(), a.data(), n, kDataDouble, kDataDouble, kPlotVerticalBars, 0, 0, 1, kColorRed);
  EXPECT_EQ(uiPlotData(s2)[30000], std::make_pair(f[30000], a[30000]));
  EXPECT_EQ(uiPlotData(w4)[30000], std::make_pair(30000.0, static_cast<double>(second[30000])));

  // Points given out of order come back sorted by x, as from fresh ones.
  DeleteGraphPlot(panel_, kGraph, w4, kDrawImmediate);
  // x runs down from 65535 to 0 while y runs up, so after sorting the first point is (0, 65535)
  // and the last (65535, 0). The points freed by w4 were in ascending order, and that must not be
  // assumed for the new data.
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = n - 1 - i;
    y[i] = i;
  }
  const int r = PlotXY(panel_, kGraph, x.data(), y.data(), n, kDataDouble, kDataDouble, kPlotThinLine, 0, 0, 1, kColorRed);
  EXPECT_EQ(uiPlotData(r).front(), std::make_pair(0.0, n - 1.0));
  EXPECT_EQ(uiPlotData(r).back(), std::make_pair(n - 1.0, 0.0));
}

TEST_F(TinyPanel, ManualScalingSpansExactlyTheRangeAutoFitsTheData) {
  const double y[4] = {1, 5, 2, 3};
  PlotY(panel_, kGraph, y, 4, kDataDouble, kPlotThinLine, 0, 0, 1, kColorRed);
  // The limits are 440 less and plus 2 %. They are no round tick values, so an axis that widened
  // its range to the nearest ticks would fail the exact comparison.
  SetAxisScalingMode(panel_, kGraph, kAxisX, kScaleManual, 431.2, 448.8);
  double lo = 0, hi = 0;
  int mode = -1;
  GetAxisScalingMode(panel_, kGraph, kAxisX, &mode, &lo, &hi);
  EXPECT_EQ(mode, kScaleManual);
  EXPECT_DOUBLE_EQ(lo, 431.2);
  EXPECT_DOUBLE_EQ(hi, 448.8);
  // In auto mode the range comes from the data, x 0..3 and y 1..5. The checks are one-sided
  // because the axis may add room around the data.
  SetAxisScalingMode(panel_, kGraph, kAxisX, kScaleAuto, 0, 0);
  uiAxisRange(panel_, kGraph, kAxisX, &lo, &hi);
  EXPECT_LE(lo, 0.0);
  EXPECT_GE(hi, 3.0);
  uiAxisRange(panel_, kGraph, kAxisLeftY, &lo, &hi);
  EXPECT_LE(lo, 1.0);
  EXPECT_GE(hi, 5.0);
  // A manual range without any width is refused with an error code.
  EXPECT_EQ(SetAxisScalingMode(panel_, kGraph, kAxisX, kScaleManual, 5, 5), kUiErrBadValue);
}

TEST_F(TinyPanel, AxisItemsInsertAndClear) {
  SetCtrlAttribute(panel_, kGraph, kAttrXUseLabelStrings, 1);
  EXPECT_TRUE(uiAxisShowsLabels(panel_, kGraph));
  InsertAxisItem(panel_, kGraph, kAxisX, 0, "2:1", 0.0);
  InsertAxisItem(panel_, kGraph, kAxisX, 1, "4:2", 1.0);
  // An index of -1 appends, so the third item ends up at position 2.
  InsertAxisItem(panel_, kGraph, kAxisX, -1, "6:3", 2.0);
  const auto items = uiAxisItems(panel_, kGraph);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].text, "4:2");
  EXPECT_EQ(items[1].value, 1.0);
  EXPECT_EQ(items[2].position, 2);
  EXPECT_EQ(uiPanelTotals(panel_).axisItems, 3);
  ClearAxisItems(panel_, kGraph, kAxisX);
  EXPECT_TRUE(uiAxisItems(panel_, kGraph).empty());
}

// Repeats what a measuring loop does to a graph in each cycle and checks that the totals return to
// zero. Drawing happens only in each fiftieth cycle, so deletion is tried on plots that were just
// drawn beside others and on plots that never reached the screen.
TEST_F(TinyPanel, RepeatedPlotAndDeleteLeavesNothingBehind) {
  std::vector<double> y(1000, 1.0);
  for (int cycle = 0; cycle < 500; ++cycle) {
    const int h = PlotY(panel_, kGraph, y.data(), 1000, kDataDouble, kPlotVerticalBars, 0, 0, 1, kColorRed);
    InsertAxisItem(panel_, kGraph, kAxisX, 0, "1:1", 0);
    DeleteGraphPlot(panel_, kGraph, h, kDrawImmediate);
    ClearAxisItems(panel_, kGraph, kAxisX);
    if (cycle % 50 == 0) ProcessDrawEvents();
  }
  const UiPanelTotals t = uiPanelTotals(panel_);
  EXPECT_EQ(t.plots, 0);
  EXPECT_EQ(t.axisItems, 0);
}

// ----------------------------------------------------------- strip chart

TEST_F(TinyPanel, StripChartAppendsScrollsStaysBoundedAndClears) {
  // Wide enough that a pixel of the axis spans less than a point.
  ASSERT_EQ(DisplayPanel(panel_), kUiOk);
  uiResizePanel(panel_, 1000, 700);
  // The x axis distance of one point, 512 samples at 44100 per second, or about 11.6 ms.
  const double gain = 512 / 44100.0;
  SetCtrlAttribute(panel_, kStrip, kAttrPointsPerScreen, 430);
  SetCtrlAttribute(panel_, kStrip, kAttrXAxisGain, gain);
  const double first[3] = {0.0, 25600.0, 16776704.0};
  PlotStripChart(panel_, kStrip, first, 3, 0, 0, kDataDouble);
  // With fewer points than one screen nothing has scrolled yet, and the axis already spans a whole
  // screen from 0: 430 points have 429 gaps between them.
  EXPECT_EQ(uiStripValues(panel_, kStrip), (std::vector<double>{0.0, 25600.0, 16776704.0}));
  double lo = 0, hi = 0, pixel = 0;
  ASSERT_TRUE(uiStripXRange(panel_, kStrip, &lo, &hi, &pixel));
  EXPECT_DOUBLE_EQ(lo, 0.0);
  EXPECT_NEAR(hi, 429 * gain, 1e-9);  // one screen, 4.99 s
  EXPECT_GT(pixel, 0.0);

  std::vector<double> more(4);
  for (int pass = 0; pass < 20000; ++pass) {  // about 15 minutes of beat mode
    for (int i = 0; i < 4; ++i) more[i] = pass * 4 + i;
    PlotStripChart(panel_, kStrip, more.data(), 4, 0, 0, kDataDouble);
  }
  // Old points are dropped as new ones arrive, but not on each append: up to three screens and the
  // last append of four may remain, 1294 points. One whole screen has to stay, or the visible
  // trace would have a hole.
  EXPECT_LE(uiStripPointCount(panel_, kStrip), 3 * 430 + 4);
  EXPECT_GE(uiStripPointCount(panel_, kStrip), 430);
  EXPECT_EQ(uiStripValues(panel_, kStrip).back(), 79999.0);
  ASSERT_TRUE(uiStripXRange(panel_, kStrip, &lo, &hi, &pixel));
  // The newest screen, its left edge snapped up to a whole pixel: less
  // than a pixel right of the 430th newest point, the screen's width kept.
  const double total = 3 + 80000;
  EXPECT_GE(lo, (total - 430) * gain - 1e-9);
  EXPECT_LT(lo, (total - 430) * gain + pixel);
  EXPECT_NEAR(hi - lo, 429 * gain, 1e-6);
  // The tolerance of the check on the left edge is one pixel, which says something only while a
  // pixel is narrower than a point. That is why the panel was widened at the start.
  EXPECT_LT(pixel, gain);

  ClearStripChart(panel_, kStrip);
  EXPECT_EQ(uiStripPointCount(panel_, kStrip), 0);
  EXPECT_EQ(uiPanelTotals(panel_).stripPoints, 0);
}

TEST_F(TinyPanel, BeatMarksLieAPeriodApartFromTheirStartAndLeaveTheTraceAlone) {
  const double gain = 0.5;
  // Marks are set in points but read back in axis units, so a mark at point 13 comes back as 13 *
  // 0.5 = 6.5.
  SetCtrlAttribute(panel_, kStrip, kAttrXAxisGain, gain);
  const double values[3] = {1.0, 2.0, 3.0};
  PlotStripChart(panel_, kStrip, values, 3, 0, 0, kDataDouble);
  // Period 10 points through phase 3: 13, 23, 33 lie within 12.5 .. 40.
  ASSERT_EQ(SetStripChartBeatMarks(panel_, kStrip, 10.0, 3.0, 12.5, 40.0), kUiOk);
  EXPECT_EQ(uiStripBeatMarks(panel_, kStrip), (std::vector<double>{13 * gain, 23 * gain, 33 * gain}));
  // A phase far from the range gives the same marks: any whole number of periods.
  SetStripChartBeatMarks(panel_, kStrip, 10.0, -997.0, 12.5, 40.0);
  EXPECT_EQ(uiStripBeatMarks(panel_, kStrip), (std::vector<double>{13 * gain, 23 * gain, 33 * gain}));
  EXPECT_EQ(uiStripValues(panel_, kStrip), (std::vector<double>{1.0, 2.0, 3.0})) << "marks are no points";
  EXPECT_EQ(uiStripPointCount(panel_, kStrip), 3);

  SetStripChartBeatMarks(panel_, kStrip, 0.0, 0.0, 0.0, 0.0);
  EXPECT_TRUE(uiStripBeatMarks(panel_, kStrip).empty()) << "no period: no marks";
  // Both ends of the range count: with a period of 4 the marks in 0..8 lie at 0, 4 and 8.
  SetStripChartBeatMarks(panel_, kStrip, 4.0, 0.0, 0.0, 8.0);
  EXPECT_EQ(uiStripBeatMarks(panel_, kStrip).size(), 3u);
  ClearStripChart(panel_, kStrip);
  EXPECT_TRUE(uiStripBeatMarks(panel_, kStrip).empty()) << "emptying the chart removes its marks";
}

// A frame moves what the screen shows and draws only the newest points and
// the labels anew; whatever the sizes of the appends, a mark update, a
// resized window or a growing y range in between, the screen must end up
// exactly as a whole redraw of the chart would draw it.
TEST_F(TinyPanel, StripChartFramesMovedOnScreenMatchAWholeRedraw) {
  ASSERT_EQ(DisplayPanel(panel_), kUiOk);
  SetCtrlAttribute(panel_, kStrip, kAttrPointsPerScreen, 60);
  SetCtrlAttribute(panel_, kStrip, kAttrXAxisGain, 0.05);
  ProcessDrawEvents();
  std::vector<double> values;
  long long n = 0;
  for (int pass = 0; pass < 160; ++pass) {
    values.clear();
    // The appends go through 1 to 5 points in turn. Over 160 passes that makes 480 points, eight
    // screens of 60, so the trace scrolls for most of the run. n is not reset between passes,
    // which keeps the curve continuous.
    for (int i = 0; i < 1 + pass % 5; ++i, ++n) {
      // A swinging envelope with a sharp attack now and then, up to three
      // quarters of the chart's first top.
      values.push_back(1.5e6 + 1.4e6 * std::sin(n * 0.37) * (n % 23 == 0 ? 1.0 : 0.6));
    }
    // About three times the largest value the curve reaches, 2.9e6, so the y range has to grow.
    if (pass == 130) values.push_back(9e6);  // the y range grows: a whole frame
    PlotStripChart(panel_, kStrip, values.data(), static_cast<int>(values.size()), 0, 0, kDataDouble);
    if (pass == 100) SetStripChartBeatMarks(panel_, kStrip, 7.0, static_cast<double>(n), 0.0, n + 30.0);
    if (pass == 115) uiResizePanel(panel_, 700, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    ProcessDrawEvents();
  }
  // Gives drawing that is still outstanding the chance to finish, so that the comparison sees the
  // final screen and not a frame on its way.
  for (int settle = 0; settle < 4; ++settle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ProcessDrawEvents();
  }
  // Guards the comparison below: a chart that was redrawn whole each time would match trivially
  // and prove nothing about moved frames.
  EXPECT_GT(uiStripMovedFrames(panel_, kStrip), 20) << "frames are moved, not drawn whole";
  EXPECT_EQ(uiStripScreenDifference(panel_, kStrip), 0);
}

// The arguments are treated differently: a phase or range that isn't finite is an error, while a
// period that isn't a number counts as having no period and clears the marks with kUiOk. A graph
// is an existing control of the wrong kind, so its code differs from that of the missing control
// 99.
TEST_F(TinyPanel, BeatMarksRefuseWhatIsNoStripChartOrNoNumber) {
  EXPECT_EQ(SetStripChartBeatMarks(panel_, 99, 10.0, 0.0, 0.0, 100.0), kUiErrNoControl);
  EXPECT_EQ(SetStripChartBeatMarks(panel_, kGraph, 10.0, 0.0, 0.0, 100.0), kUiErrBadValue);
  EXPECT_EQ(SetStripChartBeatMarks(panel_, kStrip, 10.0, std::nan(""), 0.0, 100.0), kUiErrBadValue);
  EXPECT_EQ(SetStripChartBeatMarks(panel_, kStrip, 10.0, 0.0, 0.0, HUGE_VAL), kUiErrBadValue);
  EXPECT_TRUE(uiStripBeatMarks(panel_, kStrip).empty());
  EXPECT_EQ(SetStripChartBeatMarks(panel_, kStrip, std::nan(""), 0.0, 0.0, 100.0), kUiOk) << "clears";
  // Far more marks than a chart can show are cut short, not drawn forever.
  EXPECT_EQ(SetStripChartBeatMarks(panel_, kStrip, 1e-6, 0.0, 0.0, 1e9), kUiOk);
  // The call above asks for 1e9 / 1e-6 = 1e15 marks.
  EXPECT_LE(uiStripBeatMarks(panel_, kStrip).size(), 4096u);
}

// ------------------------------------------------------------ panel loading

struct LoadFailureCase {
  // Serves as the file name and as the test's name, so it has to be letters and digits and differ
  // from the other cases.
  const char* name;
  std::string xml;  // empty: the file does not exist
  int code;
  // A piece of the expected message, not the whole of it, which leaves the rest of the wording
  // free.
  const char* reason;
};
void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

class LoadFailure : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailure, GivesItsCodeAndNamesFileAndReason) {
  startRuntime();
  const LoadFailureCase& c = GetParam();
  const std::string file = std::string(c.name) + ".uir";
  std::string path = (tempDir() / file).string();
  // An empty text stands for a file that must not exist, so one that may be lying there is removed
  // first.
  if (c.xml.empty()) fs::remove(path);
  else path = writeFile(file, c.xml);
  EXPECT_EQ(LoadPanel(0, path.c_str(), 1), c.code);
  const std::string error = PanelLoadError();
  // Both parts are needed in the message: the file says which panel failed, the reason says why.
  // It must also fit on one line, which is checked last.
  EXPECT_NE(error.find(file), std::string::npos) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
}

// The case list is built when the parameterised tests are registered, before a test body runs, so
// the QML file of the quickwidget case is written that early. The deeply nested cases also hold
// more than 20000 elements, yet the reported reason is their nesting, so a change in the order of
// the loader's limits would show here.
INSTANTIATE_TEST_SUITE_P(
    Panels, LoadFailure,
    testing::Values(
        LoadFailureCase{"missing", "", kUiErrPanelFile, "not found"},
        LoadFailureCase{"malformed", "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"p\">", kUiErrPanelFile, "malformed"},
        LoadFailureCase{"duplicate", panelXml(control("QLabel", "a", 4) + control("QLabel", "b", 4)), kUiErrDuplicateId,
                        "duplicate controlId 4 (controls 'a' and 'b')"},
        LoadFailureCase{"badid", panelXml(control("QLabel", "zeroId", 0)), kUiErrPanelFile,
                        "control 'zeroId' has a bad controlId '0'"},
        LoadFailureCase{"unknowncb",
                        panelXml(control("QPushButton", "a", 4,
                                         "<property name=\"callback\" stdset=\"0\"><string>noSuchCallback</string></property>")),
                        kUiErrUnknownCallback, "unknown callback 'noSuchCallback'"},
        LoadFailureCase{"quickwidget", hostileQuickPanel(), kUiErrPanelFile, "class 'QQuickWidget'"},
        LoadFailureCase{"unknownlayout",
                        "<?xml version=\"1.0\"?><ui version=\"4.0\"><widget class=\"QWidget\" name=\"p\">"
                        "<layout class=\"QStackedLayout\" name=\"l\"/></widget></ui>",
                        kUiErrPanelFile, "class 'QStackedLayout'"},
        LoadFailureCase{"nestedwidgets40000", nestedWidgets(40000), kUiErrPanelFile, "nests elements more than"},
        LoadFailureCase{"nestedwidgets10000", nestedWidgets(10000), kUiErrPanelFile, "nests elements more than"},
        LoadFailureCase{"nestedlayouts20000", nestedLayouts(20000), kUiErrPanelFile, "nests elements more than"},
        LoadFailureCase{"siblinglabels200000", siblingLabels(200000), kUiErrPanelFile, "bytes, more than"},
        LoadFailureCase{"siblinglabels30000", siblingLabels(30000), kUiErrPanelFile, "more than 20000 elements"},
        LoadFailureCase{"geometry2e9", hugeGeometry("2000000000", "2000000000"), kUiErrPanelFile, "beyond any screen"},
        LoadFailureCase{"geometrynegative", hugeGeometry("-40000", "300"), kUiErrPanelFile, "beyond any screen"},
        LoadFailureCase{"geometryexponent", hugeGeometry("800", "2e9"), kUiErrPanelFile, "beyond any screen"}),
    [](const testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

// Whatever library a hostile panel asks for, none is loaded: no Designer
// plugin and nothing of Qt Quick or QML, which would run the file's script.
bool mapsAnyOf(const std::vector<std::string>& needles, std::string* found) {
  // Linux lists the files mapped into the process here, loaded libraries among them. The first
  // line that contains one of the needles is copied to `found`; without a match `found` is left as
  // it was.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    for (const std::string& n : needles) {
      if (line.find(n) != std::string::npos) {
        *found = line;
        return true;
      }
    }
  }
  return false;
}

const std::vector<std::string> kForeignLibraries = {"plugins/designer", "libQt6Quick", "libQt6Qml"};

TEST(HostilePanel, QuickWidgetIsRefusedAndNoPluginIsLoaded) {
  startRuntime();
  std::string found;
  // A library that was already mapped would make the check after loading meaningless, so the clean
  // state is established first.
  ASSERT_FALSE(mapsAnyOf(kForeignLibraries, &found)) << "before loading: " << found;
  const std::string path = writeFile("hostile.uir", hostileQuickPanel());
  EXPECT_EQ(LoadPanel(0, path.c_str(), 1), kUiErrPanelFile);
  EXPECT_NE(std::string(PanelLoadError()).find("QQuickWidget"), std::string::npos) << PanelLoadError();
  EXPECT_FALSE(mapsAnyOf(kForeignLibraries, &found)) << "loaded: " << found;
  // A second, independent sign beside the library check: the file exists only if the QML was run.
  EXPECT_FALSE(fs::exists(tempDir() / "qml-ran")) << "the panel's script ran";
}

TEST(HostilePanel, TheRealPanelLoadsWithoutAnyPlugin) {
  startRuntime();
  const int panel = LoadPanel(0, realPanelFile().c_str(), 1);
  ASSERT_GT(panel, 0) << PanelLoadError();
  std::string found;
  EXPECT_FALSE(mapsAnyOf(kForeignLibraries, &found)) << "loaded: " << found;
  DiscardPanel(panel);
}

TEST(HostilePanel, ARelativeNameIsNeverTakenFromTheWorkingFolder) {
  startRuntime();
  const fs::path work = tempDir() / "strangers";
  fs::create_directories(work);
  // The file is a valid panel, so the refusal below can only come from where the loader looks and
  // not from what the file contains.
  std::ofstream(work / "stranger.uir") << panelXml(control("QLabel", "a", 4));
  const fs::path oldCwd = fs::current_path();
  fs::current_path(work);
  const int panel = LoadPanel(0, "stranger.uir", 1);
  // The working folder is shared by the whole process, so it is restored before the checks, where
  // a failure can't leave it changed.
  fs::current_path(oldCwd);
  EXPECT_EQ(panel, kUiErrPanelFile);
  EXPECT_NE(std::string(PanelLoadError()).find("not found"), std::string::npos) << PanelLoadError();
}

// ----------------------------------------------------------- the real panel

class MainPanel : public testing::Test {
 protected:
  // Unlike TinyPanel, this doesn't load the panel. A test first sets the options it needs and then
  // calls load(), because an option such as the mode is read while loading.
  void SetUp() override {
    startRuntime();
    runtimeOptions() = RuntimeOptions{};
  }
  void TearDown() override {
    if (panel_ > 0) DiscardPanel(panel_);
    // Keeps a mode, a quit count or a snapshot path set by one test from acting on the next.
    runtimeOptions() = RuntimeOptions{};
  }
  // A failed ASSERT here returns from load() only, not from the test that called it.
  void load() {
    panel_ = LoadPanel(0, realPanelFile().c_str(), 1);
    ASSERT_GT(panel_, 0) << PanelLoadError();
  }
  int panel_ = 0;
};

// Together with the rows added by the loops the table holds 57 controls. The program addresses
// controls by these numbers, so renumbering one or changing its kind in the panel file has to show
// up here.
TEST_F(MainPanel, HoldsEveryControlNumberWithAFittingKind) {
  load();
  struct Want {
    int id;
    const char* kind;
    const char* callback;
  };
  std::vector<Want> want = {
      {10, "graph", ""}, {11, "command button", "refreshCallback"}, {17, "integer input", ""},
      {19, "integer input", "pointsCallback"}, {21, "graph", ""}, {22, "graph", ""}, {23, "text display", ""},
      {25, "numeric display", ""}, {26, "check box", ""}, {27, "lamp toggle", ""}, {28, "check box", ""},
      {29, "switch", ""}, {30, "meter", ""}, {31, "integer input", "thresholdCallback"}, {33, "strip chart", ""},
      {34, "decoration", ""}, {35, "decoration", ""}, {36, "check box", ""}, {45, "command button", "quitCallback"},
      {46, "command button", "helpCallback"}, {47, "text display", ""}, {48, "command button", ""},
      {60, "check box", "viewCallback"}, {61, "text display", ""}, {62, "check box", "viewCallback"},
      {63, "command button", "sampleCallback"}, {64, "text display", ""}, {65, "text display", ""},
      {66, "command button", "unsampleCallback"}, {67, "ring", ""}, {68, "ring", ""},
      {69, "check box", "viewCallback"}, {70, "command button", ""}};
  for (int id = 2; id <= 9; ++id) want.push_back({id, "graph", ""});
  for (int id : {12, 13, 14, 15, 16, 18, 20, 24}) want.push_back({id, "text display", ""});
  for (int id = 37; id <= 44; ++id) want.push_back({id, "text display", ""});
  for (const Want& w : want) {
    EXPECT_EQ(uiControlKind(panel_, w.id), w.kind) << "control " << w.id;
    EXPECT_EQ(uiControlCallback(panel_, w.id), w.callback) << "control " << w.id;
  }
  // The loop above finds controls that are missing or wrong. Comparing the counts finds the
  // opposite, a control in the panel file that the table doesn't know.
  EXPECT_EQ(uiControlIds(panel_).size(), want.size()) << "no control beyond the table";
}

TEST_F(MainPanel, DefaultsAndVisibility) {
  load();
  EXPECT_EQ(uiControlInt(panel_, 27), 1) << "run/stop starts on";
  EXPECT_EQ(uiControlInt(panel_, 29), 0) << "switch at pitch";
  EXPECT_EQ(uiControlInt(panel_, 26), 0);
  EXPECT_EQ(uiControlInt(panel_, 36), 0);
  EXPECT_EQ(uiControlInt(panel_, 28), 0);
  EXPECT_EQ(uiControlInt(panel_, 31), 3);
  for (int id : {19, 17, 11}) EXPECT_TRUE(uiControlVisible(panel_, id)) << id;
  EXPECT_EQ(uiAxisCaption(panel_, 21, kAxisLeftY), "Hz");
  EXPECT_TRUE(uiAxisShowsLabels(panel_, 21));
  EXPECT_FALSE(uiControlVisible(panel_, 47)) << "status line hidden while empty";
  // The program only sets the text; the display shows and hides itself according to whether there
  // is any.
  SetCtrlVal(panel_, 47, "No sound input: device busy");
  EXPECT_TRUE(uiControlVisible(panel_, 47));
  SetCtrlVal(panel_, 47, "");
  EXPECT_FALSE(uiControlVisible(panel_, 47));
}

TEST_F(MainPanel, ShiftAndPointsCannotPassTheRecordLength) {
  load();
  double shiftMax = 0, pointsMax = 0, pointsMin = 0, shiftMin = 0;
  GetCtrlAttribute(panel_, 17, kAttrMaxValue, &shiftMax);
  GetCtrlAttribute(panel_, 17, kAttrMinValue, &shiftMin);
  GetCtrlAttribute(panel_, 19, kAttrMaxValue, &pointsMax);
  GetCtrlAttribute(panel_, 19, kAttrMinValue, &pointsMin);
  // The shift and the number of points are added when a record is read, so their maxima must fit
  // together: 1000 + 65536 = 66536, exactly the limit.
  EXPECT_LE(shiftMax + pointsMax, 66536);  // the sample buffer
  EXPECT_LE(pointsMax, 65536);             // the spectrum arrays
  EXPECT_GE(pointsMin, 1);
  EXPECT_GE(shiftMin, 0);
  // Values from the user are clamped in the control itself: 70000 becomes 65536 and 5000 becomes
  // 1000. No events are processed in between, so the widget already shows the limit before the
  // commit.
  uiUserSetValue(panel_, 19, 70000);
  uiUserSetValue(panel_, 17, 5000);
  EXPECT_EQ(uiControlInt(panel_, 19), 65536);
  EXPECT_EQ(uiControlInt(panel_, 17), 1000);
  // The program's own values pass through the same limits, here the lower one.
  SetCtrlVal(panel_, 19, -5);
  EXPECT_EQ(uiControlInt(panel_, 19), 1);
  uiUserSetValue(panel_, 31, 11);
  EXPECT_EQ(uiControlInt(panel_, 31), 10);
}

TEST_F(MainPanel, ModeOptionFlipsTheSwitch) {
  // Must be set before load(), since the switch takes its position from the option while the panel
  // loads.
  runtimeOptions().mode = "beat";
  load();
  EXPECT_EQ(uiControlInt(panel_, 29), 1);
}

TEST_F(MainPanel, QuitAfterPressesTheQuitControl) {
  load();
  ProcessSystemEvents();
  gQuitCalls = 0;
  runtimeOptions().quitAfter = 3;
  // Passes are counted for the whole process, so passes noted earlier would bring the press
  // forward.
  uiResetLoopPasses();
  NoteLoopPass();
  NoteLoopPass();
  ProcessSystemEvents();
  EXPECT_EQ(gQuitCalls, 0);
  // The third pass reaches quitAfter and presses the control. That only queues a commit, so the
  // count stays 0 until the next ProcessSystemEvents.
  NoteLoopPass();
  EXPECT_EQ(gQuitCalls, 0) << "pressed, delivered at the next event processing";
  ProcessSystemEvents();
  EXPECT_EQ(gQuitCalls, 1);
  // A fourth pass is past the limit as well and must not press again.
  NoteLoopPass();
  ProcessSystemEvents();
  EXPECT_EQ(gQuitCalls, 1) << "pressed once";
}

// Closing from the title bar or the window manager arrives as a close event.
TEST_F(MainPanel, ClosingTheWindowPressesQuitAndKeepsThePanelForTheLoop) {
  load();
  DisplayPanel(panel_);
  ProcessSystemEvents();
  gQuitCalls = 0;
  QWidget* window = widgetNamed("quitButton")->window();
  // close() returns false when the window refuses the close event. The panel has to survive it,
  // because the loop still uses its controls until it has seen the quit.
  EXPECT_FALSE(window->close()) << "the window stays until the loop discards it";
  EXPECT_EQ(gQuitCalls, 0) << "delivered as a commit, not inside the close";
  EXPECT_EQ(uiPendingCommits(), 1);
  ProcessSystemEvents();
  EXPECT_EQ(gQuitCalls, 1);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(uiControlIds(panel_).empty());
}

// PNG: 8-byte signature, then the IHDR chunk with big-endian width and height.
bool pngSize(const std::string& path, unsigned* width, unsigned* height) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[24] = {};
  // 24 bytes are just enough: 8 of signature, 4 of chunk length, 4 of chunk type, then the width
  // at offset 16 and the height at 20. A shorter file gives false and leaves the outputs alone.
  if (!in.read(reinterpret_cast<char*>(h), 24)) return false;
  if (h[0] != 0x89 || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return false;
  *width = (h[16] << 24) | (h[17] << 16) | (h[18] << 8) | h[19];
  *height = (h[20] << 24) | (h[21] << 16) | (h[22] << 8) | h[23];
  return true;
}

TEST_F(MainPanel, SnapshotSavesTheWholePanelWhenDiscarded) {
  load();
  const std::string png = (tempDir() / "panel.png").string();
  fs::remove(png);
  // Read when the panel is discarded, so it is enough to set it before DiscardPanel. The old
  // picture is removed above, as it would otherwise satisfy the size checks.
  runtimeOptions().snapshot = png;
  DisplayPanel(panel_);
  ProcessDrawEvents();
  EXPECT_EQ(DiscardPanel(panel_), kUiOk);
  panel_ = 0;
  unsigned w = 0, h = 0;
  ASSERT_TRUE(pngSize(png, &w, &h)) << png;
  EXPECT_GE(w, 800u) << "the whole panel, not one control";
  EXPECT_GE(h, 500u);
  EXPECT_LE(w, 1280u) << "fits the screen it was laid out for";
}

TEST_F(MainPanel, LayoutFitsA1024By768Screen) {
  load();
  int w = 0, h = 0;
  ASSERT_TRUE(uiPanelMinimumSize(panel_, &w, &h));
  EXPECT_LE(w, 1024);
  EXPECT_LE(h, 768 - 60);  // title bar and task bar
}

// Tick labels of the graphs at every size the window allows: from its
// smallest to a large screen's, with the ranges a measurement gives them
// (a zoom graph spans its partial +-2 %, the spectrum nine partials).
struct WindowWidth {
  const char* name;
  // Also selects the test's resize step, where 0 is replaced by the minimum width the panel
  // reports.
  int width;  // 0: the smallest the layout allows
};
void PrintTo(const WindowWidth& w, std::ostream* os) { *os << w.name; }

// Takes load() and the cleanup from MainPanel. WithParamInterface adds only the parameter;
// TestWithParam would bring in testing::Test a second time.
class TickLabels : public MainPanel, public testing::WithParamInterface<WindowWidth> {};

TEST_P(TickLabels, NeverRunTogether) {
  load();
  DisplayPanel(panel_);
  int minWidth = 0, minHeight = 0;
  ASSERT_TRUE(uiPanelMinimumSize(panel_, &minWidth, &minHeight));
  ASSERT_TRUE(uiResizePanel(panel_, GetParam().width ? GetParam().width : minWidth, minHeight));
  const std::vector<double> partials = {27.5, 261.63, 440.0, 1760.0, 1775.0, 3520.0, 4186.0, 8372.0, 16744.0, 33488.0};
  static const double x[] = {0.0, 1.0};
  static const double y[] = {1.0, 1.0};
  for (int graph = 2; graph <= 10; ++graph) {
    // Puts one line on the graph so that the labels are measured on a graph that has a plot, as in
    // use.
    ASSERT_GT(PlotXY(panel_, graph, x, y, 2, kDataDouble, kDataDouble, kPlotThinLine, 0, 1, 0, 0xFF0000), 0);
    for (double fp : partials) {
      // For a partial at 440 Hz a zoom graph (2 to 9) spans 431.2 to 448.8 and the spectrum (10)
      // spans 0 to 3960. The list runs from 27.5 to 33488 so that labels with few and with many
      // digits are tried.
      const double low = graph == 10 ? 0.0 : 0.98 * fp;
      const double high = graph == 10 ? 9.0 * fp : 1.02 * fp;
      ASSERT_EQ(SetAxisScalingMode(panel_, graph, kAxisX, kScaleManual, low, high), kUiOk);
      const auto labels = uiAxisTickLabels(panel_, graph, kAxisX);
      // Needed beside the loop below, which has nothing to compare, and so passes, when an axis
      // shows no label.
      EXPECT_FALSE(labels.empty()) << "graph " << graph << " around " << fp << " Hz shows no number at all";
      for (size_t i = 1; i < labels.size(); ++i) {
        EXPECT_GE(labels[i].from - labels[i - 1].to, 2.0)
            << "graph " << graph << " around " << fp << " Hz: '" << labels[i - 1].text << "' runs into '"
            << labels[i].text << "'";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, TickLabels,
                         testing::Values(WindowWidth{"smallest", 0}, WindowWidth{"w900", 900},
                                         WindowWidth{"w1024", 1024}, WindowWidth{"w1280", 1280},
                                         WindowWidth{"w1920", 1920}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ help launch

void waitForFile(const fs::path& p) {
  // Waits about 10 s at most and reports nothing when the time runs out; the caller's check of the
  // file's contents then fails.
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer finish
}

std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

fs::path argsRecorder(const std::string& name, const fs::path& out) {
  const fs::path script = tempDir() / name;
  // Writes one argument per line to a .tmp file and moves it into place when complete, so
  // waitForFile can't find a half-written one. mv is called by its full path because one test runs
  // this script with a PATH that lacks the system folders.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << out.string() << ".tmp\n/bin/mv "
                        << out.string() << ".tmp " << out.string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(HelpLaunch, CommandLineRunsWithoutAShell) {
  startRuntime();
  const fs::path out = tempDir() / "args.txt";
  const fs::path pwned = tempDir() / "pwned";
  fs::remove(out);
  fs::remove(pwned);
  const fs::path script = argsRecorder("record-args.sh", out);
  // The line is split at blanks and nothing else, which gives three words: the one with the
  // semicolon and $IFS stays whole, and "$(touch" and the path with its bracket are separate. A
  // shell would have run touch for either form.
  const std::string cmd = script.string() + " a;touch$IFS" + pwned.string() + " $(touch " + pwned.string() + ")";
  ASSERT_EQ(LaunchExecutable(cmd.c_str()), 0);
  waitForFile(out);
  const std::vector<std::string> want = {"a;touch$IFS" + pwned.string(), "$(touch", pwned.string() + ")"};
  EXPECT_EQ(lines(out), want) << "every word reaches the program literally";
  EXPECT_FALSE(fs::exists(pwned)) << "no shell interpreted the command line";
  // Through a shell this would succeed because of the trailing true. Without one the whole word is
  // the name of a program that doesn't exist.
  EXPECT_LT(LaunchExecutable("no-such-program-here;true"), 0);
  EXPECT_LT(LaunchExecutable(""), 0);
  EXPECT_LT(LaunchExecutable(nullptr), 0);
}

// The help file beside the program (the test binary here), as a build or an
// install puts it there.
// The help page beside this test program, where the program's own lookup
// finds it. Tests of this binary run side by side and read it while others
// put it there, so it is copied under a name of its own and renamed into
// place: a reader sees the whole page, never a half-copied one.
fs::path helpBesideProgram() {
  const fs::path exeDir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path help = exeDir / "pianotuning.hlp";
  const fs::path copy = exeDir / ("pianotuning.hlp." + std::to_string(getpid()));
  fs::copy_file(std::string(TUNING_SOURCE_DIR) + "/data/pianotuning.hlp", copy, fs::copy_options::overwrite_existing);
  // Both names are in the same folder, so the rename replaces the page in one step. The process id
  // in the copy's name keeps two processes from writing to the same copy.
  fs::rename(copy, help);
  return help;
}

// Processes events until the help window shows text, for at most about 10 s.
std::string helpWindowTextSoon() {
  // Events have to be processed in each round, because the window is filled from the event loop.
  // An empty result means that the time ran out.
  for (int n = 0; n < 500; ++n) {
    ProcessSystemEvents();
    const std::string text = uiHelpWindowText();
    if (!text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(HelpLaunch, OpensTheProgramsOwnHelpFileNeverTheWorkingFoldersOrPaths) {
  startRuntime();
  const fs::path help = helpBesideProgram();
  const fs::path work = tempDir() / "downloads";
  const fs::path pwned = tempDir() / "pwned-by-path";
  fs::create_directories(work);
  fs::remove(pwned);
  // Bait in the working folder: a help file under the right name here and programs under the names
  // a launcher might look up below. Running one of those leaves the file `pwned` behind.
  std::ofstream(work / "pianotuning.hlp") << "a stranger's help\n";
  for (const char* name : {"notepad", "xdg-open"}) {
    std::ofstream(work / name) << "#!/bin/sh\n/usr/bin/touch " << pwned.string() << "\n";
    fs::permissions(work / name, fs::perms::owner_all);
  }
  const fs::path out = tempDir() / "opened.txt";
  fs::remove(out);
  uiSetDesktopOpener(argsRecorder("opener.sh", out).string());
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path oldCwd = fs::current_path();
  // Puts the working folder and the folder with the bait first and leaves nothing else on PATH, so
  // a lookup by bare name would find the bait.
  setenv("PATH", (".:" + work.string()).c_str(), 1);
  fs::current_path(work);
  const int result = LaunchExecutable("notepad pianotuning.hlp");
  // The folder and PATH are restored before the first assertion, so a failed launch can't pass
  // them on to other tests.
  fs::current_path(oldCwd);
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(result, 0);
  waitForFile(out);
  // The recorder notes the arguments it was started with. One line with the absolute path shows
  // that the opener got the program's own page and that the word notepad was not passed on.
  EXPECT_EQ(lines(out), std::vector<std::string>{help.string()}) << "by its absolute path, beside the program";
  EXPECT_FALSE(fs::exists(pwned)) << "a program on PATH or in the working folder ran";
  for (int n = 0; n < 10; ++n) ProcessSystemEvents();
  uiSetDesktopOpener("");
}

struct HelpFallbackCase {
  const char* name;
  // The text of a shell script that plays the desktop's opener and fails in its own way.
  const char* openerScript;  // nullptr: no opener at all
};

void PrintTo(const HelpFallbackCase& c, std::ostream* os) { *os << c.name; }

class HelpFallback : public testing::TestWithParam<HelpFallbackCase> {};

TEST_P(HelpFallback, ShowsTheHelpTextInTheProgramsOwnWindow) {
  startRuntime();
  helpBesideProgram();
  const HelpFallbackCase& c = GetParam();
  const fs::path opener = tempDir() / (std::string(c.name) + "-opener.sh");
  if (c.openerScript != nullptr) {
    std::ofstream(opener) << c.openerScript;
    fs::permissions(opener, fs::perms::owner_all);
  } else {
    // The path is still handed to uiSetDesktopOpener below, so this case is about an opener that
    // is configured but doesn't exist.
    fs::remove(opener);
  }
  uiSetDesktopOpener(opener.string());
  // Capturing works on the process's stderr descriptor, so text from a child that inherits it is
  // caught too. The failing scripts print a line there that must not reach the user's terminal.
  testing::internal::CaptureStderr();
  // The launch counts as successful in all three cases, including those where the opener starts
  // and fails afterwards, since the help is then shown by the program itself.
  EXPECT_EQ(LaunchExecutable("notepad pianotuning.hlp"), 0);
  const std::string text = helpWindowTextSoon();
  // A few more passes give late output from the opener time to arrive before the capture ends.
  for (int n = 0; n < 5; ++n) ProcessSystemEvents();
  const std::string ourStderr = testing::internal::GetCapturedStderr();
  uiSetDesktopOpener("");
  EXPECT_NE(text.find("HOLDING A REFERENCE"), std::string::npos) << "the help page itself: " << text;
  EXPECT_EQ(ourStderr.find("x-terminal-emulator"), std::string::npos) << ourStderr;
  uiCloseHelpWindow();
  EXPECT_EQ(uiHelpWindowText(), "");
}

// The three ways an opener can let the user down: it can't be started, it ends with a non-zero
// status, or it is ended by a signal and has no exit status at all.
INSTANTIATE_TEST_SUITE_P(
    Openers, HelpFallback,
    testing::Values(HelpFallbackCase{"missing", nullptr},
                    HelpFallbackCase{"fails", "#!/bin/sh\necho 'x-terminal-emulator: not found' >&2\nexit 3\n"},
                    HelpFallbackCase{"killed", "#!/bin/sh\necho 'x-terminal-emulator: not found' >&2\nkill -9 $$\n"}),
    [](const testing::TestParamInfo<HelpFallbackCase>& info) { return std::string(info.param.name); });

// Ties the wording of the help page to the number format of the displays: with "%.1f" a sharp
// partial shows as 3.2 and a flat one as -3.2, so the page must not promise a plus sign.
TEST(HelpPage, DescribesTheCentsAsThePanelShowsThem) {
  std::ifstream in(std::string(TUNING_SOURCE_DIR) + "/data/pianotuning.hlp");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(page.empty());
  // The cents displays print "%.1f": a sharp partial has no plus sign.
  EXPECT_EQ(page.find("+ is sharp"), std::string::npos);
  EXPECT_NE(page.find("(3.2)"), std::string::npos);
  EXPECT_NE(page.find("(-3.2)"), std::string::npos);
}

// ----------------------------------------------------------------- rounding

struct RoundCase {
  double in;
  int out;
};
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.in; }
class Rounding : public testing::TestWithParam<RoundCase> {};
// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. Converting a double that
// is out of an int's range is undefined in C++, so the values 1e12, -1e12 and NaN check that the
// function settles them first, at INT_MAX, INT_MIN and 0.
TEST_P(Rounding, NearestHalvesAwayFromZero) { EXPECT_EQ(RoundRealToNearestInteger(GetParam().in), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Values, Rounding,
                         testing::Values(RoundCase{2.5, 3}, RoundCase{-2.5, -3}, RoundCase{2.4999, 2},
                                         RoundCase{-0.5, -1}, RoundCase{0.49, 0}, RoundCase{1e12, INT_MAX},
                                         RoundCase{-1e12, INT_MIN}, RoundCase{NAN, 0}));

}  // namespace
