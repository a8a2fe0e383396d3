// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The reference snapshot and the pairing of partials with it, on the real
// panel offscreen, with the partials set directly in the state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/note_table.h"
#include "core/panel_ids.h"
#include "core/session_log.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/uitest.h"
#include "platform/userint.h"

namespace {

// The user clicks the reference box; the tick reaches the program at the
// next event processing, as in the loop before every poll of the box.
void clickReference() {
  uiUserClick(panelHandle, PANEL_REF);
  ProcessSystemEvents();
}

class Reference : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTunerCallbacks();
    ASSERT_NE(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 0);
    panelHandle = LoadPanel(0, TUNING_SOURCE_DIR "/data/piano-tuning.uir", PANEL);
    ASSERT_GT(panelHandle, 0) << PanelLoadError();
    scaleArray();
    points = 65536;
    for (int k = 0; k < points; ++k) {
      f[k] = 44100.0 * k / points;
      afwaveIn[k] = 0.0;
    }
    // Whatever an earlier test in this process held: nothing measured, and
    // one poll of the fresh panel's cleared box forgets any reference.
    for (int j = 0; j < hamonics; ++j) {
      namep[j] = nullptr;
      fp[j] = 0.0;
      apmax[j] = 0.0;
      centStr[j][0] = '\0';
      plotPartialHandle[j] = 0;
    }
    beatHandle = 0;
    beatHandle_blue = 0;
    refCheck();
  }
  void TearDown() override {
    DiscardPanel(panelHandle);
    panelHandle = 0;
  }

  // Partial j on key `key` at `hz` Hz, with a clear single-bin peak so the
  // clarity test passes.
  static void setPartial(int j, int key, double hz) {
    namep[j] = scale[key];
    fp[j] = hz;
    cent[j] = 0.0;
    apmax[j] = 100.0;
    std::snprintf(centStr[j], kCentTextSize, "%.1f", cent[j]);
    afwaveIn[static_cast<int>(hz * points / 44100.0)] = 100.0;
  }

  static std::string caption() { return uiAxisCaption(panelHandle, PANEL_BEAT_GRAPH, kAxisX); }

};

}  // namespace

TEST_F(Reference, UnnamedFundamentalStillHoldsTheNamedPartialsWithoutCrashing) {
  namep[0] = nullptr;  // a fundamental that could not be measured
  std::strcpy(centStr[0], "-----");
  setPartial(1, 48, 440.0);  // A4 as the second partial
  clickReference();
  refCheck();
  EXPECT_EQ(caption(), "Ref: ");
  EXPECT_EQ(uiControlInt(panelHandle, PANEL_REF), 1);
  EXPECT_EQ(namep_old[1], scale[48]);
  ASSERT_NE(heldReferenceName(), nullptr);
  EXPECT_STREQ(heldReferenceName(), "");
}

// Bars drawn against a reference whose fundamental has no name: the log's
// "reference" says what the caption shows ("Ref: " and no name), not that
// nothing is held.
TEST_F(Reference, SessionLogNamesTheReferenceAsTheCaptionDoes) {
  const std::string path = std::string(TUNING_TEST_DATA_DIR) + "/reference-" + std::to_string(getpid()) + ".jsonl";
  std::remove(path.c_str());
  ASSERT_TRUE(sessionLogOpen(path));
  namep[0] = nullptr;
  std::strcpy(centStr[0], "-----");
  setPartial(1, 48, 440.0);
  clickReference();
  refCheck();
  setPartial(0, 48, 440.5);  // A4 measured: its fundamental meets the held A4 partial
  namep[1] = nullptr;
  std::strcpy(centStr[1], "-----");
  showMeasurement();
  clickReference();  // forget it
  refCheck();
  showMeasurement();
  sessionLogClose();

  std::ifstream in(path);
  std::string held;
  std::string none;
  std::getline(in, held);
  std::getline(in, none);
  EXPECT_EQ(caption(), "");
  EXPECT_NE(held.find("\"reference\": \"\", \"bars\": [{\"label\": \"2:1\""), std::string::npos) << held;
  EXPECT_NE(none.find("\"reference\": null, \"bars\": []"), std::string::npos) << none;
  std::remove(path.c_str());
}

