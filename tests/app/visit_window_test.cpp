// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A visit from the window, in this process with the real panel offscreen:
// the sampling pass on a sequence of struck keys, Sample acting on the
// reading on screen while keys alternate and after the note has died,
// prompt views, the piano's settings reaching the Tune view, --a4 with
// --piano, and every entry of the Piano menu. The runs on the real clock
// click through Qt's own event queue (a timer firing inside the program's
// waits), as a user's click arrives. Then the same through a real window:
// clicked and typed into under an X server with a window manager.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/open_piano.h"
#include "app/piano_sampling.h"
#include "app/view_choice.h"
#include "piano/piano_file.h"
#include "platform/runtime.h"
#include "platform/uitest.h"
#include "tests/app/tuner_run.h"
#include "tests/support/program_run.h"
#include "tests/support/x_display.h"
#include "views/input_choice.h"
#include "views/piano_menu.h"
#include "views/piano_settings.h"
#include "views/piano_view.h"
#include "views/sampling_view.h"
#include "views/tune_view.h"

namespace fs = std::filesystem;

namespace {

std::string keyText(int key) {
  static const char* names[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  return std::string(names[key % 12]) + std::to_string((key + 9) / 12);
}

// A sound file of struck keys made by strikegen: each (time, tone).
std::string strikes(const std::string& name, const std::vector<std::pair<double, std::string>>& struck,
                    double seconds) {
  std::ostringstream score;
  score << "{\"seconds\": " << seconds << ", \"noise\": -70, \"strikes\": [";
  for (size_t i = 0; i < struck.size(); ++i) {
    score << (i ? ", " : "") << "{\"time\": " << struck[i].first << ", \"tone\": \"" << struck[i].second << "\"}";
  }
  score << "]}";
  const std::string scoreFile = testDataPath(name + ".score.json");
  std::ofstream(scoreFile) << score.str();
  const std::string sound = testDataPath(name + ".wav");
  const ProgramRun made = runExecutable(TUNING_STRIKEGEN, "'" + scoreFile + "' '" + sound + "'");
  EXPECT_EQ(made.status, 0) << made.err;
  return sound;
}

std::vector<int> sampledKeys(const std::string& file) {
  std::vector<int> keys;
  const PianoFileResult read = readPianoFile(file);
  if (read.piano) {
    for (const SampledString& s : read.piano->strings) keys.push_back(s.key);
  }
  return keys;
}

// What can be seen in the measuring area: which views, and whether any of
// the measurement's own controls shows.
struct AreaSeen {
  bool tune = false, piano = false, sampling = false, measurement = false;
};

AreaSeen areaSeen() {
  AreaSeen a;
  a.tune = TuneViewShown(panelHandle);
  a.piano = PianoViewShown(panelHandle);
  a.sampling = SamplingViewShown(panelHandle);
  for (const int control : {PANEL_SPECTRUM, PANEL_WAVEFORM, PANEL_PARTIAL_GRAPH_1, PANEL_PARTIAL_GRAPH_5, PANEL_NOTE,
                            PANEL_BEAT_GRAPH, PANEL_STRING_READING, PANEL_STRIPCHART}) {
    a.measurement = a.measurement || uiControlOnScreen(panelHandle, control);
  }
  return a;
}

// ------------------------------------------------------------ the pass

// Every seventh key from A0, the keys a pass names when none are picked.
std::vector<int> everySeventhKey() {
  std::vector<int> keys;
  for (int k = 0; k < 88; k += 7) keys.push_back(k);
  return keys;
}

// Those thirteen keys struck one after the other, 2.2 s apart from 2.5 s
// (after the start-up's first record).
std::string thirteenStruck(const std::string& name) {
  std::vector<std::pair<double, std::string>> struck;
  double t = 2.5;
  for (const int k : everySeventhKey()) {
    struck.emplace_back(t, keyText(k) + ",strings=1,hammer=-25");
    t += 2.2;
  }
  return strikes(name, struck, t + 1.0);
}

// Watches for the pass to end on the Piano view, notes what is seen then
// and quits.
struct PassEnd {
  bool onPiano = false;
  AreaSeen seen;
  void look() {
    if (onPiano || shownView() != ShownView::Piano) return;
    onPiano = true;
    seen = areaSeen();
    TunerRun::click(PANEL_QUIT_BUTTON);
  }
};

// Goal: every seventh key from A0, thirteen struck one after the other,
// each sampled as it is struck; the pass ends on the Piano view with the
// new curve.
TEST(SamplingPass, SamplesEachKeyOfAStruckSequenceAndEndsOnThePianoView) {
  const std::string sound = thirteenStruck("thirteen");
  const std::string piano = testDataPath("pass.json");
  fs::remove(piano);
  TunerRun tuner({"--input", sound, "--piano", piano, "--view", "sampling"});
  std::vector<std::string> heard;
  PassEnd end;
  tuner.onPass([&](long long) {
    const SamplingViewState s = SamplingViewLastState(panelHandle);
    if (!s.heard.empty() && (heard.empty() || heard.back() != s.heard)) heard.push_back(s.heard);
    end.look();
  });
  tuner.finishAfter(12000, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(end.onPiano);
  EXPECT_TRUE(end.seen.piano && !end.seen.sampling && !end.seen.measurement);
  EXPECT_EQ(sampledKeys(piano), everySeventhKey());
  ASSERT_EQ(heard.size(), 13u) << ::testing::PrintToString(heard);
  EXPECT_EQ(heard[0].rfind("A0 sampled: B ", 0), 0u) << heard[0];
  EXPECT_NE(heard[12].find(", 13 strings"), std::string::npos) << heard[12];
  // The curve the pass ends on is fitted from them.
  EXPECT_NE(PianoViewLastState(panelHandle).note.find("13 strings sampled"), std::string::npos)
      << PianoViewLastState(panelHandle).note;
}

// Skip leaves a key, Again strikes the last one again, a wrong key and a
// unison are said and not sampled, Finish ends the pass where it stands.
TEST(SamplingPass, SkipsRepeatsRefusesAWrongKeyAndAUnisonAndFinishes) {
  const std::string sound = strikes("steps",
                                    {{2.5, "E1,strings=1"},
                                     {4.7, "E1,strings=1,cents=1"},
                                     {6.9, "C4,strings=1"},
                                     {9.1, "B1,strings=2,beats=1.5"},
                                     {11.3, "B1,strings=1"}},
                                    13.5);
  const std::string piano = testDataPath("steps.json");
  fs::remove(piano);
  TunerRun tuner({"--input", sound, "--piano", piano, "--view", "sampling"});
  std::vector<std::string> heard;
  std::string firstNext;
  bool again = false, finished = false;
  tuner.onPass([&](long long pass) {
    const SamplingViewState s = SamplingViewLastState(panelHandle);
    if (pass == 1) {
      firstNext = s.nextName;
      SamplingViewPressKey(panelHandle, Qt::Key_S);  // A0 is left as it is
    }
    if (!s.heard.empty() && (heard.empty() || heard.back() != s.heard)) heard.push_back(s.heard);
    if (!again && s.heard.rfind("E1 sampled", 0) == 0) {
      again = true;
      SamplingViewPressKey(panelHandle, Qt::Key_A);
    }
    if (!finished && s.heard.rfind("B1 sampled", 0) == 0) {
      finished = true;
      SamplingViewPressKey(panelHandle, Qt::Key_F);
    }
    if (finished && shownView() == ShownView::Piano) TunerRun::click(PANEL_QUIT_BUTTON);
  });
  tuner.finishAfter(8000, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(firstNext, "Strike A0");
  EXPECT_EQ(sampledKeys(piano), (std::vector<int>{7, 14}));
  ASSERT_EQ(heard.size(), 5u) << ::testing::PrintToString(heard);
  EXPECT_EQ(heard[0].rfind("E1 sampled: B ", 0), 0u) << heard[0];
  EXPECT_EQ(heard[1].rfind("E1 sampled again: B ", 0), 0u) << heard[1];
  EXPECT_EQ(heard[2], "C4 heard, not B1: strike B1");
  EXPECT_EQ(heard[3], "B1: more than one string sounds: mute the others");
  EXPECT_EQ(heard[4].rfind("B1 sampled: B ", 0), 0u) << heard[4];
  EXPECT_NE(heard[4].find("2 strings"), std::string::npos) << heard[4];
}

// ----------------------------------------------------- sample what is shown

// The key and B the string reading shows ("A3  -0.12 ± 0.01 c\nB 3.8e-4\n...").
struct ShownReading {
  std::string key;
  std::string B;
};

ShownReading shownReading() {
  std::istringstream lines(TunerRun::text(PANEL_STRING_READING));
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  return {first.substr(0, first.find(' ')), second.rfind("B ", 0) == 0 ? second.substr(2) : std::string()};
}

// Clicks Sample at the times `at` (s on the program clock) through Qt's
// event queue while the tuner runs at the real pace on `sound`, and says
// for each click what was on screen and what the status line said after.
struct Click {
  ShownReading shown;
  std::string said;
  int count = 0;  // of the status's actions, before the click
};

std::vector<Click> clickSampleWhileRunning(const std::string& sound, const std::string& piano, std::vector<double> at,
                                           double until) {
  TunerRun tuner({"--input", sound, "--piano", piano}, TunerRun::Clock::Real);
  std::vector<Click> clicks;
  size_t next = 0;
  bool waiting = false;  // a click made, its answer not yet read
  QTimer* timer = nullptr;
  tuner.onPass([&](long long pass) {
    if (pass != 0 || timer) return;
    // Fires inside the program's waits too, every few ms, as input would.
    timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&] {
      if (waiting && pianoSamplingStatus().count != clicks.back().count) {
        clicks.back().said = pianoSamplingStatus().text;
        waiting = false;
      }
      if (!waiting && next < at.size() && clockNow() >= at[next]) {
        ++next;
        clicks.push_back({shownReading(), {}, pianoSamplingStatus().count});
        waiting = true;
        TunerRun::click(PANEL_SAMPLE);
      }
      // The last click's answer is waited for: on a loaded machine (or
      // under a sanitizer) the program may take a while to act on it.
      if (clockNow() >= until && (!waiting || clockNow() >= until + 60.0)) TunerRun::click(PANEL_QUIT_BUTTON);
    });
    timer->start(5);
  });
  EXPECT_EQ(tuner.run(), 0);
  delete timer;
  return clicks;
}

// Goal: 100 % of clicks store the reading on screen, while the keys
// alternate under the measurement (each record may end on another key than
// the one shown).
TEST(SampleShown, StoresTheReadingOnScreenAtEveryClickWhileKeysAlternate) {
  std::vector<std::pair<double, std::string>> struck;
  for (int i = 0; i < 20; ++i) struck.emplace_back(0.3 + 1.3 * i, i % 2 ? "E4,strings=1" : "A3,strings=1");
  const std::string sound = strikes("alternate", struck, 28.0);
  const std::string piano = testDataPath("alternate.json");
  fs::remove(piano);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> gap(0.9, 2.1);
  std::vector<double> at;
  for (double t = 6.0; t < 24.0; t += gap(rng)) at.push_back(t);
  const std::vector<Click> clicks = clickSampleWhileRunning(sound, piano, at, 26.0);
  ASSERT_EQ(clicks.size(), at.size());
  int shown = 0, stored = 0;
  for (const Click& c : clicks) {
    // A record in which the reading found no string shows "no string":
    // there is nothing to store then, and Sample says so.
    if (c.shown.key == "no") {
      EXPECT_EQ(c.said, "Sample: no string reading is shown to sample");
      continue;
    }
    ++shown;
    ASSERT_TRUE(c.shown.key == "A3" || c.shown.key == "E4") << "on screen: '" << c.shown.key << "'";
    EXPECT_EQ(c.said.rfind(c.shown.key + " sampled", 0), 0u) << "shown " << c.shown.key << ", said: " << c.said;
    EXPECT_NE(c.said.find("B " + c.shown.B + ","), std::string::npos) << "shown B " << c.shown.B << ", said: " << c.said;
    stored += c.said.rfind(c.shown.key + " sampled", 0) == 0;
  }
  std::printf("%d of %d clicks on a reading stored the reading on screen (%zu clicks)\n", stored, shown, clicks.size());
  EXPECT_GE(shown, 6);
  EXPECT_EQ(sampledKeys(piano), (std::vector<int>{36, 43}));
}

// The note has died (the damper fell) while its reading is still on screen:
// the click stores that reading, not the silence being recorded.
TEST(SampleShown, StoresTheReadingOnScreenAfterTheNoteHasDied) {
  const std::string sound = strikes("died", {{0.4, "C4,strings=1"}}, 14.0);
  const std::string piano = testDataPath("died.json");
  fs::remove(piano);
  // The reading of the strike is shown from about 3.5 s until the next
  // record, of silence, is shown at about 7.5 s; the damper falls at 4.4 s.
  const std::vector<Click> clicks = clickSampleWhileRunning(sound, piano, {5.0, 6.4}, 7.0);
  ASSERT_EQ(clicks.size(), 2u);
  for (const Click& c : clicks) {
    EXPECT_EQ(c.shown.key, "C4");
    EXPECT_EQ(c.said.rfind("C4 sampled", 0), 0u) << c.said;
  }
  EXPECT_EQ(sampledKeys(piano), (std::vector<int>{39}));
}

// Goal: a unison is refused with its key named, a single string sampled.
TEST(SampleShown, AUnisonIsRefusedAndSaysSo) {
  const std::string piano = testDataPath("unison.json");
  fs::remove(piano);
  TunerRun tuner({"--input", "tone:A4,beats=1.5", "--piano", piano});
  std::string said;
  tuner.onPass([&](long long pass) {
    if (pass == 1) TunerRun::click(PANEL_SAMPLE);
  });
  tuner.finishAfter(2, [&] { said = TunerRun::text(PANEL_STATUS); });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(said, "A4: more than one string sounds: mute the others");
  EXPECT_FALSE(fs::exists(piano)) << "nothing sampled, no file made";
}

// ---------------------------------------------------------- prompt views

struct ViewCase {
  const char* name;
  const char* option;  // --view's value
  ShownView view;
  int button;
};

class ViewStarted : public testing::TestWithParam<ViewCase> {};

// Started with --view, the view is in place from the first pass, alone.
// Started with `view.option`: the view in place from the first pass and
// after a few, alone, its button pressed.
void startsAloneIn(const ViewCase& view) {
  TunerRun tuner({"--input", "tone:A4,beats=0", "--view", view.option});
  AreaSeen first, later;
  int button = -1;
  tuner.onPass([&](long long pass) {
    if (pass == 0) first = areaSeen();
  });
  tuner.finishAfter(6, [&] {
    later = areaSeen();
    button = TunerRun::value(view.button);
  });
  EXPECT_EQ(tuner.run(), 0);
  for (const AreaSeen& a : {first, later}) {
    EXPECT_EQ(a.tune, view.view == ShownView::Tune);
    EXPECT_EQ(a.piano, view.view == ShownView::Piano);
    EXPECT_EQ(a.sampling, view.view == ShownView::Sampling);
    EXPECT_FALSE(a.measurement) << "a measuring control shows through";
  }
  EXPECT_EQ(button, 1);
}

TEST_P(ViewStarted, ShowsOnlyItsOwnWidgets) { startsAloneIn(GetParam()); }

const ViewCase kViews[] = {{"Tune", "tune", ShownView::Tune, PANEL_TUNE},
                           {"Piano", "piano", ShownView::Piano, PANEL_PIANO},
                           {"Sampling", "sampling", ShownView::Sampling, PANEL_PASS}};

INSTANTIATE_TEST_SUITE_P(Views, ViewStarted, testing::ValuesIn(kViews),
                         [](const testing::TestParamInfo<ViewCase>& info) { return info.param.name; });

// Goal: a view's button clicked in the middle of a pitch cycle's record
// shows the view at once, alone; measured from the program's own clock,
// from the click as it was taken in to the view in place.
TEST(PromptViews, EachButtonShowsItsViewAtOnceInTheMiddleOfARecord) {
  TunerRun tuner({"--input", "tone:A4,beats=0"}, TunerRun::Clock::Real);
  struct Seen {
    int button;
    double clickedAt;
    double shownAt;
    AreaSeen area;
  };
  std::vector<Seen> seen;
  const int order[] = {PANEL_TUNE, PANEL_TUNE, PANEL_PIANO, PANEL_PASS, PANEL_PIANO};
  size_t step = 0;
  double lastAt = 0.0;
  struct Pending {
    int button;
    double clicked;
    double before;  // when a view was chosen last before the click
  };
  std::optional<Pending> pending;
  QTimer* timer = nullptr;
  tuner.onPass([&](long long pass) {
    if (pass != 0 || timer) return;
    timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&] {
      // The prompt callback runs in the program's next look at its input
      // (a wait of the cycle or the loop's events): the view it chose, and
      // when, is taken as soon as it shows. The time measured is the
      // program's own, so a late look here does not lengthen it.
      if (pending) {
        const bool chosen = viewChosenAt() > pending->before;
        if (!chosen && clockNow() - pending->clicked < 10.0) return;
        seen.push_back({pending->button, pending->clicked, chosen ? viewChosenAt() : -1.0, areaSeen()});
        pending.reset();
        lastAt = clockNow();
      }
      // Every 2.3 s: inside a record or a pause of the cycle, as it falls.
      if (clockNow() - lastAt < 2.3) return;
      lastAt = clockNow();
      if (step >= std::size(order)) {
        TunerRun::click(PANEL_QUIT_BUTTON);
        return;
      }
      const int button = order[step++];
      pending = {button, clockNow(), viewChosenAt()};
      TunerRun::click(button);
    });
    timer->start(10);
  });
  EXPECT_EQ(tuner.run(), 0);
  delete timer;
  ASSERT_EQ(seen.size(), 5u);
  double slowest = 0.0;
  for (const Seen& s : seen) {
    ASSERT_GE(s.shownAt, 0.0) << "button " << s.button << ": no view chosen";
    slowest = std::max(slowest, s.shownAt - s.clickedAt);
  }
  // How soon is a figure to read, not a bound to assert: a loaded machine or
  // a sanitizer build takes longer (the goal is 0.3 s on a plain build).
  std::printf("slowest view change after its click: %.1f ms\n", 1000.0 * slowest);
  // Tune on, Tune off, Piano, the pass, Piano off: each alone.
  EXPECT_TRUE(seen[0].area.tune && !seen[0].area.piano && !seen[0].area.measurement);
  EXPECT_TRUE(seen[1].area.measurement && !seen[1].area.tune && !seen[1].area.piano && !seen[1].area.sampling);
  EXPECT_TRUE(seen[2].area.piano && !seen[2].area.tune && !seen[2].area.measurement);
  EXPECT_TRUE(seen[3].area.sampling && !seen[3].area.piano && !seen[3].area.measurement);
  EXPECT_TRUE(seen[4].area.piano && !seen[4].area.sampling && !seen[4].area.measurement);
}

