// The reference snapshot and the pairing of partials with it, on the real
// panel offscreen, with the partials set directly in the state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "analysis/note_table.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/uitest.h"
#include "platform/userint.h"

namespace {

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
  uiUserClick(panelHandle, PANEL_REF);
  refCheck();
  EXPECT_EQ(caption(), "Ref: ");
  EXPECT_EQ(uiControlInt(panelHandle, PANEL_REF), 1);
  EXPECT_EQ(namep_old[1], scale[48]);
  EXPECT_EQ(heldReferenceName(), nullptr);
}

TEST_F(Reference, MarkedReferencePartialIsCopiedWithItsMarkAndNeverPairs) {
  setPartial(0, 36, 220.0);  // A3
  setPartial(1, 48, 440.0);  // A4
  std::strcpy(centStr[1], "-----");
  uiUserClick(panelHandle, PANEL_REF);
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
  uiUserClick(panelHandle, PANEL_REF);
  refCheck();
  uiUserClick(panelHandle, PANEL_REF);  // clear
  refCheck();
  EXPECT_EQ(caption(), "");
  EXPECT_EQ(namep_old[0], nullptr);
  EXPECT_EQ(fp_old[0], 220.0);  // kept, but without a name it pairs with nothing

  setPartial(0, 38, 246.9);  // B3 on display now
  uiUserClick(panelHandle, PANEL_REF);
  refCheck();
  EXPECT_EQ(caption(), "Ref: B3");
  EXPECT_EQ(namep_old[0], scale[38]);
}

TEST_F(Reference, BarValueOfExactlyZeroStaysRedWithBlueZero) {
  setPartial(0, 48, 440.0);
  uiUserClick(panelHandle, PANEL_REF);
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
