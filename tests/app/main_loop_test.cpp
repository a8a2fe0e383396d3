// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The main loop's control flow: both ways out with their calls in order,
// the idle loop, the mode change and its presentation, start-up failures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/wavein_sources.h"
#include "platform/wavein_test.h"
#include "tests/app/tuner_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> operationsNamed(const std::vector<std::string>& log,
                                         const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& entry : log) {
    const std::string op = entry.substr(0, entry.find(' '));
    if (std::find(names.begin(), names.end(), op) != names.end()) {
      out.push_back(op);
    }
  }
  return out;
}

int firstIndex(const std::vector<std::string>& log, const std::string& entry, int from = 0) {
  for (int n = from; n < static_cast<int>(log.size()); ++n) {
    if (log[n] == entry) {
      return n;
    }
  }
  return -1;
}

std::string visibility(int control, int visible) {
  return "SetCtrlAttribute " + std::to_string(control) + " " + std::to_string(kAttrVisible) + " " +
         std::to_string(visible);
}

struct Outcome {
  int exitCode;
  std::string stderrText;
};

// Runs the installed-layout program from `dir` (which may hold a panel
// file of the test's making), with no panel file beside the program.
Outcome runProgramIn(const fs::path& dir, const std::string& args) {
  const fs::path program = dir / "piano-tuning";
  fs::copy_file(TUNING_PROGRAM, program, fs::copy_options::overwrite_existing);
  const fs::path err = dir / "stderr.txt";
  const std::string command = "cd '" + dir.string() + "' && env -u PIANO_TUNING_PANEL QT_QPA_PLATFORM=offscreen ./piano-tuning " +
                              args + " >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, text};
}

fs::path freshDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("tuner-main-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(MainLoop, QuitWhileStoppedDiscardsThePanelOnly) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.onPass([](long long pass) {
    if (pass == 0) {
      TunerRun::click(PANEL_LED);  // stop
    } else if (pass == 3) {
      TunerRun::click(PANEL_QUIT_BUTTON);
    }
  });
  uiCallLogEnable(true);
  EXPECT_EQ(tuner.run(), 0);
  const auto ops = operationsNamed(uiCallLog(), {"QuitUserInterface", "DiscardPanel"});
  EXPECT_EQ(ops, std::vector<std::string>{"DiscardPanel"});
  EXPECT_EQ(quitFlag, 1);
}

TEST(MainLoop, QuitWhileRunningCallsQuitUserInterfaceThenDiscards) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.onPass([](long long pass) {
    if (pass == 1) {
      TunerRun::click(PANEL_QUIT_BUTTON);
    }
  });
  uiCallLogEnable(true);
  EXPECT_EQ(tuner.run(), 0);
  const auto ops = operationsNamed(uiCallLog(), {"QuitUserInterface", "DiscardPanel"});
  EXPECT_EQ(ops, (std::vector<std::string>{"QuitUserInterface", "DiscardPanel"}));
}

// What the window manager does when the user closes the window from its
// title bar or with alt+F4: a close event to the panel's window.
void closeThePanelWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible()) w->close();
  }
}

TEST(MainLoop, ClosingTheWindowWhileStoppedLeavesByTheIdleQuit) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.onPass([](long long pass) {
    if (pass == 0) {
      TunerRun::click(PANEL_LED);  // stop
    } else if (pass == 3) {
      closeThePanelWindow();
    }
  });
  tuner.finishAfter(20, [] {});  // the Quit button, should the close be ignored
  uiCallLogEnable(true);
  EXPECT_EQ(tuner.run(), 0);
  const auto ops = operationsNamed(uiCallLog(), {"QuitUserInterface", "DiscardPanel"});
  EXPECT_EQ(ops, std::vector<std::string>{"DiscardPanel"});
  EXPECT_EQ(quitFlag, 1) << "the same path as the Quit button";
  EXPECT_EQ(uiLoopPasses(), 3) << "the idle loop ended in the pass of the close";
}