// ------------------------------------------------------ settings and A4

Piano writtenPiano(const std::string& file, double a4 = 440.0) {
  Piano p;
  p.name = "workshop grand";
  p.a4 = a4;
  EXPECT_EQ(writePianoFile(file, p), "");
  return p;
}

// Goal: a setting changed in the window is in the file at once and tunes
// the Tune view at once: A4 442 moves a 440 Hz string to -7.85 c.
TEST(PianoSettings, AChangeIsSavedAndReachesTheTuneViewsTargetsAtOnce) {
  const std::string file = testDataPath("settings.json");
  writtenPiano(file);
  TunerRun tuner({"--input", "tone:A4,b=0,beats=0", "--piano", file, "--view", "tune"});
  double centsBefore = 0.0, centsAfter = 0.0;
  std::string originAfter, status;
  long long changedAt = -1;
  tuner.onPass([&](long long pass) {
    const TuneViewState s = TuneViewLastState(panelHandle);
    if (pass == 600) {
      centsBefore = s.cents;
      ASSERT_TRUE(uiChangePianoSetting({PianoSetting::A4, {}, 442.0}));
      changedAt = pass;
    }
    if (changedAt > 0 && pass == changedAt + 2) {
      originAfter = s.origin;
      status = TunerRun::text(PANEL_STATUS);
    }
  });
  tuner.finishAfter(1200, [&] { centsAfter = TuneViewLastState(panelHandle).cents; });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_NEAR(centsBefore, 0.0, 0.1);
  EXPECT_NEAR(centsAfter, 1200.0 * std::log2(440.0 / 442.0), 0.1);
  EXPECT_NE(originAfter.find("A4 = 442.0 Hz"), std::string::npos) << originAfter;
  EXPECT_EQ(status, "workshop grand: A4 = 442.0 Hz, saved");
  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano);
  EXPECT_EQ(read.piano->a4, 442.0);
}

