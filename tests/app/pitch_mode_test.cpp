// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end behaviour of pitch mode as a user sees it: the real loop, the
// real panel offscreen, the simulated clock and test-tone sources.
#include <gtest/gtest.h>

#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/wavein_sources.h"
#include "tests/app/tuner_run.h"

namespace {

void switchSource(const std::string& input) {
  std::string error;
  ASSERT_TRUE(waveInSwitchSource(input, &error)) << error;
}

int countOf(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<int>(std::count(log.begin(), log.end(), entry));
}

// Index of the first log entry starting with `prefix` at or after `from`; -1 if none.
int findFrom(const std::vector<std::string>& log, const std::string& prefix, int from = 0) {
  for (int n = from; n < static_cast<int>(log.size()); ++n) {
    if (log[n].rfind(prefix, 0) == 0) {
      return n;
    }
  }
  return -1;
}

// Index of the first log entry equal to `entry` at or after `from`; -1 if none.
int findEntry(const std::vector<std::string>& log, const std::string& entry, int from = 0) {
  for (int n = std::max(from, 0); n < static_cast<int>(log.size()); ++n) {
    if (log[n] == entry) {
      return n;
    }
  }
  return -1;
}

}  // namespace

static void checkA4Display();
static void checkOctaveBars();

TEST(PitchMode, MeasuresTheNoteWithItsPartialsNamesAndCents) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.finishAfter(1, [] { checkA4Display(); });
  ASSERT_EQ(tuner.run(), 0);
}

void checkA4Display() {
  EXPECT_EQ(TunerRun::text(PANEL_NOTE), "A4");
  // The harmonic series of A4 with the tone's slight stretch: the keys are
  // those of partials 1..8 (440, 880, 1320, 1760, 2200, 2640, 3080, 3520 Hz).
  const char* keys[] = {"A4", "A5", "E6", "A6", "C#7", "E7", "G7", "A7"};
  for (int j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(TunerRun::text(panelPartialName[j]), keys[j]);
    EXPECT_EQ(TunerRun::text(panelPartialCent[j]), centStr[j]);
    EXPECT_NE(plotPartialHandle[j], 0);
  }
  // In tune: the fundamental within a cent of the key (bin width 0.67 Hz
  // and the centroid resolve far better than that).
  EXPECT_NEAR(cent[0], 0.0, 1.0);
  EXPECT_NEAR(fp[0], 440.0, 0.3);
}

TEST(PitchMode, LampIsRedWhileMeasuringThenGreenThenYellow) {
  TunerRun tuner({"--input", "tone:A4", "--quit-after", "2"});
  uiCallLogEnable(true);
  ASSERT_EQ(tuner.run(), 0);
  std::vector<std::string> lamp;
  for (const auto& entry : uiCallLog()) {
    if (entry.rfind("SetCtrlAttribute 27 " + std::to_string(kAttrOnColor) + " ", 0) == 0) {
      lamp.push_back(entry.substr(entry.rfind(' ') + 1));
    }
  }
  const std::string red = std::to_string(kColorRed);
  const std::string green = std::to_string(kColorGreen);
  const std::string yellow = std::to_string(kColorYellow);
  // Start-up sets green as the first on colour; then two cycles.
  EXPECT_EQ(lamp, (std::vector<std::string>{green, red, green, yellow, red, green, yellow}));

  // Within a cycle: red before the record is queued, green after the display.
  const auto log = uiCallLog();
  // From green on, the cycle's pauses with the event processing after each:
  // green, redraw, 2 s, events, yellow, events, 0.5 s, events.
  const std::string onColor = "SetCtrlAttribute 27 " + std::to_string(kAttrOnColor) + " ";
  const int firstGreen = findEntry(log, onColor + std::to_string(kColorGreen), findEntry(log, onColor + std::to_string(kColorRed)));
  ASSERT_GE(firstGreen, 0);
  std::vector<std::string> tail;
  for (int n = firstGreen; n < static_cast<int>(log.size()) && tail.size() < 8; ++n) {
    const std::string& e = log[n];
    if (e.rfind(onColor, 0) == 0 || e.rfind("Delay ", 0) == 0 || e == "ProcessSystemEvents" || e == "ProcessDrawEvents") {
      tail.push_back(e);
    }
  }
  EXPECT_EQ(tail, (std::vector<std::string>{onColor + green, "ProcessDrawEvents", "Delay 2", "ProcessSystemEvents",
                                            onColor + yellow, "ProcessSystemEvents", "Delay 0.5",
                                            "ProcessSystemEvents"}));
  const int redAt = findFrom(log, "SetCtrlAttribute 27 " + std::to_string(kAttrOnColor) + " " + red);
  const int noteAt = findFrom(log, "SetCtrlVal 23 A4", redAt);
  const int greenAt = findFrom(log, "SetCtrlAttribute 27 " + std::to_string(kAttrOnColor) + " " + green, redAt);
  const int pause = findFrom(log, "Delay 2", greenAt);
  ASSERT_GE(redAt, 0);
  EXPECT_LT(redAt, noteAt);
  EXPECT_LT(noteAt, greenAt);
  EXPECT_LT(greenAt, pause);
}