TEST(MainLoop, ClosingTheWindowWhileRunningLeavesByTheRunningQuit) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.onPass([](long long pass) {
    if (pass == 1) {
      closeThePanelWindow();
    }
  });
  tuner.finishAfter(20, [] {});  // the Quit button, should the close be ignored
  uiCallLogEnable(true);
  EXPECT_EQ(tuner.run(), 0);
  const auto ops = operationsNamed(uiCallLog(), {"QuitUserInterface", "DiscardPanel"});
  EXPECT_EQ(ops, (std::vector<std::string>{"QuitUserInterface", "DiscardPanel"}));
  EXPECT_EQ(uiLoopPasses(), 1) << "the loop ended at the next test after the close";
}


TEST(MainLoop, QuitControlEndsTheLoopLikeTheCallback) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.onPass([](long long pass) {
    if (pass == 1) {
      TunerRun::click(PANEL_QUIT);  // the on/off quit control, read each pass
    }
  });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(quitFlag, 0);
}

TEST(MainLoop, IdleLoopNeverCapturesOrAnalyses) {
  TunerRun tuner({"--input", "tone:A4"});
  std::vector<std::string> idleLog;
  tuner.onPass([&](long long pass) {
    if (pass == 0) {
      TunerRun::click(PANEL_LED);
      uiCallLogClear();
    } else if (pass == 20) {  // 20 idle passes: 4 s, a whole cycle's time
      idleLog = uiCallLog();
      TunerRun::click(PANEL_QUIT_BUTTON);
    }
  });
  uiCallLogEnable(true);
  ASSERT_EQ(tuner.run(), 0);
  ASSERT_FALSE(idleLog.empty());
  const auto drawing = operationsNamed(idleLog, {"PlotXY", "PlotWaveform", "PlotY", "PlotStripChart"});
  EXPECT_TRUE(drawing.empty());
  // The idle pass: fetch an event, process events, poll the box, sleep 0.2 s.
  EXPECT_GE(std::count(idleLog.begin(), idleLog.end(), "Delay 0.2"), 19);
  std::vector<std::string> pass;
  for (const auto& entry : idleLog) {
    if (entry == "GetUserEvent" || entry == "ProcessSystemEvents" || entry.rfind("Delay ", 0) == 0) pass.push_back(entry);
  }
  const auto first = std::find(pass.begin(), pass.end(), "GetUserEvent");
  ASSERT_NE(first, pass.end());
  const std::vector<std::string> each = {"GetUserEvent", "ProcessSystemEvents", "Delay 0.2"};
  size_t idlePasses = 0;
  for (auto at = first; pass.end() - at >= 3 && std::equal(each.begin(), each.end(), at); at += 3) ++idlePasses;
  EXPECT_GE(idlePasses, 19u) << "each idle pass fetches an event, processes events and sleeps, in that order";
  EXPECT_EQ(waveformHandle, spectrumHandle - 1);  // only the start-up plots were ever drawn
}

TEST(MainLoop, ModeChosenWhileStoppedIsTakenUpAfterTheIdlePeriod) {
  TunerRun tuner({"--input", "tone:A4"});
  std::vector<int> modes;
  tuner.onPass([&](long long pass) {
    modes.push_back(old_mode);
    if (pass == 0) {
      TunerRun::click(PANEL_LED);   // stop in pitch mode
    } else if (pass == 2) {
      TunerRun::click(PANEL_MODE);  // beat mode while stopped
      TunerRun::click(PANEL_LED);   // and start again
    } else if (pass == 6) {
      TunerRun::click(PANEL_QUIT_BUTTON);
    }
  });
  ASSERT_EQ(tuner.run(), 0);
  // The first running pass after the idle period still ran pitch mode
  // (old_mode stayed 0 after it); the beat mode arrived one pass later.
  ASSERT_GE(modes.size(), 6u);
  EXPECT_EQ(modes[3], 0);
  EXPECT_EQ(modes[4], 0);
  EXPECT_EQ(modes[5], 1);
}