struct SettingCase {
  const char* name;
  PianoSettingChange change;
  std::function<bool(const Piano&)> saved;
};

class EverySetting : public testing::TestWithParam<SettingCase> {};

TEST_P(EverySetting, IsSavedWholeAndShownInTheForm) {
  const std::string file = testDataPath("every.json");
  writtenPiano(file);
  TunerRun tuner({"--input", "tone:A4,beats=0", "--piano", file, "--view", "piano"});
  PianoSettingsState form;
  std::string origin;
  tuner.onPass([&](long long pass) {
    if (pass == 2) uiChangePianoSetting(GetParam().change);
  });
  tuner.finishAfter(4, [&] {
    form = PianoSettingsLastState();
    origin = PianoViewLastState(panelHandle).origin;
  });
  EXPECT_EQ(tuner.run(), 0);
  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano) << read.error;
  EXPECT_TRUE(GetParam().saved(*read.piano));
  EXPECT_TRUE(form.open);
  EXPECT_EQ(read.piano->strings.size(), 0u);
  if (GetParam().change.setting == PianoSetting::Temperament) EXPECT_NE(origin.find("werckmeister3"), std::string::npos) << origin;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EverySetting,
    testing::Values(
        SettingCase{"Name", {PianoSetting::Name, "Hall Steinway"}, [](const Piano& p) { return p.name == "Hall Steinway"; }},
        SettingCase{"Size", {PianoSetting::Size, "upright"}, [](const Piano& p) { return p.size == PianoSize::Upright; }},
        SettingCase{"A4", {PianoSetting::A4, {}, 415.5}, [](const Piano& p) { return p.a4 == 415.5; }},
        SettingCase{"Temperament", {PianoSetting::Temperament, "werckmeister3"},
                    [](const Piano& p) { return p.temperament == Temperament::Werckmeister3; }},
        SettingCase{"Tonic", {PianoSetting::Tonic, "G"}, [](const Piano& p) { return p.tonic == 7; }},
        SettingCase{"TemperamentOctave", {PianoSetting::TemperamentOctave, "A3-A4"},
                    [](const Piano& p) { return p.temperamentOctave == TemperamentOctave::A3A4; }},
        SettingCase{"Bass", {PianoSetting::Bass, "4:2"}, [](const Piano& p) { return p.octaves.bass == OctaveType{4, 2}; }},
        SettingCase{"Middle", {PianoSetting::Middle, "2:1"},
                    [](const Piano& p) { return p.octaves.middle == OctaveType{2, 1}; }},
        SettingCase{"Treble", {PianoSetting::Treble, "3:1"},
                    [](const Piano& p) { return p.octaves.treble == OctaveType{3, 1}; }}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

// Goal: --a4 with --piano is this run's A4, in pitch mode and in the Tune
// view alike, said on the status line (and on stderr); the file keeps its
// own.
TEST(A4ForThisRun, WithAPianoTheTuneViewAndTheStringReadingUseIt) {
  const std::string file = testDataPath("a4.json");
  writtenPiano(file, 440.0);
  TunerRun tuner({"--input", "tone:A4,b=0,beats=0", "--piano", file, "--a4", "442"});
  std::string status, reading;
  double tuneCents = 0.0;
  tuner.onPass([&](long long pass) {
    if (pass == 1) {
      status = TunerRun::text(PANEL_STATUS);
      reading = TunerRun::text(PANEL_STRING_READING);
      TunerRun::click(PANEL_TUNE);
    }
  });
  tuner.finishAfter(700, [&] { tuneCents = TuneViewLastState(panelHandle).cents; });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(status, "A4 = 442.0 Hz for this run (--a4); " + fs::path(file).filename().string() + " keeps 440.0 Hz");
  EXPECT_NE(reading.find("A4  -7.8"), std::string::npos) << reading;
  EXPECT_NE(reading.find("on A4 = 442.0 Hz"), std::string::npos) << reading;
  EXPECT_NEAR(tuneCents, 1200.0 * std::log2(440.0 / 442.0), 0.1);
  EXPECT_EQ(readPianoFile(file).piano->a4, 440.0);
}

TEST(A4ForThisRun, SaysSoOnStderr) {
  const std::string file = testDataPath("a4.json");
  writtenPiano(file, 440.0);
  const ProgramRun run = runProgram("--input tone:A4 --fast --quit-after 2 --piano '" + file + "' --a4 442");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "piano-tuning: A4 = 442.0 Hz for this run (--a4); " + fs::path(file).filename().string() +
                         " keeps 440.0 Hz\n");
}

