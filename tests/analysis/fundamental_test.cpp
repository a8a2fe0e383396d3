// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Fundamental estimation, the sensitivity floor and the binary search.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "analysis/fundamental.h"
#include "analysis_fixture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/userint.h"

namespace {

struct Peak {
  int bin;
  double magnitude;
};

// One spectrum and the estimate it must give. Bins lie 44100 / 65536 = 0.6729 Hz apart, so bin 149
// is 100.26 Hz; the estimate drops the fraction, hence 100. A spectrum without a usable
// fundamental gives -1.
struct FundamentalCase {
  const char* name;
  std::vector<Peak> peaks;  // single-bin peaks on a zero spectrum of 65536 bins
  bool firstPeak;
  int expected;
};
// GoogleTest finds this overload by argument type and prints the case name on failure, where it
// would otherwise dump the raw bytes of the struct.
void PrintTo(const FundamentalCase& c, std::ostream* os) { *os << c.name; }

// Default floor 2.828...; "strong" and "weak" peaks are both above it.
constexpr double kPeak = 10.0;
constexpr double kStrong = 20.0;
// Must be the very double that threshold 3 yields, 2^(3/2): the peakEqualToFloor case relies on
// equality to show that a peak has to exceed the floor, not just reach it.
constexpr double kFloor = 2.8284271247461903;

// WithParamInterface rather than TestWithParam, because PanelTest already brings in testing::Test
// and a second copy of that base would be ambiguous.
class FundamentalTest : public PanelTest, public testing::WithParamInterface<FundamentalCase> {};

TEST_P(FundamentalTest, Estimate) {
  layOutSpectrum(kSpectrumBins);
  for (const Peak& p : GetParam().peaks) afwaveIn[p.bin] = p.magnitude;
  SetCtrlVal(panelHandle, PANEL_FIRST_PEAK, GetParam().firstPeak ? 1 : 0);
  EXPECT_EQ(fundamental(afwaveIn, kSpectrumBins), GetParam().expected);
}

// Peaks 300 bins (201.87 Hz) apart. Even at the highest, bin 2700 or 1816.9 Hz, that exceeds ten
// percent of the frequency, so no two share a slot.
std::vector<Peak> ninePeaks() {
  std::vector<Peak> peaks;
  for (int b = 300; b <= 2700; b += 300) peaks.push_back({b, kPeak});
  return peaks;
}

INSTANTIATE_TEST_SUITE_P(
    Spectra, FundamentalTest,
    testing::Values(
        FundamentalCase{"zeros", {}, false, -1},
        FundamentalCase{"peakEqualToFloor", {{500, kFloor}}, false, -1},
        FundamentalCase{"threeHarmonics", {{164, kPeak}, {327, kPeak}, {491, kPeak}}, false, 109},
        FundamentalCase{"missingFundamental", {{327, kPeak}, {491, kPeak}, {654, kPeak}}, false,
                        109},
        FundamentalCase{"firstPeakBelowSpacing", {{100, kPeak}, {400, kPeak}, {700, kPeak}},
                        false, 67},
        FundamentalCase{"oneSlotLowerStronger", {{149, kStrong}, {171, kPeak}}, false, 100},
        FundamentalCase{"oneSlotUpperStronger", {{149, kPeak}, {171, kStrong}}, false, 115},
        FundamentalCase{"twoSlotsTwentyHz", {{149, kPeak}, {186, kPeak}}, false, 24},
        FundamentalCase{"oneSlotTenPercent", {{1486, kStrong}, {1620, kPeak}}, false, 999},
        FundamentalCase{"twoSlotsTenPercent", {{1486, kPeak}, {1637, kPeak}}, false, 101},
        FundamentalCase{"equalPeaksKeepLower", {{149, kPeak}, {160, kPeak}}, false, 100},
        FundamentalCase{"onlyEightSlots", ninePeaks(), false, 201},
        FundamentalCase{"firstPeakAboveG6A6", {{1486, kStrong}, {2972, kPeak}}, true, 1999},
        FundamentalCase{"firstPeakNothingAbove", {{1486, kStrong}}, true, -1},
        FundamentalCase{"aboveTwiceC8", {{12442, kPeak}}, false, -1},
        FundamentalCase{"justBelowTwiceC8", {{12441, kPeak}}, false, 8371},
        FundamentalCase{"firstPeakJustBelowLimit", {{2542, kPeak}, {3000, kPeak}}, true, 2018},
        FundamentalCase{"firstPeakAtLimit", {{2543, kPeak}}, true, 1711}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTest, ScanRunningOutOfBinsDropsTheOpenSlot) {
  // An axis of 1 Hz bins that ends (at 99 Hz) long before twice C8: the slot
  // still open when the bins run out is not counted, a closed one is.
  for (int k = 0; k < 100; k++) {
    f[k] = k;
    afwaveIn[k] = 0.0;
  }
  afwaveIn[90] = kPeak;  // would close only above 110 Hz
  EXPECT_EQ(fundamental(afwaveIn, 100), -1);
  afwaveIn[50] = kPeak;  // closed at 71 Hz; the open slot's spacing (40) is not used
  // Bin 90 is still set from the first half. Had its open slot counted, the spacing 90 - 50 = 40
  // would undercut the first peak and 40 would come back.
  EXPECT_EQ(fundamental(afwaveIn, 100), 50);
}

struct ThresholdCase {
  int threshold;
  double sensitivity;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << "threshold " << c.threshold; }

class ThresholdTest : public PanelTest, public testing::WithParamInterface<ThresholdCase> {};

// The callback reads the control, stores the threshold, derives the sensitivity as 2^(threshold /
// 2) and shows it on the panel; 10 gives 2^5 = 32. All three places must agree, since the floor
// used by the estimate follows from them.
TEST_P(ThresholdTest, SensitivityFollowsThreshold) {
  SetCtrlVal(panelHandle, PANEL_THRESHOLD, GetParam().threshold);
  EXPECT_EQ(thresholdCallback(panelHandle, PANEL_THRESHOLD, kEventCommit, nullptr, 0, 0), 0);
  EXPECT_EQ(threshold, GetParam().threshold);
  EXPECT_EQ(sensitivity, GetParam().sensitivity);
  double shown = -1.0;
  GetCtrlVal(panelHandle, PANEL_SENSITIVITY, &shown);
  EXPECT_EQ(shown, GetParam().sensitivity);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, ThresholdTest,
                         testing::Values(ThresholdCase{0, 1.0},
                                         ThresholdCase{3, 2.8284271247461903},
                                         ThresholdCase{10, 32.0}),
                         [](const auto& info) {
                           return "threshold" + std::to_string(info.param.threshold);
                         });

// The control already reads 10, but event 0 is not a commit, so both globals must keep their
// defaults, 3 and 2^(3/2).
TEST_F(PanelTest, ThresholdCallbackIgnoresOtherEvents) {
  SetCtrlVal(panelHandle, PANEL_THRESHOLD, 10);
  thresholdCallback(panelHandle, PANEL_THRESHOLD, 0, nullptr, 0, 0);
  EXPECT_EQ(threshold, 3);
  EXPECT_EQ(sensitivity, 2.8284271247461903);
}

struct IndexCase {
  const char* name;
  double x;  // NaN-free; "f10" cases use the axis value itself
  int lo, hi;
  int expected;
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class IndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(IndexTest, LastPositionAtOrBelow) {
  layOutSpectrum(kSpectrumBins);
  const IndexCase& c = GetParam();
  // A negative x is only a marker for f[10], which a literal in the table could miss by a
  // rounding; the equality case needs the identical double.
  EXPECT_EQ(index(f, c.x < 0 ? f[10] : c.x, c.lo, c.hi), c.expected);
}

// The answer stays below hi even when x lies past the end, so 0..65535 gives 65534 at most and
// 5..6 gives 5; an empty span returns its lo. For 440 Hz, bin 653 is 439.41 and bin 654 is 440.08,
// hence 653.
INSTANTIATE_TEST_SUITE_P(
    Searches, IndexTest,
    testing::Values(IndexCase{"belowFirstStep", 0.1, 0, 65535, 0},
                    IndexCase{"equalToEntry", -1.0, 0, 65535, 10},
                    IndexCase{"farAbove", 1e9, 0, 65535, 65534},
                    IndexCase{"between", 440.0, 0, 65535, 653},
                    IndexCase{"singleSpan", 1e9, 5, 6, 5},
                    IndexCase{"emptySpan", 1e9, 7, 7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