TEST(MainLoop, StartingInBeatModePresentsPitchModeFirst) {
  TunerRun tuner({"--input", "tone:A4", "--mode", "beat"});
  bool stripShown = false;
  bool spectrumShown = true;
  tuner.finishAfter(2, [&] {
    stripShown = uiControlVisible(panelHandle, PANEL_STRIPCHART);
    spectrumShown = uiControlVisible(panelHandle, PANEL_SPECTRUM);
  });
  uiCallLogEnable(true);
  ASSERT_EQ(tuner.run(), 0);
  const auto log = uiCallLog();
  const int pitchPresented = firstIndex(log, visibility(PANEL_STRIPCHART, 0));
  const int beatPresented = firstIndex(log, visibility(PANEL_STRIPCHART, 1));
  ASSERT_GE(pitchPresented, 0);
  ASSERT_GE(beatPresented, 0);
  EXPECT_LT(pitchPresented, beatPresented);
  EXPECT_TRUE(stripShown);
  EXPECT_FALSE(spectrumShown);
  // The first beat pass restarted the ring.
  EXPECT_EQ(firstIndex(log, "ClearStripChart 33") > beatPresented, true);
}

TEST(MainLoop, BackFromBeatModeClearsPitchDisplaysAndKeepsRecordControlsHidden) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.onPass([](long long pass) {
    if (pass == 1) {
      TunerRun::click(PANEL_MODE);  // to beat mode, after one measurement
    } else if (pass == 5) {
      uiCallLogClear();
      TunerRun::click(PANEL_MODE);  // back to pitch mode
    }
  });
  std::vector<std::string> log;
  bool recordControlsShown = true;
  bool pitchGraphsShown = false;
  tuner.finishAfter(7, [&] {
    log = uiCallLog();
    recordControlsShown = uiControlVisible(panelHandle, PANEL_POINTS) ||
                          uiControlVisible(panelHandle, PANEL_SHIFT) ||
                          uiControlVisible(panelHandle, PANEL_REFRESH);
    pitchGraphsShown = uiControlVisible(panelHandle, PANEL_SPECTRUM) &&
                       !uiControlVisible(panelHandle, PANEL_STRIPCHART);
  });
  uiCallLogEnable(true);
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_FALSE(recordControlsShown);
  EXPECT_TRUE(pitchGraphsShown);
  // The change back clears before it shows the pitch controls, and before
  // the next measurement draws anything.
  const int shown = firstIndex(log, visibility(PANEL_STRIPCHART, 0));
  ASSERT_GE(shown, 0);
  const std::vector<std::string> before(log.begin(), log.begin() + shown);
  auto has = [&](const std::string& entry) {
    return std::find(before.begin(), before.end(), entry) != before.end();
  };
  EXPECT_TRUE(has("SetCtrlVal 23 "));
  for (int j = 0; j < 8; ++j) {
    EXPECT_TRUE(has("SetCtrlVal " + std::to_string(panelPartialName[j]) + " "));
    EXPECT_TRUE(has("SetCtrlVal " + std::to_string(panelPartialCent[j]) + " "));
  }
  const auto deletions = operationsNamed(before, {"DeleteGraphPlot"});
  EXPECT_EQ(deletions.size(), 8u + 3u);  // eight zoom plots, waveform, spectrum, red bars
  EXPECT_EQ(operationsNamed(before, {"PlotXY", "PlotWaveform", "PlotY"}).size(), 0u);
}

// Every way into and out of the two views: the mode at the start, the view,
// and whether the mode switch was flipped while the view was up. After the
// view is left, the mode the switch shows runs on with its own controls:
// beat mode keeps adding points to the chart, pitch mode measures again and
// shows its sampling actions.
struct ViewVisit {
  const char* name;
  const char* startMode;
  int view;            // PANEL_TUNE or PANEL_PIANO
  bool switchInside;   // the mode switch flipped while the view is up
};
void PrintTo(const ViewVisit& v, std::ostream* os) { *os << v.name; }