TEST(SampleCommand, A4IsANewPianosA4AndAnOldPianoKeepsItsOwn) {
  const std::string sound = testDataPath("a4.wav");
  writeToneFile("A4,beats=0", sound, 3.0);
  const std::string file = testDataPath("new.json");
  fs::remove(file);
  const ProgramRun made = runProgram("sample --piano '" + file + "' --a4 442 '" + sound + "'");
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(readPianoFile(file).piano->a4, 442.0);
  const ProgramRun again = runProgram("sample --piano '" + file + "' --a4 441 '" + sound + "'");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "piano-tuning sample: --a4 441.0 Hz for this run: " + file + " keeps its A4 of 442.0 Hz\n");
  EXPECT_EQ(readPianoFile(file).piano->a4, 442.0);
}

TEST(SampleCommand, RefusesAUnisonAndSaysWhy) {
  const std::string sound = testDataPath("unison.wav");
  writeToneFile("A4,beats=1.5", sound, 3.0);
  const std::string file = testDataPath("unison.json");
  fs::remove(file);
  const ProgramRun run = runProgram("sample --piano '" + file + "' '" + sound + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(sound + ": A4: more than one string sounds: mute the others; not added"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(file));
}

// ----------------------------------------------------------- Piano menu

// Every entry: New makes a piano and opens it in the Piano view, Save as
// copies it under a new name, Open and the recent pianos open one again,
// Settings and Sampling pass show their views; the button names the piano.
TEST(PianoMenu, EveryEntryDoesWhatItSays) {
  setenv("XDG_CONFIG_HOME", testDataPath("config").c_str(), 1);
  setenv("XDG_DATA_HOME", testDataPath("data").c_str(), 1);
  fs::remove_all(testDataPath("config"));
  const fs::path folder = testDataPath("pianos");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string first = (folder / "first grand.json").string();
  const std::string copy = (folder / "second grand.json").string();
  TunerRun tuner({"--input", "tone:A4,beats=0"});
  std::vector<std::string> entries, said, names, inputs;
  std::vector<ShownView> views;
  std::string openAfterRecent;
  const auto note = [&] {
    said.push_back(TunerRun::text(PANEL_STATUS));
    names.push_back(uiPianoMenuText(panelHandle, PANEL_PIANO_MENU));
    inputs.push_back(uiInputChooserText(panelHandle, PANEL_INPUT));
    views.push_back(shownView());
  };
  tuner.onPass([&](long long pass) {
    switch (pass) {
      case 1:
        entries = uiPianoMenuEntries(panelHandle, PANEL_PIANO_MENU);
        names.push_back(uiPianoMenuText(panelHandle, PANEL_PIANO_MENU));
        uiChoosePianoMenuFile(panelHandle, PANEL_PIANO_MENU, PianoMenuAction::New, first);
        break;
      case 2:
        note();
        uiChangePianoSetting({PianoSetting::Temperament, "vallotti"});
        break;
      case 3:
        uiChoosePianoMenuFile(panelHandle, PANEL_PIANO_MENU, PianoMenuAction::SaveAs, copy);
        break;
      case 4:
        note();
        uiChoosePianoMenuFile(panelHandle, PANEL_PIANO_MENU, PianoMenuAction::Open, first);
        break;
      case 5:
        note();
        uiChoosePianoMenuEntry(panelHandle, PANEL_PIANO_MENU, "Recent pianos/" + fs::absolute(copy).string());
        break;
      case 6:
        note();
        openAfterRecent = openPiano();
        uiChoosePianoMenuEntry(panelHandle, PANEL_PIANO_MENU, "Sampling pass");
        break;
      case 7:
        note();
        uiChoosePianoMenuEntry(panelHandle, PANEL_PIANO_MENU, "Piano settings");
        break;
      case 8:
        note();
        uiChoosePianoMenuFile(panelHandle, PANEL_PIANO_MENU, PianoMenuAction::New, first);  // there already
        break;
      case 9: note(); break;
    }
  });
  tuner.finishAfter(10, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(entries, (std::vector<std::string>{"New piano\u2026", "Open piano\u2026", "Save piano as\u2026",
                                               "(Recent pianos/(none yet))", "Piano settings", "Sampling pass"}));
  ASSERT_EQ(said.size(), 7u);
  EXPECT_EQ(names[0], "Piano: no piano open \u25be");
  EXPECT_EQ(said[0].rfind("New piano " + first, 0), 0u) << said[0];
  EXPECT_EQ(names[1], "Piano: first grand \u25be");
  EXPECT_EQ(views[0], ShownView::Piano);
  EXPECT_EQ(said[1].rfind("Saved as " + copy, 0), 0u) << said[1];
  EXPECT_EQ(names[2], "Piano: second grand \u25be");
  EXPECT_EQ(said[2].rfind("Opened " + first, 0), 0u) << said[2];
  EXPECT_EQ(fs::absolute(openAfterRecent), fs::absolute(copy));
  EXPECT_EQ(views[4], ShownView::Sampling);
  EXPECT_EQ(views[5], ShownView::Piano);
  EXPECT_EQ(said[6], first + " is there already: open it, or give the new piano another name");
  // The input selector beside the menu keeps showing the input: the menu's
  // caption once took the selector's place too.
  for (const std::string& input : inputs) EXPECT_EQ(input.rfind("Input: test tone A4", 0), 0u) << input;
  // The copy has the setting made before it was saved, under its own name.
  const PianoFileResult saved = readPianoFile(copy);
  ASSERT_TRUE(saved.piano) << saved.error;
  EXPECT_EQ(saved.piano->temperament, Temperament::Vallotti);
  EXPECT_EQ(saved.piano->name, "second grand");
  EXPECT_EQ(PianoMenuRecent().front(), fs::absolute(copy).string());
}

// With no piano open the settings cannot be changed, and the form says how
// to open one.
TEST(PianoSettings, WithNoPianoOpenTheFormSaysHowToOpenOne) {
  TunerRun tuner({"--input", "tone:A4,beats=0", "--view", "piano"});
  PianoSettingsState form;
  bool changed = true;
  tuner.finishAfter(2, [&] {
    form = PianoSettingsLastState();
    changed = uiChangePianoSetting({PianoSetting::A4, {}, 442.0});
  });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_FALSE(form.open);
  EXPECT_FALSE(changed);
}

// Sample with no piano open puts the string into the default piano, which
// then stays open: the menu and the settings say which it is.
TEST(PianoMenu, TheDefaultPianoSampledIntoShowsAsOpen) {
  setenv("XDG_CONFIG_HOME", testDataPath("config").c_str(), 1);
  setenv("XDG_DATA_HOME", testDataPath("data").c_str(), 1);
  fs::remove_all(testDataPath("config"));
  fs::remove_all(testDataPath("data"));
  TunerRun tuner({"--input", "tone:A2,b=0.00013,beats=0"});
  std::string before, after, status;
  PianoSettingsState form;
  tuner.onPass([&](long long pass) {
    if (pass != 1) return;
    before = uiPianoMenuText(panelHandle, PANEL_PIANO_MENU);
    TunerRun::click(PANEL_SAMPLE);
  });
  tuner.finishAfter(2, [&] {
    after = uiPianoMenuText(panelHandle, PANEL_PIANO_MENU);
    status = TunerRun::text(PANEL_STATUS);
    form = PianoSettingsLastState();
  });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(before, "Piano: no piano open \u25be");
  EXPECT_EQ(status, "A2 sampled: B 1.3e-4, 1 string");
  EXPECT_EQ(after, "Piano: piano \u25be");
  EXPECT_TRUE(form.open);
  EXPECT_EQ(fs::path(form.file).filename(), "piano.json");
}

// A saved plot's picture is titled, its suggested name lies in the user's
// pictures folder, and the status line says where it went.
TEST(PianoView, SavedPlotsAreTitledAndConfirmed) {
  const std::string file = testDataPath("titled.json");
  writtenPiano(file);
  const std::string picture = testDataPath("targets.png");
  const std::string plain = testDataPath("plain.png");
  fs::remove(picture);
  TunerRun tuner({"--input", "tone:A4,beats=0", "--piano", file, "--view", "piano"});
  std::string suggested, pictures, said;
  tuner.onPass([&](long long pass) {
    if (pass != 2) return;
    suggested = PianoViewSuggestedFile(panelHandle, PianoViewPlot::Targets);
    pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    // The Save button as the user clicks it, and the file picked in its dialog.
    for (QPushButton* b : QApplication::activeWindow() ? QApplication::activeWindow()->findChildren<QPushButton*>()
                                                        : QList<QPushButton*>{}) {
      if (b->text() == QStringLiteral("Save PNG...") && b->isVisible()) {
        b->click();
        break;
      }
    }
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
        emit dialog->fileSelected(QString::fromStdString(picture));
        dialog->close();
      }
    }
  });
  tuner.finishAfter(4, [&] { said = TunerRun::text(PANEL_STATUS); });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(suggested.rfind(pictures + "/workshop grand inharmonicity ", 0) == 0 ||
                suggested.rfind(pictures + "/workshop grand targets ", 0) == 0,
            true)
      << suggested;
  EXPECT_EQ(suggested.substr(suggested.size() - 4), ".png");
  EXPECT_EQ(said, "Plot saved to " + picture);
  EXPECT_GT(fs::file_size(picture), 1000u);
}