TEST(PitchMode, OctaveAgainstHeldReferenceGivesFourBars) {
  TunerRun tuner({"--input", "tone:A3"});
  tuner.onPass([](long long pass) {
    if (pass == 1) {  // A3 is on display: hold it, then play A4
      TunerRun::click(PANEL_REF);
      switchSource("tone:A4");
    }
  });
  tuner.finishAfter(3, [] { checkOctaveBars(); });
  ASSERT_EQ(tuner.run(), 0);
}

void checkOctaveBars() {
  EXPECT_EQ(uiAxisCaption(panelHandle, PANEL_BEAT_GRAPH, kAxisX), "Ref: A3");
  EXPECT_EQ(TunerRun::text(PANEL_NOTE), "A4");
  const auto bars = TunerRun::bars();
  EXPECT_EQ(bars.labels, (std::vector<std::string>{"2:1", "4:2", "6:3", "8:4"}));
  EXPECT_EQ(bars.xs, (std::vector<double>{0, 1, 2, 3}));
  ASSERT_EQ(bars.red.size(), 4u);
  ASSERT_EQ(bars.blue.size(), 4u);
  // Both notes in tune: each pair beats only by the strings' stretch, under
  // 0.3 % of the partial's frequency (a pairing one key off would be 6 %).
  for (size_t b = 0; b < 4; ++b) {
    const double partialHz = 440.0 * (b + 1);
    EXPECT_LT(std::abs(bars.red[b] + bars.blue[b]), 0.003 * partialHz) << bars.labels[b];
    EXPECT_TRUE(bars.red[b] == 0.0 || bars.blue[b] == 0.0);
  }
}

TEST(PitchMode, SameNoteAgainPairsEqualPartialNumbers) {
  TunerRun tuner({"--input", "tone:A4"});
  tuner.onPass([](long long pass) {
    if (pass == 1) {
      TunerRun::click(PANEL_REF);
    }
  });
  TunerRun::Bars bars;
  tuner.finishAfter(3, [&] { bars = TunerRun::bars(); });
  ASSERT_EQ(tuner.run(), 0);
  ASSERT_FALSE(bars.labels.empty());
  for (size_t b = 0; b < bars.labels.size(); ++b) {
    const std::string expected = std::to_string(b + 1) + ":" + std::to_string(b + 1);
    EXPECT_EQ(bars.labels[b], expected);
  }
  // Value = current minus reference: the same steady tone gives ~0 Hz.
  EXPECT_NEAR(bars.red[0] + bars.blue[0], fp[0] - fp_old[0], 1e-9);
}

