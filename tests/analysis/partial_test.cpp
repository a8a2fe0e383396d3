// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Partial analysis: keys and cents, windows, the spectrum view, failure,
// and the partials that cannot be measured.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "analysis/marks.h"
#include "analysis/partial.h"
#include "analysis_fixture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/userint.h"

namespace {

constexpr double kPeak = 10.0;

double spectrumTop() {
  int scaling = -1;
  double low = -1.0, high = -1.0;
  GetAxisScalingMode(panelHandle, PANEL_SPECTRUM, kAxisX, &scaling, &low, &high);
  EXPECT_EQ(low, 0.0);
  return high;
}

struct KeyCase {
  int hz;  // with 44100 points bin k lies at exactly k Hz
  int key;
  double cent;
  const char* text;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.hz << " Hz"; }

class KeyTest : public PanelTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, NearestKeyAndCents) {
  layOutSpectrum(44100);
  afwaveIn[GetParam().hz] = kPeak;
  ASSERT_EQ(partial(afwaveIn, 44100, hamonics), 0);
  EXPECT_EQ(fp[0], GetParam().hz);
  EXPECT_EQ(namep[0], scale[GetParam().key]);
  // The cents figures given for these frequencies are rounded to 0.1.
  EXPECT_NEAR(cent[0], GetParam().cent, 0.05);
  EXPECT_STREQ(centStr[0], GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, KeyTest,
                         testing::Values(KeyCase{441, 48, 3.93, "3.9"},
                                         KeyCase{439, 48, -3.94, "-3.9"},
                                         KeyCase{4500, 87, 125.2, "125.2"},
                                         KeyCase{20, 0, -551.3, "-551.3"}),
                         [](const auto& info) { return "hz" + std::to_string(info.param.hz); });

struct ViewCase {
  int hz;
  double top;
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.hz << " Hz"; }

class SpectrumViewTest : public PanelTest, public testing::WithParamInterface<ViewCase> {};

TEST_P(SpectrumViewTest, NineMultiplesAtMostEightKilohertz) {
  layOutSpectrum(44100);
  afwaveIn[GetParam().hz] = kPeak;
  ASSERT_EQ(partial(afwaveIn, 44100, hamonics), 0);
  EXPECT_EQ(spectrumTop(), GetParam().top);
}

INSTANTIATE_TEST_SUITE_P(Fundamentals, SpectrumViewTest,
                         testing::Values(ViewCase{500, 4500.0}, ViewCase{1000, 8000.0}),
                         [](const auto& info) { return "hz" + std::to_string(info.param.hz); });

TEST_F(PanelTest, NoFundamentalClearsTheDisplays) {
  layOutSpectrum(kSpectrumBins);
  for (int j = 0; j < hamonics; j++) {
    plotPartialHandle[j] = PlotXY(panelHandle, panelPartialGraph[j], f, afwaveIn, 100, kDataDouble,
                                  kDataDouble, kPlotVerticalBars, kPointNone, kLineSolid, 1,
                                  kColorRed);
    ASSERT_GT(plotPartialHandle[j], 0);
    namep[j] = scale[48];
    SetCtrlVal(panelHandle, panelPartialName[j], "A4");
    SetCtrlVal(panelHandle, panelPartialCent[j], "1.0");
    fp[j] = 440.0;
    apmax[j] = 3.0;
    std::strcpy(centStr[j], "1.0");
  }
  SetCtrlVal(panelHandle, PANEL_NOTE, "A4");

  EXPECT_EQ(partial(afwaveIn, kSpectrumBins, hamonics), -1);
  EXPECT_EQ(fp[0], -1.0);
  EXPECT_EQ(lastFundamentalEstimate(), -1);
  char text[256] = "x";
  GetCtrlVal(panelHandle, PANEL_NOTE, text);
  EXPECT_STREQ(text, "");
  for (int j = 0; j < hamonics; j++) {
    EXPECT_EQ(plotPartialHandle[j], 0) << j;
    EXPECT_EQ(namep[j], nullptr) << j;
    std::strcpy(text, "x");
    GetCtrlVal(panelHandle, panelPartialName[j], text);
    EXPECT_STREQ(text, "") << j;
    std::strcpy(text, "x");
    GetCtrlVal(panelHandle, panelPartialCent[j], text);
    EXPECT_STREQ(text, "") << j;
    EXPECT_STREQ(centStr[j], "1.0") << j;  // left as it was
    EXPECT_EQ(apmax[j], 3.0) << j;
    if (j > 0) EXPECT_EQ(fp[j], 440.0) << j;
  }
  EXPECT_EQ(spectrumTop(), 8000.0);
}

TEST_F(PanelTest, EqualMaximaKeepTheLowerBin) {
  layOutSpectrum(44100);
  afwaveIn[500] = kPeak;
  // Second partial: expected bin 1000, window 950..1050.
  afwaveIn[990] = 5.0;
  afwaveIn[1010] = 5.0;
  ASSERT_EQ(partial(afwaveIn, 44100, hamonics), 0);
  EXPECT_EQ(ifp[1], 990.0);
  EXPECT_EQ(apmax[1], 5.0);
}

TEST_F(PanelTest, PeakWindowStaysAroundTheExpectedBin) {
  layOutSpectrum(44100);
  afwaveIn[500] = kPeak;
  // Second partial: window 950..1050 from the expected bin 1000. A larger
  // magnitude at 1060 lies outside it, though inside 1040 +- 5 %.
  afwaveIn[1040] = 4.0;
  afwaveIn[1060] = 8.0;
  ASSERT_EQ(partial(afwaveIn, 44100, hamonics), 0);
  EXPECT_EQ(ifp[1], 1040.0);
  EXPECT_EQ(apmax[1], 4.0);
}

TEST_F(PanelTest, CoarseTransformWindowsStartAtBinsZeroAndOne) {
  // 64 points: bins 689.0625 Hz apart. The estimate (689 Hz) lies below
  // bin 1, so the fundamental bin is 0; the peak window then starts at bin 0,
  // and the centroid window, around bin 0, starts at bin 1.
  layOutSpectrum(64);
  afwaveIn[0] = 50.0;
  afwaveIn[1] = kPeak;
  ASSERT_EQ(partial(afwaveIn, 64, hamonics), 0);
  EXPECT_EQ(lastFundamentalEstimate(), 689);
  EXPECT_EQ(ifp[0], 0.0);
  EXPECT_EQ(apmax[0], 50.0);
  EXPECT_EQ(fp[0], f[1]);  // bin 0 never counts in the centroid
}

TEST_F(PanelTest, PartialNearTheTopIsFoundButNotMeasured) {
  // Fundamental at bin 9000 (6056.2 Hz) of 65536: partial 7 expected at bin
  // 63000, at or above 0.96 * 65536 = 62914.56; partial 8 (72000) ends the
  // search.
  layOutSpectrum(kSpectrumBins);
  afwaveIn[9000] = kPeak;
  afwaveIn[63000] = 7.0;
  fp[6] = 123.0;
  namep[6] = scale[10];
  std::strcpy(centStr[6], "7.7");
  fp[7] = 321.0;
  namep[7] = scale[20];
  std::strcpy(centStr[7], "8.8");
  ASSERT_EQ(partial(afwaveIn, kSpectrumBins, hamonics), 0);
  EXPECT_EQ(ifp[0], 9000.0);
  EXPECT_EQ(ifp[6], 63000.0);
  EXPECT_EQ(apmax[6], 7.0);
  EXPECT_EQ(fp[6], 123.0);
  EXPECT_EQ(namep[6], scale[10]);
  EXPECT_STREQ(centStr[6], "7.7");
  // Where the search stopped: expected bin, no peak, earlier values kept.
  EXPECT_EQ(ifp[7], 72000.0);
  EXPECT_EQ(apmax[7], 0.0);
  EXPECT_EQ(fp[7], 321.0);
  EXPECT_STREQ(centStr[7], "8.8");
}

TEST_F(PanelTest, PartialsPastTheSearchEndAreNotFound) {
  // Fundamental at bin 11889 (8000.3 Hz): partial 6 (bin 71334) ends the
  // search; partials 7 and 8 must not be measured from the bins and peaks
  // an earlier measurement left.
  layOutSpectrum(kSpectrumBins);
  afwaveIn[11889] = kPeak;
  // Where the stale bins point: above twice C8, out of the fundamental's
  // sight, and below 0.96 * points.
  afwaveIn[20000] = 5.0;
  for (int j = 6; j < 8; j++) {
    ifp[j] = 20000.0;
    ap[j] = 5.0;
    namep[j] = scale[30];
    std::strcpy(centStr[j], "2.0");
  }
  ASSERT_EQ(partial(afwaveIn, kSpectrumBins, hamonics), 0);
  for (int j = 6; j < 8; j++) {
    EXPECT_EQ(apmax[j], 0.0) << j;
    EXPECT_EQ(fp[j], 0.0) << j;
    EXPECT_EQ(namep[j], nullptr) << j;
    EXPECT_STREQ(centStr[j], "-----") << j;
    EXPECT_GE(ifp[j], kSpectrumBins) << j;
  }
}

TEST_F(PanelTest, EmptyCentroidWindowGivesNoFrequency) {
  // No fundamental in the spectrum: the estimate (109 Hz, the spacing) lands
  // on bins holding nothing, so partial 1 has no frequency at all.
  layOutSpectrum(kSpectrumBins);
  afwaveIn[327] = kPeak;
  afwaveIn[491] = kPeak;
  afwaveIn[654] = kPeak;
  ASSERT_EQ(partial(afwaveIn, kSpectrumBins, hamonics), 0);
  EXPECT_EQ(lastFundamentalEstimate(), 109);
  for (int j = 0; j < hamonics; j++) {
    EXPECT_TRUE(std::isfinite(fp[j])) << j;
    EXPECT_TRUE(std::isfinite(cent[j])) << j;
  }
  EXPECT_EQ(apmax[0], 0.0);
  EXPECT_EQ(fp[0], 0.0);
  EXPECT_EQ(namep[0], nullptr);
  EXPECT_STREQ(centStr[0], "-----");
  EXPECT_EQ(spectrumTop(), 8000.0);
  // Partial 2 (expected at bin 322, window 306..338) finds bin 327.
  EXPECT_EQ(ifp[1], 327.0);
  EXPECT_EQ(namep[1], scale[36]);  // 220.04 Hz: A3
}

TEST(Average, SingleAndSeveralElements) {
  const double values[] = {1.0, 2.0, 6.0, 3.0};
  EXPECT_EQ(average(values, 2, 2), 6.0);
  EXPECT_EQ(average(values, 0, 3), 3.0);
  EXPECT_EQ(average(values, 1, 2), 4.0);
}

struct ZoomCase {
  double fp;
  double low, high, tolerance;
};
void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.fp << " Hz"; }