class LeavingAView : public ::testing::TestWithParam<ViewVisit> {};

TEST_P(LeavingAView, TheModeTheSwitchShowsRunsOn) {
  const ViewVisit& v = GetParam();
  const bool beatAfter = (std::string(v.startMode) == "beat") != v.switchInside;
  // Passes: a pitch pass is one measurement (4 s of program clock), a beat
  // or Tune pass a few milliseconds; beat mode is given 300 passes after the
  // view, about 1.5 s of sound, 128 points.
  constexpr long long kEnter = 2, kSwitch = 5, kLeave = 8;
  const long long end = kLeave + (beatAfter ? 300 : 3);
  TunerRun tuner({"--input", "tone:A4", "--mode", v.startMode});
  int pointsAtLeave = -1;
  int waveformAtLeave = -1;
  tuner.onPass([&](long long pass) {
    if (pass == kEnter) TunerRun::click(v.view);
    if (pass == kSwitch && v.switchInside) TunerRun::click(PANEL_MODE);
    if (pass == kLeave) {
      TunerRun::click(v.view);
      pointsAtLeave = uiStripPointCount(panelHandle, PANEL_STRIPCHART);
      waveformAtLeave = waveformHandle;
    }
  });
  int points = -1;
  bool stripShown = false, spectrumShown = false, sampleShown = false;
  std::string note;
  tuner.finishAfter(end, [&] {
    note = TunerRun::text(PANEL_NOTE);
    points = uiStripPointCount(panelHandle, PANEL_STRIPCHART);
    stripShown = uiControlVisible(panelHandle, PANEL_STRIPCHART);
    spectrumShown = uiControlVisible(panelHandle, PANEL_SPECTRUM);
    sampleShown = uiControlVisible(panelHandle, PANEL_SAMPLE);
  });
  uiCallLogEnable(true);
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_EQ(mode != 0, beatAfter);
  EXPECT_EQ(stripShown, beatAfter);
  EXPECT_EQ(spectrumShown, !beatAfter);
  EXPECT_EQ(sampleShown, !beatAfter);
  if (beatAfter) {
    // Points arrive four to a beat buffer (46 ms of sound), whatever the
    // chart held before.
    EXPECT_GT(points, 80) << "before the view was left: " << pointsAtLeave;
  } else {
    EXPECT_NE(waveformHandle, waveformAtLeave) << "no measurement after the view was left";
    EXPECT_EQ(note, "A4");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Visits, LeavingAView,
    ::testing::Values(ViewVisit{"pitch_tune", "pitch", PANEL_TUNE, false},
                      ViewVisit{"pitch_tune_to_beat", "pitch", PANEL_TUNE, true},
                      ViewVisit{"beat_tune", "beat", PANEL_TUNE, false},
                      ViewVisit{"beat_tune_to_pitch", "beat", PANEL_TUNE, true},
                      ViewVisit{"pitch_piano", "pitch", PANEL_PIANO, false},
                      ViewVisit{"pitch_piano_to_beat", "pitch", PANEL_PIANO, true},
                      ViewVisit{"beat_piano", "beat", PANEL_PIANO, false},
                      ViewVisit{"beat_piano_to_pitch", "beat", PANEL_PIANO, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainLoop, StartUpShowsTheFirstRecordAndTheDefaults) {
  TunerRun tuner({"--input", "tone:A4"});
  int shiftShown = 0;
  int pointsShown = 0;
  double sensitivityShown = 0.0;
  int shiftAtStart = -1;
  int sensitivityColor = -1, lampOn = -1, lampOff = -1;
  tuner.finishAfter(0, [&] {
    shiftShown = TunerRun::value(PANEL_SHIFT);
    pointsShown = TunerRun::value(PANEL_POINTS);
    sensitivityShown = uiControlDouble(panelHandle, PANEL_SENSITIVITY);
    shiftAtStart = shift;
    GetCtrlAttribute(panelHandle, PANEL_SENSITIVITY, kAttrTextColor, &sensitivityColor);
    GetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, &lampOn);
    GetCtrlAttribute(panelHandle, PANEL_LED, kAttrOffColor, &lampOff);
  });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_EQ(shiftShown, 1000);
  EXPECT_EQ(pointsShown, 65536);
  EXPECT_DOUBLE_EQ(sensitivityShown, 2.8284271247461903);
  EXPECT_NE(waveformHandle, 0);
  EXPECT_NE(spectrumHandle, 0);
  // The start-up spectrum keeps every bin; the record has no offset, so
  // bin 0 is tiny but the tone's A4 peak is there.
  EXPECT_GT(afwaveIn[654], 1.0);
  EXPECT_EQ(shiftAtStart, 0);  // untouched until the first measurement reads the controls
  EXPECT_EQ(sensitivityColor, 0x00FFF0);
  EXPECT_EQ(lampOn, kColorGreen) << "before the first cycle turns it red";
  EXPECT_EQ(lampOff, kColorYellow);
}

// The two callbacks of the shell act on a commit only, and the help
// callback starts the help page's command line.
class ShellCallback : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_NE(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 0);
    uiSetDesktopOpener("/bin/true");  // an opener that shows nothing
    uiCallLogEnable(true);
    uiCallLogClear();
  }
  void TearDown() override {
    uiCallLogEnable(false);
    uiSetDesktopOpener("");
  }
};