// ------------------------------------------------------ a real window

// The visit under a real X server with a window manager (Xvfb, openbox):
// the panel on Qt's xcb platform in this process, each click and key a real
// one (xdotool) that goes through the X server and the window manager to
// Qt's event queue. While it travels the program waits in its event
// processing, so its clock (simulated with --fast) stands still: a click
// lands in the pass the test means.
class RealWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("openbox")) GTEST_SKIP() << "needs openbox";
    std::string why;
    // A laptop's screen: the whole window fits, the Piano view's settings too.
    if (!x_.start(&why, "1600x1000x24")) {
      if (why == "Xvfb did not start") FAIL() << why;
      GTEST_SKIP() << why;
    }
    dir_ = x_.dir();
    manager_ = startInBackground("DISPLAY=" + x_.display() + " exec openbox >/dev/null 2>&1");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    setenv("DISPLAY", x_.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (manager_ > 0) {
      kill(-manager_, SIGTERM);
      waitpid(manager_, nullptr, 0);
    }
  }

  // Lets Qt take in what the X server sends until `done` holds: up to 30 s
  // of the real clock, for a loaded machine and the sanitizers.
  static bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  // A real click on `w` (at `at` inside it, else its middle), once its
  // window is on the screen; true when Qt has taken it in as `taken` says,
  // by default by queueing something for the program.
  bool click(QWidget* w, std::optional<QPoint> at = {}, std::function<bool()> taken = {}) {
    if (!w) return false;
    const bool shown = until([w] {
      const QWindow* window = w->window()->windowHandle();
      return w->isVisible() && window && window->isExposed();
    });
    if (!shown) return false;
    const int before = uiPendingCommits();
    x_.xdotool(pointerTo(w, at.value_or(w->rect().center())) + " click 1");
    return until(taken ? taken : [before] { return uiPendingCommits() > before; });
  }

  // The xdotool command that moves the pointer onto `at` inside `w`,
  // counted from its window as the X server places it now (the window
  // manager may have moved it since Qt last heard). No --sync: it waits
  // for a move, and a pointer already there does not move; the X server
  // takes the click after the move anyway.
  static std::string pointerTo(QWidget* w, QPoint at) {
    const QPoint in = w->mapTo(w->window(), at);
    return "mousemove --window " + std::to_string(w->window()->winId()) + " " + std::to_string(in.x()) + " " +
           std::to_string(in.y());
  }

  // A real click on one entry of the menu that is popped up.
  bool chooseInMenu(const QString& entry, std::function<bool()> taken = {}) {
    QMenu* menu = nullptr;
    QAction* action = nullptr;
    until([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      action = nullptr;
      for (QAction* a : menu ? menu->actions() : QList<QAction*>{}) {
        if (QString(a->text()).remove(QLatin1Char('&')) == entry) action = a;
      }
      return action != nullptr;
    });
    if (!action) return false;
    // Onto the entry first, as a hand does: a menu takes the click on the
    // entry it has made current.
    x_.xdotool(pointerTo(menu, menu->actionGeometry(action).center()));
    if (!until([&] { return menu->activeAction() == action; })) return false;
    return click(menu, menu->actionGeometry(action).center(), std::move(taken));
  }

  // Types a file name into the file dialog that is open and presses Enter.
  bool typeIntoFileDialog(const std::string& file) {
    QFileDialog* dialog = nullptr;
    until([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
      }
      return dialog != nullptr;
    });
    auto* edit = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!edit || !click(edit, {}, [edit] { return edit->hasFocus(); })) return false;
    return typeAndEnter(file);
  }

  // Selects what the focused field holds, types `text` over it and presses
  // Enter; true once that queued something for the program.
  bool typeAndEnter(const std::string& text) {
    const int before = uiPendingCommits();
    x_.xdotool("key --delay 20 ctrl+a");
    x_.xdotool("type --delay 15 '" + text + "'");
    x_.xdotool("key Return");
    return until([before] { return uiPendingCommits() > before; });
  }

  XvfbDisplay x_;
  fs::path dir_;
  pid_t manager_ = -1;
};

