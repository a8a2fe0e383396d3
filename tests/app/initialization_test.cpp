// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's one-time set-up: every setting initialization() makes, read
// back from the real panel offscreen. Each setting is first put somewhere
// else, so a set-up step that is missing or writes the wrong value shows.
#include <gtest/gtest.h>

#include <string>

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/runtime.h"
#include "platform/uitest.h"
#include "platform/userint.h"
#include "platform/wavein_sources.h"

namespace {

constexpr int kElsewhere = 0x010203;  // a colour the panel file never uses

int intAttribute(int control, int attribute) {
  int value = -1;
  EXPECT_EQ(GetCtrlAttribute(panelHandle, control, attribute, &value), kUiOk) << control << " " << attribute;
  return value;
}

double doubleAttribute(int control, int attribute) {
  double value = -1.0;
  EXPECT_EQ(GetCtrlAttribute(panelHandle, control, attribute, &value), kUiOk) << control << " " << attribute;
  return value;
}

class Initialization : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTunerCallbacks();
    ASSERT_NE(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 0);
    // The set-up counts the capture devices: the test tone, so no sound
    // system is asked.
    runtimeOptions().input = "tone:A4";
    std::string error;
    ASSERT_TRUE(waveInConfigure(runtimeOptions(), &error)) << error;
    panelHandle = LoadPanel(0, TUNING_SOURCE_DIR "/data/piano-tuning.uir", PANEL);
    ASSERT_GT(panelHandle, 0) << PanelLoadError();
    for (int control : {PANEL_FRAME_1, PANEL_FRAME_2, PANEL_MODE}) {
      SetCtrlAttribute(panelHandle, control, kAttrFrameColor, kElsewhere);
    }
    SetCtrlAttribute(panelHandle, PANEL_THRESHOLD, kAttrMaxValue, 50);
    SetCtrlAttribute(panelHandle, PANEL_THRESHOLD, kAttrTextBackColor, kElsewhere);
    SetCtrlAttribute(panelHandle, PANEL_STRIPCHART, kAttrPointsPerScreen, 100);
    SetCtrlAttribute(panelHandle, PANEL_STRIPCHART, kAttrXAxisGain, 1.0);
    SetCtrlAttribute(panelHandle, PANEL_LEVEL, kAttrFillColor, kElsewhere);
    SetActiveCtrl(panelHandle, PANEL_THRESHOLD);
    initialization();
  }
  void TearDown() override {
    DiscardPanel(panelHandle);
    panelHandle = 0;
  }
};

}  // namespace

TEST_F(Initialization, FramesAndModeSwitchTakeThePanelColour) {
  int panelColor = -1;
  ASSERT_EQ(GetPanelAttribute(panelHandle, kAttrBackColor, &panelColor), kUiOk);
  ASSERT_NE(panelColor, kElsewhere);
  EXPECT_EQ(intAttribute(PANEL_FRAME_1, kAttrFrameColor), panelColor);
  EXPECT_EQ(intAttribute(PANEL_FRAME_2, kAttrFrameColor), panelColor);
  EXPECT_EQ(intAttribute(PANEL_MODE, kAttrFrameColor), panelColor);
}

TEST_F(Initialization, ThresholdGoesUpToTenOnItsOwnColour) {
  EXPECT_EQ(intAttribute(PANEL_THRESHOLD, kAttrMaxValue), 10);
  EXPECT_EQ(intAttribute(PANEL_THRESHOLD, kAttrTextBackColor), 0x8888FF);
  // The limit holds for the user too: 11 is not taken.
  uiUserSetValue(panelHandle, PANEL_THRESHOLD, 11);
  EXPECT_LE(uiControlInt(panelHandle, PANEL_THRESHOLD), 10);
}

TEST_F(Initialization, StripChartShowsFiveSecondsCountedInSeconds) {
  // 44100 / 512 = 86 points a second in whole numbers, five seconds a screen.
  EXPECT_EQ(intAttribute(PANEL_STRIPCHART, kAttrPointsPerScreen), 430);
  EXPECT_DOUBLE_EQ(doubleAttribute(PANEL_STRIPCHART, kAttrXAxisGain), 0.011609977324263039);
}

TEST_F(Initialization, LevelFillIsRed) { EXPECT_EQ(intAttribute(PANEL_LEVEL, kAttrFillColor), 0xFF0000); }

TEST_F(Initialization, ComparisonAxisShowsLabelsAndDisplaysGetTheirWidthsAndBold) {
  EXPECT_TRUE(uiAxisShowsLabels(panelHandle, PANEL_BEAT_GRAPH));
  for (int j = 0; j < hamonics; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(intAttribute(panelPartialCent[j], kAttrWidth), 40);
    EXPECT_EQ(intAttribute(panelPartialName[j], kAttrWidth), 33);
    EXPECT_EQ(intAttribute(panelPartialName[j], kAttrTextBold), 1);
    EXPECT_EQ(intAttribute(panelPartialGraph[j], kAttrWidth), 160);
    EXPECT_EQ(namep[j], nullptr);
    EXPECT_EQ(namep_old[j], nullptr);
  }
  EXPECT_EQ(intAttribute(PANEL_NOTE, kAttrTextBold), 1);
}

// The run/stop toggle has the keyboard focus: space starts and stops.
TEST_F(Initialization, RunToggleHasTheKeyboardFocus) { EXPECT_EQ(GetActiveCtrl(panelHandle), PANEL_LED); }