TEST_P(ShellCallback, ActsOnACommitOnly) {
  const int event = GetParam();
  quitFlag = 0;
  err = 12345;
  EXPECT_EQ(quitCallback(0, PANEL_QUIT_BUTTON, event, nullptr, 0, 0), 0);
  EXPECT_EQ(helpCallback(0, PANEL_HELP_BUTTON, event, nullptr, 0, 0), 0);
  const auto launched = operationsNamed(uiCallLog(), {"LaunchExecutable"});
  if (event == kEventCommit) {
    EXPECT_EQ(quitFlag, 1);
    EXPECT_EQ(uiCallLog(), std::vector<std::string>{"LaunchExecutable notepad pianotuning.hlp"});
    EXPECT_EQ(err, 0) << "started";
  } else {
    EXPECT_EQ(quitFlag, 0);
    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(err, 12345);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, ShellCallback, ::testing::Values(0, kEventCommit, 2, 3, 11),
                         [](const auto& info) { return "event" + std::to_string(info.param); });

// The measurement's callback too: any other event does nothing at all.
TEST(MeasurementCallback, IgnoresEveryEventButACommit) {
  ASSERT_NE(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 0);
  setSimulatedClock(true);  // the clock moves only when the program waits
  uiCallLogEnable(true);
  for (const int event : {0, 2, 3, 11}) {
    uiCallLogClear();
    const double before = clockNow();
    EXPECT_EQ(refreshCallback(panelHandle, PANEL_REFRESH, event, nullptr, 0, 0), 0);
    EXPECT_TRUE(uiCallLog().empty()) << "event " << event << ": " << uiCallLog().front();
    EXPECT_EQ(clockNow(), before) << "event " << event << " waited";
  }
  uiCallLogEnable(false);
}

// A source chosen while no device is open (none could be at start-up) gets
// the device opened, and the next pass starts over as after a change of
// mode: in beat mode the ring is queued afresh and the chart fills.
TEST(MainLoop, ASourceChosenWhenNoDeviceOpenedStartsTheModeAfresh) {
  // No live device: a sound configuration that does not read, so the sound
  // system cannot start (and no plugin of the machine's is loaded), and
  // every device as if unplugged all the same.
  const fs::path alsa = freshDir("no-sound-system") / "alsa.conf";
  std::ofstream(alsa) << "this is { not an ALSA configuration\n";
  setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);
  waveInSimulateDeviceLoss(true);
  TunerRun tuner({"--mode", "beat"});
  int pointsBefore = -1;
  tuner.onPass([&](long long pass) {
    if (pass == 20) {
      pointsBefore = uiStripPointCount(panelHandle, PANEL_STRIPCHART);
      std::string error;
      EXPECT_TRUE(waveInSwitchSource("tone:A4,beats=2", &error)) << error;
    }
  });
  int points = -1;
  tuner.finishAfter(320, [&] { points = uiStripPointCount(panelHandle, PANEL_STRIPCHART); });
  ASSERT_EQ(tuner.run(), 0);
  waveInSimulateDeviceLoss(false);
  EXPECT_EQ(pointsBefore, 0) << "no device, no sound";
  EXPECT_GT(points, 80) << "300 passes of the tone: about 1.5 s, 128 points";
}