TEST_F(Reference, MarkedReferencePartialIsCopiedWithItsMarkAndNeverPairs) {
  setPartial(0, 36, 220.0);  // A3
  setPartial(1, 48, 440.0);  // A4
  std::strcpy(centStr[1], "-----");
  clickReference();
  refCheck();
  EXPECT_EQ(caption(), "Ref: A3");
  EXPECT_STREQ(centStr_old[1], "-----");

  // Now A4 is measured: its fundamental is on the reference's marked
  // second partial, so it gets no bar.
  for (int j = 0; j < hamonics; ++j) {
    namep[j] = nullptr;
    apmax[j] = 0.0;
    centStr[j][0] = '\0';
  }
  setPartial(0, 48, 440.5);
  showMeasurement();
  EXPECT_TRUE(uiAxisItems(panelHandle, PANEL_BEAT_GRAPH).empty());
  EXPECT_TRUE(uiGraphPlots(panelHandle, PANEL_BEAT_GRAPH).empty());
}

TEST_F(Reference, ClearingForgetsTheNamesOnlyAndTheNextTickReplacesTheReference) {
  setPartial(0, 36, 220.0);
  clickReference();
  refCheck();
  clickReference();  // clear
  refCheck();
  EXPECT_EQ(caption(), "");
  EXPECT_EQ(namep_old[0], nullptr);
  EXPECT_EQ(fp_old[0], 220.0);  // kept, but without a name it pairs with nothing

  setPartial(0, 38, 246.9);  // B3 on display now
  clickReference();
  refCheck();
  EXPECT_EQ(caption(), "Ref: B3");
  EXPECT_EQ(namep_old[0], scale[38]);
}

TEST_F(Reference, BarValueOfExactlyZeroStaysRedWithBlueZero) {
  setPartial(0, 48, 440.0);
  clickReference();
  refCheck();
  showMeasurement();  // the same note again: 1:1 at 0 Hz
  const auto items = uiAxisItems(panelHandle, PANEL_BEAT_GRAPH);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "1:1");
  EXPECT_EQ(beatf[0], 0.0);
  EXPECT_EQ(beatf_blue[0], 0.0);
  const auto plots = uiGraphPlots(panelHandle, PANEL_BEAT_GRAPH);
  ASSERT_EQ(plots.size(), 2u);
  EXPECT_EQ(plots[0].color, kColorRed);
  EXPECT_EQ(plots[1].color, kColorBlue);
}

namespace {

// One bar as drawn: its axis label and position, and its value in each
// plot (the red plot holds the values >= 0, the blue one the negative ones).
struct DrawnBar {
  std::string label;
  double x;
  double red;
  double blue;
};

std::vector<DrawnBar> drawnBars() {
  std::vector<DrawnBar> bars;
  for (const auto& item : uiAxisItems(panelHandle, PANEL_BEAT_GRAPH)) {
    bars.push_back({item.text, item.value, 0.0, 0.0});
  }
  const auto plots = uiGraphPlots(panelHandle, PANEL_BEAT_GRAPH);
  EXPECT_EQ(plots.size(), 2u);
  if (plots.size() != 2u) {
    return bars;
  }
  EXPECT_EQ(plots[0].color, kColorRed);
  EXPECT_EQ(plots[1].color, kColorBlue);
  for (int p = 0; p < 2; ++p) {
    const auto data = uiPlotData(plots[p].handle);
    EXPECT_EQ(data.size(), bars.size());
    for (size_t b = 0; b < data.size() && b < bars.size(); ++b) {
      EXPECT_EQ(data[b].first, static_cast<double>(b));  // bar b stands under label b
      (p == 0 ? bars[b].red : bars[b].blue) = data[b].second;
    }
  }
  return bars;
}

struct Partial {
  int j;
  int key;
  double hz;
};

// Measures `reference`, holds it, then measures `current` and draws it.
void compare(const std::vector<Partial>& reference, const std::vector<Partial>& current,
             void (*setPartial)(int, int, double)) {
  auto measure = [&](const std::vector<Partial>& partials) {
    for (int j = 0; j < hamonics; ++j) {
      namep[j] = nullptr;
      apmax[j] = 0.0;
      fp[j] = 0.0;
      std::strcpy(centStr[j], "-----");
    }
    for (const Partial& p : partials) {
      setPartial(p.j, p.key, p.hz);
    }
  };
  measure(reference);
  clickReference();
  refCheck();
  measure(current);
  showMeasurement();
}

}  // namespace