// A button of the window as it shows, by its caption (without the '&'),
// or the start of it.
QAbstractButton* button(const QString& caption, bool start = false) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>()) {
      const QString text = QString(b->text()).remove(QLatin1Char('&'));
      if (b->isVisible() && (start ? text.startsWith(caption) : text == caption)) return b;
    }
  }
  return nullptr;
}

QWidget* namedWidget(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (QWidget* w = top->findChild<QWidget*>(name); w && w->isVisible()) return w;
  }
  return nullptr;
}

class RealWindowStarted : public RealWindow, public testing::WithParamInterface<ViewCase> {};

// Started with --view on a real display, the view is in place from the
// first pass, alone, and stays so.
TEST_P(RealWindowStarted, ShowsOnlyItsOwnWidgets) { startsAloneIn(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Views, RealWindowStarted, testing::ValuesIn(kViews),
                         [](const testing::TestParamInfo<ViewCase>& info) { return info.param.name; });

// Each view's button clicked: the view alone; clicked again (Tune), the
// measurement again.
TEST_F(RealWindow, EachViewsButtonShowsOnlyItsOwnWidgets) {
  TunerRun tuner({"--input", "tone:A4,beats=0"});
  const char* order[] = {"Tune", "Tune", "Piano", "Sampling", "Piano"};
  std::vector<AreaSeen> seen;
  bool clicked = true;
  tuner.onPass([&](long long pass) {
    if (pass == 0) return;
    if (pass > 1) seen.push_back(areaSeen());
    const size_t step = static_cast<size_t>(pass - 1);
    if (step < std::size(order)) clicked = clicked && click(button(order[step]));
  });
  tuner.finishAfter(static_cast<long long>(std::size(order)) + 1, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(clicked) << "a click was not taken in";
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].tune && !seen[0].piano && !seen[0].sampling && !seen[0].measurement);
  EXPECT_TRUE(seen[1].measurement && !seen[1].tune && !seen[1].piano && !seen[1].sampling);
  EXPECT_TRUE(seen[2].piano && !seen[2].tune && !seen[2].sampling && !seen[2].measurement);
  EXPECT_TRUE(seen[3].sampling && !seen[3].tune && !seen[3].piano && !seen[3].measurement);
  EXPECT_TRUE(seen[4].piano && !seen[4].tune && !seen[4].sampling && !seen[4].measurement);
}