TEST(PitchMode, ClearingTheReferenceRemovesBarsAndCaption) {
  TunerRun tuner({"--input", "tone:A4"});
  std::vector<std::string> labelsWhileHeld;
  tuner.onPass([&](long long pass) {
    if (pass == 1) {
      TunerRun::click(PANEL_REF);  // hold
    } else if (pass == 3) {
      labelsWhileHeld = TunerRun::bars().labels;
      TunerRun::click(PANEL_REF);  // clear
    }
  });
  tuner.finishAfter(4, [] {
    EXPECT_EQ(uiAxisCaption(panelHandle, PANEL_BEAT_GRAPH, kAxisX), "");
    EXPECT_TRUE(TunerRun::bars().labels.empty());
    EXPECT_TRUE(uiGraphPlots(panelHandle, PANEL_BEAT_GRAPH).empty());
  });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_FALSE(labelsWhileHeld.empty());
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(namep_old[i], nullptr);
  }
}

TEST(PitchMode, CycleWithoutFundamentalKeepsPreviousBars) {
  // A soft note, so that a threshold of 10 (a floor of 2^(10/2) = 32) lies
  // above every peak of its spectrum while the default floor finds it.
  TunerRun tuner({"--input", "tone:A4,level=0.05"});
  std::vector<std::string> labelsBefore;
  std::vector<std::string> labelsAfter;
  std::string noteAfter = "?";
  tuner.onPass([&](long long pass) {
    if (pass == 1) {
      TunerRun::click(PANEL_REF);
    } else if (pass == 3) {
      labelsBefore = TunerRun::bars().labels;
      uiUserSetValue(panelHandle, PANEL_THRESHOLD, 10);
    }
  });
  tuner.finishAfter(4, [&] {
    labelsAfter = TunerRun::bars().labels;
    noteAfter = TunerRun::text(PANEL_NOTE);
  });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_EQ(fp[0], -1.0);
  EXPECT_EQ(noteAfter, "");
  ASSERT_FALSE(labelsBefore.empty());
  EXPECT_EQ(labelsAfter, labelsBefore);
}

TEST(PitchMode, TickBeforeAnyMeasurementIsUndone) {
  TunerRun tuner({"--input", "tone:A4"});
  int refAfterTick = -1;
  bool beatPlots = true;
  tuner.onPass([&](long long pass) {
    if (pass == 0) {
      TunerRun::click(PANEL_LED);  // stop before the first measurement
      TunerRun::click(PANEL_REF);
    } else if (pass == 2) {
      refAfterTick = TunerRun::value(PANEL_REF);
      TunerRun::click(PANEL_LED);  // and measure
    }
  });
  tuner.finishAfter(4, [&] { beatPlots = !uiGraphPlots(panelHandle, PANEL_BEAT_GRAPH).empty(); });
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_EQ(refAfterTick, 0);
  EXPECT_FALSE(beatPlots);
  EXPECT_EQ(namep_old[0], nullptr);
}

TEST(PitchMode, QuitDuringACycleTakesEffectAfterIt) {
  TunerRun tuner({"--input", "tone:A4"});
  bool clicked = false;
  tuner.onEvents([&] {
    // The first event processing inside a cycle is after the 2 s pause.
    if (!clicked && uiLoopPasses() == 0 && namep[0] != nullptr) {
      clicked = true;
      TunerRun::click(PANEL_QUIT_BUTTON);
    }
  });
  uiCallLogEnable(true);
  ASSERT_EQ(tuner.run(), 0);
  ASSERT_TRUE(clicked);
  const auto log = uiCallLog();
  const int yellow = findEntry(log, "SetCtrlAttribute 27 " + std::to_string(kAttrOnColor) + " " +
                                        std::to_string(kColorYellow));
  const int halfPause = findEntry(log, "Delay 0.5", yellow);
  const int quitAt = findFrom(log, "QuitUserInterface");
  const int discardAt = findFrom(log, "DiscardPanel");
  ASSERT_GE(yellow, 0);
  ASSERT_GE(halfPause, 0) << "the cycle's half-second pause";
  EXPECT_LT(halfPause, quitAt);
  EXPECT_LT(quitAt, discardAt);
  EXPECT_EQ(uiQuitUserInterfaceCalls(), 1);
  // No second measurement was started.
  EXPECT_EQ(countOf(log, "SetCtrlVal 23 A4"), 8);
}