// Reference A3 below the current A4: the reference's 2nd and 4th partials
// lie on the current note's 1st and 2nd (i >= j in the pairing). Labels give
// the lower note's partial first; the value is the upper note's partial
// minus the lower note's, so a current partial below the reference's is a
// blue bar and one above it a red bar.
TEST_F(Reference, ReferenceBelowGivesLowerNotesPartialFirstAndCurrentMinusReference) {
  compare({{0, 36, 220.0}, {1, 48, 440.6}, {3, 60, 880.0}},  // A3: A3, A4 sharp, A5
          {{0, 48, 440.2}, {1, 60, 880.9}},                  // A4: A4, A5 sharp
          setPartial);
  const auto bars = drawnBars();
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].label, "2:1");
  EXPECT_EQ(bars[0].x, 0.0);
  EXPECT_DOUBLE_EQ(bars[0].blue, 440.2 - 440.6);
  EXPECT_EQ(bars[0].red, 0.0);
  EXPECT_EQ(bars[1].label, "4:2");
  EXPECT_EQ(bars[1].x, 1.0);
  EXPECT_DOUBLE_EQ(bars[1].red, 880.9 - 880.0);
  EXPECT_EQ(bars[1].blue, 0.0);
}

// Reference A4 above the current A3 (i < j in the pairing): the current
// note is now the lower one, so its partial number comes first and the
// value is the reference's partial minus the current one.
TEST_F(Reference, ReferenceAboveGivesCurrentPartialFirstAndReferenceMinusCurrent) {
  compare({{0, 48, 440.6}, {1, 60, 880.0}},                  // A4: A4 sharp, A5
          {{0, 36, 220.0}, {1, 48, 440.2}, {3, 60, 880.9}},  // A3: A3, A4, A5 sharp
          setPartial);
  const auto bars = drawnBars();
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].label, "2:1");
  EXPECT_EQ(bars[0].x, 0.0);
  EXPECT_DOUBLE_EQ(bars[0].red, 440.6 - 440.2);
  EXPECT_EQ(bars[0].blue, 0.0);
  EXPECT_EQ(bars[1].label, "4:2");
  EXPECT_EQ(bars[1].x, 1.0);
  EXPECT_DOUBLE_EQ(bars[1].blue, 880.0 - 880.9);
  EXPECT_EQ(bars[1].red, 0.0);
}

// A zoom graph's y axis spans 0 to its partial's peak; a partial without a
// peak (apmax 0) leaves the axis where the last measurement put it.
TEST_F(Reference, ZoomGraphsYAxisFollowsThePeakOnlyWhereThereIsOne) {
  setPartial(0, 48, 440.0);
  setPartial(1, 60, 880.0);
  apmax[1] = 0.0;
  for (const int j : {0, 1}) {
    SetAxisScalingMode(panelHandle, panelPartialGraph[j], kAxisLeftY, kScaleManual, 0.0, 55.0);
  }
  uiCallLogEnable(true);
  uiCallLogClear();
  showMeasurement();
  const std::vector<std::string> log = uiCallLog();
  uiCallLogEnable(false);
  const auto yAxisSet = [&](int j) {
    const std::string call =
        "SetAxisScalingMode " + std::to_string(panelPartialGraph[j]) + " " + std::to_string(kAxisLeftY) + " ";
    return std::any_of(log.begin(), log.end(), [&](const std::string& e) { return e.rfind(call, 0) == 0; });
  };
  EXPECT_TRUE(yAxisSet(0));
  EXPECT_FALSE(yAxisSet(1)) << "no range is asked for without a peak";
  double low = -1.0, high = -1.0;
  ASSERT_EQ(GetAxisScalingMode(panelHandle, panelPartialGraph[0], kAxisLeftY, nullptr, &low, &high), kUiOk);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(high, 100.0);
  ASSERT_EQ(GetAxisScalingMode(panelHandle, panelPartialGraph[1], kAxisLeftY, nullptr, &low, &high), kUiOk);
  EXPECT_EQ(low, 0.0);
  EXPECT_EQ(high, 55.0) << "kept: no peak to scale to";
}