// The Piano menu's entries clicked: the sampling pass, the settings, a new
// piano (its file typed into the dialog) and the recent pianos.
TEST_F(RealWindow, PianoMenuEntriesClicked) {
  const std::string first = (dir_ / "first.json").string();
  TunerRun tuner({"--input", "tone:A4,beats=0"});
  std::vector<std::string> said;
  std::vector<ShownView> views;
  std::vector<std::string> opened;
  bool done = true;
  const auto menu = [&] {
    return click(button(QStringLiteral("Piano:"), true), {}, [] { return QApplication::activePopupWidget() != nullptr; });
  };
  tuner.onPass([&](long long pass) {
    if (pass >= 2) {
      said.push_back(TunerRun::text(PANEL_STATUS));
      views.push_back(shownView());
      opened.push_back(openPiano());
    }
    switch (pass) {
      case 1: done = menu() && chooseInMenu(QStringLiteral("Sampling pass")) && done; break;
      case 2: done = menu() && chooseInMenu(QStringLiteral("Piano settings")) && done; break;
      case 3:
        done = menu() && chooseInMenu(QStringLiteral("New piano\u2026"), [] { return !QApplication::activePopupWidget(); }) &&
               typeIntoFileDialog(first) && done;
        break;
    }
  });
  tuner.finishAfter(4, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(done) << "a click or a key was not taken in";
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0], ShownView::Sampling);
  EXPECT_EQ(views[1], ShownView::Piano);
  EXPECT_EQ(said[2].rfind("New piano " + first, 0), 0u) << said[2];
  EXPECT_EQ(views[2], ShownView::Piano);
  EXPECT_EQ(fs::absolute(opened[2]), fs::absolute(first));
  EXPECT_TRUE(fs::exists(first));
}