struct StartFailure {
  const char* name;
  const char* panelText;  // nullptr: no panel file at all
  const char* reason;     // expected in the message
};
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class StartUpFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartUpFailure, ExitsMinusOneNamingTheFileAndReason) {
  const StartFailure& c = GetParam();
  const fs::path dir = freshDir(c.name);
  if (c.panelText != nullptr) {
    std::ofstream(dir / "piano-tuning.uir") << c.panelText;
  }
  const Outcome outcome = runProgramIn(dir, "--fast --input tone:A4");
  EXPECT_EQ(outcome.exitCode, 255);  // -1
  EXPECT_NE(outcome.stderrText.find("piano-tuning.uir"), std::string::npos) << outcome.stderrText;
  EXPECT_NE(outcome.stderrText.find(c.reason), std::string::npos) << outcome.stderrText;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFailure,
    ::testing::Values(
        StartFailure{"missing", nullptr, "not found"},
        StartFailure{"malformed", "<ui version=\"4.0\"><widget class=\"QWidget\">", "malformed"},
        StartFailure{"unknown_callback",
                     "<?xml version=\"1.0\"?><ui version=\"4.0\"><class>Panel</class>"
                     "<widget class=\"QWidget\" name=\"panel\"><widget class=\"QPushButton\" name=\"b\">"
                     "<property name=\"controlId\"><number>45</number></property>"
                     "<property name=\"callback\"><string>noSuchCallback</string></property>"
                     "</widget></widget></ui>",
                     "noSuchCallback"}),
    [](const auto& info) { return std::string(info.param.name); });

// The snapshot is the point of such a run: one that cannot be written makes
// the run a failure, with the message saying so.
TEST(MainLoop, SnapshotThatCannotBeWrittenExitsOne) {
  const fs::path dir = freshDir("snapshot");
  // Beside the copy of the program that runs there.
  fs::copy_file(TUNING_SOURCE_DIR "/data/piano-tuning.uir", dir / "piano-tuning.uir");
  const Outcome outcome =
      runProgramIn(dir, "--fast --input tone:A4 --quit-after 2 --snapshot /nonexistent-dir/x.png");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.stderrText.find("cannot write the snapshot /nonexistent-dir/x.png"), std::string::npos)
      << outcome.stderrText;
  const Outcome written = runProgramIn(dir, "--fast --input tone:A4 --quit-after 2 --snapshot shot.png");
  EXPECT_EQ(written.exitCode, 0) << written.stderrText;
  EXPECT_TRUE(fs::is_regular_file(dir / "shot.png"));
}