// The Parts apply a setting from the next measurement: First peak ticked
// 0.42 s into the record of an A5 cycle (at the real pace, so the click
// arrives while the program waits for the record) leaves that cycle's A5
// as it was; the next cycle takes the first peak from 1710 Hz up, A6.
TEST(PitchMode, ASettingChangedDuringAMeasurementTakesEffectFromTheNext) {
  const std::string log = std::string(TUNING_TEST_DATA_DIR) + "/setting-during-measurement-" +
                          std::to_string(getpid()) + ".jsonl";
  std::remove(log.c_str());
  TunerRun tuner({"--input", "tone:A5", "--log", log}, TunerRun::Clock::Real);
  int firstPeakShown = -1;
  tuner.onPass([&](long long pass) {
    if (pass == 0) {
      // The pass's cycle starts right after this event processing.
      QTimer::singleShot(420, [] { TunerRun::click(PANEL_FIRST_PEAK); });
    } else if (pass == 1) {
      firstPeakShown = TunerRun::value(PANEL_FIRST_PEAK);
    }
  });
  tuner.finishAfter(2, [] {});
  ASSERT_EQ(tuner.run(), 0);
  EXPECT_EQ(firstPeakShown, 1) << "the box showed the tick from the click on";
  std::ifstream in(log);
  std::vector<std::string> notes;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("\"note\": \"");
    notes.push_back(at == std::string::npos ? line : line.substr(at + 9, line.find('"', at + 9) - at - 9));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"A5", "A6"}));
  std::remove(log.c_str());
}

// The test tone as a demonstration at every key, timed as on a real
// laptop: the drawing and analysis add about 50 ms to each pitch cycle, so
// a cycle (about 4.06 s) outlasts the tone's 4 s strike period and, were the
// tone not struck as each record begins, every record would catch a later
// point of the decay than the one before. Each record must read the key
// and an input level within the 20 to 80 % the Help page asks for, with
// First peak ticked from 1710 Hz up, where the Help page says to tick it.
struct DemoKey {
  std::string name;  // as the tone and the note display spell it
  double hz;
};

std::vector<DemoKey> everyKey() {
  static const char* letters[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  std::vector<DemoKey> keys;
  for (int midi = 21; midi <= 108; ++midi) {
    keys.push_back({std::string(letters[midi % 12]) + std::to_string(midi / 12 - 1),
                    440.0 * std::exp2((midi - 69) / 12.0)});
  }
  return keys;
}

void PrintTo(const DemoKey& key, std::ostream* os) { *os << key.name; }

class ToneDemonstration : public ::testing::TestWithParam<DemoKey> {};

TEST_P(ToneDemonstration, EveryRecordReadsTheKeyAtAUsableLevel) {
  const DemoKey& key = GetParam();
  constexpr int kRecords = 5;
  constexpr double kFirstPeakFromHz = 1710.6;
  TunerRun tuner({"--input", "tone:" + key.name});
  std::vector<std::string> notes;
  std::vector<double> levels;
  tuner.onPass([&](long long pass) {
    if (pass == 0 && key.hz >= kFirstPeakFromHz) {
      TunerRun::click(PANEL_FIRST_PEAK);
    }
    if (pass > 0) {  // the record of the pass before is on display
      notes.push_back(TunerRun::text(PANEL_NOTE));
      levels.push_back(uiControlDouble(panelHandle, PANEL_LEVEL));
    }
    clockSleep(0.05);
  });
  tuner.finishAfter(kRecords, [] {});
  ASSERT_EQ(tuner.run(), 0);
  ASSERT_EQ(notes.size(), static_cast<size_t>(kRecords));
  for (int r = 0; r < kRecords; ++r) {
    SCOPED_TRACE("record " + std::to_string(r + 1));
    EXPECT_EQ(notes[r], key.name);
    EXPECT_GE(levels[r], 20.0);
    EXPECT_LE(levels[r], 80.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, ToneDemonstration, ::testing::ValuesIn(everyKey()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           const size_t sharp = name.find('#');
                           return sharp == std::string::npos ? name : name.replace(sharp, 1, "s");
                         });