class ZoomTest : public PanelTest, public testing::WithParamInterface<ZoomCase> {};

TEST_P(ZoomTest, FiveBinsOrTwoPercentWhicheverIsWider) {
  layOutSpectrum(kSpectrumBins);
  fp[2] = GetParam().fp;
  double low = 0.0, high = 0.0;
  zoomRange(2, &low, &high);
  EXPECT_NEAR(low, GetParam().low, GetParam().tolerance);
  EXPECT_NEAR(high, GetParam().high, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Partials, ZoomTest,
                         testing::Values(ZoomCase{440.0, 431.2, 448.8, 1e-9},
                                         ZoomCase{100.0, 96.64, 103.36, 0.005}),
                         [](const auto& info) {
                           return "hz" + std::to_string(static_cast<int>(info.param.fp));
                         });

TEST_F(PanelTest, ClarityMarksAPartialDrownedInItsWindow) {
  layOutSpectrum(kSpectrumBins);
  fp[1] = 440.0;
  std::strcpy(centStr[1], "1.0");
  for (int k = 600; k < 700; k++) afwaveIn[k] = 1.0;
  double low = 0.0, high = 0.0;
  zoomRange(1, &low, &high);
  apmax[1] = 2.5;  // mean 1.0 <= 2.5 / 2: clear
  markDoubtful(1, low, high);
  EXPECT_STREQ(centStr[1], "1.0");
  apmax[1] = 1.9;  // mean 1.0 > 0.95: doubtful
  markDoubtful(1, low, high);
  EXPECT_STREQ(centStr[1], "-----");
  // No peak at all: marked as soon as the window holds anything.
  std::strcpy(centStr[1], "1.0");
  apmax[1] = 0.0;
  markDoubtful(1, low, high);
  EXPECT_STREQ(centStr[1], "-----");
}

struct RangeCase {
  int j;
  int key;
  double cent;
  bool marked;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << "partial " << c.j + 1 << " on key " << c.key << " at " << c.cent << " cents"; }

class RangeMarkTest : public PanelTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(RangeMarkTest, AboveCeightMarkedExceptTheFundamental) {
  layOutSpectrum(kSpectrumBins);  // all zero: the clarity test passes
  const int j = GetParam().j;
  fp[j] = 4500.0;
  apmax[j] = 5.0;
  namep[j] = scale[GetParam().key];
  cent[j] = GetParam().cent;
  std::strcpy(centStr[j], "120.0");
  double low = 0.0, high = 0.0;
  zoomRange(j, &low, &high);
  markDoubtful(j, low, high);
  EXPECT_EQ(isMarked(centStr[j]), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(Keys, RangeMarkTest,
                         testing::Values(RangeCase{1, 87, 120.0, true},
                                         RangeCase{0, 87, 120.0, false},
                                         RangeCase{3, 87, 100.0, false},
                                         RangeCase{3, 86, 120.0, false}),
                         [](const auto& info) {
                           return "partial" + std::to_string(info.param.j + 1) + "_key" +
                                  std::to_string(info.param.key) + "_cent" +
                                  std::to_string(static_cast<int>(info.param.cent));
                         });

TEST(Marks, MarkToldApartFromNegativeCents) {
  EXPECT_TRUE(isMarked("-----"));
  EXPECT_FALSE(isMarked("-3.9"));
  EXPECT_FALSE(isMarked("3.9"));
  EXPECT_FALSE(isMarked(""));
}

}  // namespace