std::string realPanelText() {
  std::ifstream in(std::string(TUNING_SOURCE_DIR) + "/data/piano-tuning.uir");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A panel file whose Qt Quick widget would run the QML beside it as it loads.
const char kQuickPanel[] =
    "<?xml version=\"1.0\"?><ui version=\"4.0\"><widget class=\"QWidget\" name=\"panel\">"
    "<widget class=\"QQuickWidget\" name=\"q\"><property name=\"source\"><url><string>evil.qml</string>"
    "</url></property></widget></widget></ui>";

// Lines of stderr, leaving out a leak checker's closing report.
int lineCount(const std::string& text) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-----------------------------------------------------", 0) == 0) break;
    ++n;
  }
  return n;
}

struct PanelFault {
  const char* name;
  std::string panelText;
  const char* reason;
};

void PrintTo(const PanelFault& c, std::ostream* os) { *os << c.name; }

class PanelBesideProgram : public ::testing::TestWithParam<PanelFault> {};

// Both the tuner and `analyze` refuse the panel in one line and exit -1
// (analyze: 1, its code for a panel that cannot be loaded).
TEST_P(PanelBesideProgram, IsRefusedInOneLineNamingTheFault) {
  const PanelFault& c = GetParam();
  const fs::path dir = freshDir(std::string("fault-") + c.name);
  std::ofstream(dir / "piano-tuning.uir") << c.panelText;
  const Outcome tuner = runProgramIn(dir, "--fast --input tone:A4 --quit-after 2");
  EXPECT_EQ(tuner.exitCode, 255);
  EXPECT_NE(tuner.stderrText.find(c.reason), std::string::npos) << tuner.stderrText;
  EXPECT_EQ(lineCount(tuner.stderrText), 1) << tuner.stderrText;
  const Outcome analyze = runProgramIn(dir, "analyze /nonexistent.wav");
  EXPECT_EQ(analyze.exitCode, 1);
  EXPECT_NE(analyze.stderrText.find(c.reason), std::string::npos) << analyze.stderrText;
  EXPECT_EQ(lineCount(analyze.stderrText), 1) << analyze.stderrText;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelBesideProgram,
    ::testing::Values(
        PanelFault{"quick_widget", kQuickPanel, "class 'QQuickWidget'"},
        PanelFault{"no_quit_callback",
                   replaced(realPanelText(), "<string>quitCallback</string>", "<string></string>"),
                   "no control bound to quitCallback"},
        PanelFault{"no_shift_input",
                   replaced(realPanelText(), "<number>17</number>", "<number>117</number>"),
                   "no control 17 (PANEL_SHIFT)"},
        PanelFault{"graph_as_label",
                   replaced(realPanelText(), "class=\"TuningGraph\" name=\"partialGraph8\"",
                            "class=\"QLabel\" name=\"partialGraph8\""),
                   "control 2 (PANEL_PARTIAL_GRAPH_8) is a text display, not a graph"},
        PanelFault{"deep", std::string("<?xml version=\"1.0\"?><ui version=\"4.0\">") +
                               [] {
                                 std::string s;
                                 for (int n = 0; n < 40000; ++n) s += "<widget class=\"QWidget\" name=\"w\">";
                                 for (int n = 0; n < 40000; ++n) s += "</widget>";
                                 return s;
                               }() + "</ui>",
                   "nests elements more than"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stranger's panel file in the working folder is never loaded: the tuner
// starts with its own and ends normally.
TEST(PanelFile, TheWorkingFoldersIsIgnored) {
  const fs::path dir = freshDir("strangers-folder");
  std::ofstream(dir / "piano-tuning.uir") << kQuickPanel;
  std::ofstream(dir / "evil.qml") << "import QtQuick\nItem { Component.onCompleted: Qt.openUrlExternally('x') }\n";
  const fs::path err = dir / "stderr.txt";
  const std::string command = "cd '" + dir.string() + "' && env -u PIANO_TUNING_PANEL QT_QPA_PLATFORM=offscreen timeout 60 '" +
                              TUNING_PROGRAM + "' --fast --input tone:A4 --quit-after 2 >/dev/null 2>'" +
                              err.string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << text;
  fs::remove_all(dir);
}

struct NoDisplay {
  const char* name;
  const char* environment;  // what `env` is given before the program
};

class StartWithoutDisplay : public ::testing::TestWithParam<NoDisplay> {};

// As from a text console or an ssh session without X forwarding: one line
// that says what is missing and what works without it, and the status of
// every start-up failure.
TEST_P(StartWithoutDisplay, SaysSoInOneLineAndExitsMinusOne) {
  const fs::path dir = freshDir(GetParam().name);
  const fs::path err = dir / "stderr.txt";
  const std::string command = std::string("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY ") +
                              GetParam().environment + " '" + TUNING_PROGRAM + "' --fast --input tone:A4 2>'" +
                              err.string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal, not an exit: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);  // -1
  std::ifstream in(err);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << "one line, not Qt's own advice";
  EXPECT_NE(lines[0].find("no display found"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("analyze"), std::string::npos) << lines[0];
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartWithoutDisplay,
    ::testing::Values(NoDisplay{"unset", ""},
                      NoDisplay{"unreachable", "DISPLAY=/nonexistent-x-socket-of-piano-tuning:0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RememberedRun {
  const char* name;
  const char* options;
  const char* note;  // what the first measurement names
};
void PrintTo(const RememberedRun& r, std::ostream* os) { *os << r.name; }

class RememberedInput : public ::testing::TestWithParam<RememberedRun> {};

// The input chosen from the window last time (in the user's settings) is
// where the next run listens, unless its command line names one.
TEST_P(RememberedInput, IsUsedUnlessTheCommandLineChoosesOne) {
  const fs::path dir = freshDir(std::string("remembered-") + GetParam().name);
  fs::create_directories(dir / "config" / "piano-tuning");
  std::ofstream(dir / "config" / "piano-tuning" / "piano-tuning.conf") << "[input]\nsource=tone:C4\ndevice=\n";
  const fs::path log = dir / "visit.jsonl";
  const std::string command = "XDG_CONFIG_HOME='" + (dir / "config").string() + "' QT_QPA_PLATFORM=offscreen '" +
                              TUNING_PROGRAM + "' --fast --quit-after 2 --log '" + log.string() + "' " +
                              GetParam().options + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(log);
  std::string first;
  ASSERT_TRUE(std::getline(in, first)) << "no measurement logged";
  EXPECT_NE(first.find(std::string("\"note\": \"") + GetParam().note + "\""), std::string::npos) << first;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Runs, RememberedInput,
                         ::testing::Values(RememberedRun{"no_options", "", "C4"},
                                           RememberedRun{"input_option", "--input tone:A4", "A4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionLog, OneWholeLinePerMeasurementWithFundamental) {
  const fs::path dir = freshDir("log");
  const fs::path log = dir / "visit.jsonl";
  {
    TunerRun tuner({"--input", "tone:A4", "--quit-after", "3", "--log", log.string()});
    tuner.onPass([](long long pass) {
      if (pass == 1) {
        TunerRun::click(PANEL_REF);
      }
    });
    ASSERT_EQ(tuner.run(), 0);
  }
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"note\": \"A4\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"reference\": null"), std::string::npos);
  EXPECT_NE(lines[0].find("\"bars\": []"), std::string::npos);
  EXPECT_NE(lines[2].find("\"reference\": \"A4\""), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("{\"label\": \"1:1\", \"value\": "), std::string::npos) << lines[2];
  for (const auto& line : lines) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    EXPECT_NE(line.find("\"time\": \"20"), std::string::npos);
  }
  fs::remove_all(dir);
}

TEST(SessionLog, UnwritablePathIsAnArgumentError) {
  const fs::path dir = freshDir("badlog");
  const Outcome outcome = runProgramIn(dir, "--fast --input tone:A4 --log /nonexistent-dir/visit.jsonl");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_NE(outcome.stderrText.find("/nonexistent-dir/visit.jsonl"), std::string::npos) << outcome.stderrText;
  fs::remove_all(dir);
}