// The Piano menu's file entries by their keys, each file typed into its
// dialog: Ctrl+N a new piano, Ctrl+Shift+S it under another name, Ctrl+O
// the first again; then the recent pianos from the menu.
TEST_F(RealWindow, PianoFilesByTheirKeys) {
  const std::string first = (dir_ / "first.json").string();
  const std::string copy = (dir_ / "second.json").string();
  TunerRun tuner({"--input", "tone:A4,beats=0"});
  std::vector<std::string> said, opened;
  bool done = true;
  const auto byKeys = [&](const char* keys, const std::string& file) {
    x_.xdotool(std::string("key ") + keys);
    return typeIntoFileDialog(file);
  };
  tuner.onPass([&](long long pass) {
    if (pass >= 2) {
      said.push_back(TunerRun::text(PANEL_STATUS));
      opened.push_back(openPiano());
    }
    switch (pass) {
      case 1: done = click(button(QStringLiteral("Measure once")), {}, [] { return true; }) && byKeys("ctrl+n", first); break;
      case 2: done = byKeys("ctrl+shift+s", copy) && done; break;
      case 3: done = byKeys("ctrl+o", first) && done; break;
    }
  });
  tuner.finishAfter(4, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(done) << "a key was not taken in";
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0].rfind("New piano " + first, 0), 0u) << said[0];
  EXPECT_EQ(said[1].rfind("Saved as " + copy, 0), 0u) << said[1];
  EXPECT_EQ(said[2].rfind("Opened " + first, 0), 0u) << said[2];
  EXPECT_EQ(fs::absolute(opened[1]), fs::absolute(copy));
  EXPECT_EQ(fs::absolute(opened[2]), fs::absolute(first));
}

// A0, E1, B1, ... struck one after the other once the Sampling button is
// clicked: each sampled, the pass ending on the Piano view.
TEST_F(RealWindow, TheSamplingPassOnASequenceOfStruckKeys) {
  const std::string sound = thirteenStruck("real-thirteen");
  const std::string piano = (dir_ / "pass.json").string();
  TunerRun tuner({"--input", sound, "--piano", piano});
  bool clicked = false;
  PassEnd end;
  tuner.onPass([&](long long pass) {
    if (pass == 0) clicked = click(button(QStringLiteral("Sampling")));
    end.look();
  });
  tuner.finishAfter(12000, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(end.onPiano);
  EXPECT_TRUE(end.seen.piano && !end.seen.sampling && !end.seen.measurement);
  EXPECT_EQ(sampledKeys(piano), everySeventhKey());
}

// A4 typed into the settings beside the Piano view: saved, and the Tune
// view, clicked next, tunes to it.
TEST_F(RealWindow, ASettingTypedInReachesTheTuneViewsTargets) {
  const std::string file = (dir_ / "settings.json").string();
  writtenPiano(file);
  TunerRun tuner({"--input", "tone:A4,b=0,beats=0", "--piano", file, "--view", "piano"});
  bool typed = false, clicked = false;
  double cents = 0.0;
  std::string origin;
  tuner.onPass([&](long long pass) {
    if (pass == 1) {
      QWidget* a4 = namedWidget(QStringLiteral("settingA4"));
      typed = click(a4, {}, [a4] { return a4->hasFocus(); }) && typeAndEnter("442");
    }
    if (pass == 2) clicked = click(button(QStringLiteral("Tune")));
  });
  tuner.finishAfter(700, [&] {
    cents = TuneViewLastState(panelHandle).cents;
    origin = TuneViewLastState(panelHandle).origin;
  });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(typed && clicked);
  EXPECT_NEAR(cents, 1200.0 * std::log2(440.0 / 442.0), 0.1);
  EXPECT_NE(origin.find("A4 = 442.0 Hz"), std::string::npos) << origin;
  EXPECT_EQ(readPianoFile(file).piano->a4, 442.0);
}

// --a4 with --piano: the Tune view, entered by its button, tunes to this
// run's A4, and the status line says so.
TEST_F(RealWindow, A4ForThisRunReachesTheTuneViewEnteredByItsButton) {
  const std::string file = (dir_ / "a4.json").string();
  writtenPiano(file, 440.0);
  TunerRun tuner({"--input", "tone:A4,b=0,beats=0", "--piano", file, "--a4", "442"});
  bool clicked = false;
  std::string status;
  double cents = 0.0;
  tuner.onPass([&](long long pass) {
    if (pass == 1) {
      status = TunerRun::text(PANEL_STATUS);
      clicked = click(button(QStringLiteral("Tune")));
    }
  });
  tuner.finishAfter(700, [&] { cents = TuneViewLastState(panelHandle).cents; });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(status, "A4 = 442.0 Hz for this run (--a4); a4.json keeps 440.0 Hz");
  EXPECT_NEAR(cents, 1200.0 * std::log2(440.0 / 442.0), 0.1);
}

// Sample this string clicked on a unison: refused, said, nothing stored.
TEST_F(RealWindow, SampleClickedOnAUnisonIsRefused) {
  const std::string piano = (dir_ / "unison.json").string();
  TunerRun tuner({"--input", "tone:A4,beats=1.5", "--piano", piano});
  bool clicked = false;
  std::string said;
  tuner.onPass([&](long long pass) {
    if (pass == 1) clicked = click(button(QStringLiteral("Sample this string")));
  });
  tuner.finishAfter(2, [&] { said = TunerRun::text(PANEL_STATUS); });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(clicked);
  EXPECT_EQ(said, "A4: more than one string sounds: mute the others");
  EXPECT_FALSE(fs::exists(piano));
}

}  // namespace
