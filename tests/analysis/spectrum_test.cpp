// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Spectrum acquisition: level, axis, low-frequency suppression, record
// limits, and the start-up variant.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "analysis/spectrum.h"
#include "analysis_fixture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/userint.h"

namespace {

// Gives every sample of the record the same value, so nothing from an earlier test is left in the
// shared buffer. Tests then overwrite single samples where they need a peak.
void fillRecord(short value) {
  for (int t = 0; t < kRecordSamples; t++) waveIn[t] = value;
}

// Takes the way a user's commit takes: the controls are set first, because pointsCallback reads
// shift and points from them. The results are then in the shared state: f, afwaveIn, pwaveIn and
// the plot handles.
void measure(int shiftValue, int pointsValue) {
  SetCtrlVal(panelHandle, PANEL_SHIFT, shiftValue);
  SetCtrlVal(panelHandle, PANEL_POINTS, pointsValue);
  // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
  ASSERT_EQ(pointsCallback(panelHandle, PANEL_POINTS, kEventCommit, nullptr, 0, 0), 0);
}

struct LevelCase {
  const char* name;
  short background;
  short peak;  // one sample of this value in the analysed stretch
  // Percent of 32768, so peak * 100 / 32768: 16384 gives 50. Dividing by a power of two is exact
  // here, which is why lastInputLevel() can be compared with EXPECT_EQ.
  double level;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LevelTest : public PanelTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, LevelFromLargestPositiveSample) {
  fillRecord(GetParam().background);
  waveIn[kDefaultShift + 500] = GetParam().peak;
  measure(kDefaultShift, kSpectrumBins);
  EXPECT_EQ(lastInputLevel(), GetParam().level);
  // No case expects -1, so a read that leaves the variable alone fails the check below.
  double shown = -1.0;
  GetCtrlVal(panelHandle, PANEL_LEVEL, &shown);
  EXPECT_DOUBLE_EQ(shown, GetParam().level);
}

// In "half" the background of -20000 is larger in size than the peak. By absolute value the level
// would be about 61, not 50, so the case shows that negative samples do not count.
INSTANTIATE_TEST_SUITE_P(
    Records, LevelTest,
    testing::Values(LevelCase{"silence", 0, 0, 0.0}, LevelCase{"allNegative", -1000, -32768, 0.0},
                    LevelCase{"half", -20000, 16384, 50.0},
                    LevelCase{"fullScale", 0, 32767, 99.9969482421875},
                    LevelCase{"one", 0, 1, 100 / 32768.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelTest, SilenceGivesZeroSpectrum) {
  fillRecord(0);
  measure(kDefaultShift, kSpectrumBins);
  // ASSERT stops at the first wrong bin instead of reporting every one.
  for (int k = 0; k < kSpectrumBins; k++) ASSERT_EQ(afwaveIn[k], 0.0) << k;
}

struct LowBinCase {
  int points;
  // The whole part of 20 * points / 44100: 65536 points give 29.7, so bin 29, and 44100 points
  // give exactly 20, a bin that is still suppressed.
  int lastSuppressed;  // highest bin at or below 20 Hz
};
void PrintTo(const LowBinCase& c, std::ostream* os) { *os << c.points << " points"; }

class LowBinTest : public PanelTest, public testing::WithParamInterface<LowBinCase> {};

TEST_P(LowBinTest, BinsAtOrBelowTwentyHzCarryNothing) {
  // White-ish record: every bin has some magnitude before suppression.
  for (int t = 0; t < kRecordSamples; t++) waveIn[t] = static_cast<short>((t * 7919) % 2001 - 1000);
  const int n = GetParam().points;
  measure(kDefaultShift, n);
  EXPECT_EQ(points, n);
  EXPECT_EQ(f[1], 44100.0 / n);
  for (int k = 0; k <= GetParam().lastSuppressed; k++) {
    EXPECT_LE(f[k], 20.0) << k;
    EXPECT_EQ(afwaveIn[k], 0.0) << k;
  }
  // The next bin up must pass, which pins the limit from above: bin 30 of 65536 points lies at
  // 20.19 Hz, bin 21 of 44100 points at 21 Hz.
  const int first = GetParam().lastSuppressed + 1;
  EXPECT_GT(f[first], 20.0);
  EXPECT_GT(afwaveIn[first], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LowBinTest,
                         testing::Values(LowBinCase{65536, 29}, LowBinCase{44100, 20}),
                         [](const auto& info) { return "n" + std::to_string(info.param.points); });

TEST_F(PanelTest, BinSpacingAndTwentyHzBin) {
  fillRecord(0);
  measure(kDefaultShift, 65536);
  // 44100 / 65536 has an exact double, so no tolerance is needed.
  EXPECT_EQ(f[1], 0.67291259765625);
  measure(kDefaultShift, 44100);
  EXPECT_EQ(f[20], 20.0);
}

TEST_F(PanelTest, DefaultRecordEndsAtTheBufferEnd) {
  fillRecord(0);
  waveIn[kRecordSamples - 1] = 1234;
  // 1000 + 65536 = 66536 samples, the whole buffer, so the last sample analysed is index 66535.
  measure(1000, 65536);
  EXPECT_EQ(pwaveIn, waveIn + 1000);
  // The level sees the buffer's last sample, the only one that is not 0.
  EXPECT_EQ(lastInputLevel(), 1234 * 100 / 32768.0);
}

TEST_F(PanelTest, ShorterRecordLeavesLongerRecordsTail) {
  for (int t = 0; t < kRecordSamples; t++) waveIn[t] = static_cast<short>((t * 31) % 200 - 100);
  measure(kDefaultShift, 65536);
  const double tail = afwaveIn[60000];
  const double tailF = f[60000];
  // A run of 1024 points fills bins 0 to 1023 only. Whatever reads the arrays must stop at points,
  // because older values stay above it.
  measure(kDefaultShift, 1024);
  EXPECT_EQ(afwaveIn[60000], tail);
  EXPECT_EQ(f[60000], tailF);
}

TEST_F(PanelTest, OtherEventsChangeNothing) {
  // Values unlike those in the controls, so a callback that read the panel on this event would be
  // seen to change them.
  shift = 17;
  points = 33;
  SetCtrlVal(panelHandle, PANEL_SHIFT, 1000);
  SetCtrlVal(panelHandle, PANEL_POINTS, 65536);
  EXPECT_EQ(pointsCallback(panelHandle, PANEL_POINTS, 2, nullptr, 0, 0), 0);
  EXPECT_EQ(shift, 17);
  EXPECT_EQ(points, 33);
}

TEST_F(PanelTest, RedrawReplacesThePlots) {
  fillRecord(100);
  measure(kDefaultShift, 4096);
  // Copies, because the next measurement puts new handles into the shared variables.
  const int waveform = waveformHandle;
  const int spectrum = spectrumHandle;
  EXPECT_GT(waveform, 0);
  EXPECT_GT(spectrum, 0);
  measure(kDefaultShift, 4096);
  EXPECT_GT(waveformHandle, 0);
  EXPECT_GT(spectrumHandle, 0);
  // The old plots are gone: deleting them again is refused or does nothing,
  // and the new ones are different plots.
  EXPECT_NE(waveformHandle, waveform);
  EXPECT_NE(spectrumHandle, spectrum);
}

TEST_F(PanelTest, StartupSpectrumKeepsTheConstantComponent) {
  fillRecord(100);
  // Set by hand, since this test has not yet called pointsCallback, which otherwise points pwaveIn
  // at the record.
  pwaveIn = waveIn + kDefaultShift;
  startupSpectrum();
  // A constant 100 over 65536 samples: bin 0 = 6553600 / 1e6.
  EXPECT_NEAR(afwaveIn[0], 6.5536, 1e-9);
  EXPECT_EQ(f[65535], 44100.0 * 65535 / 65536.0);
  measure(kDefaultShift, 65536);
  // The same record through the callback: bin 0 lies at 0 Hz, under the 20 Hz limit, so its 6.5536
  // is gone.
  EXPECT_EQ(afwaveIn[0], 0.0);
}

struct ClampCase {
  const char* name;
  int shift, points;          // what the controls (or the state) hold
  // The number of points is kept where it is within 1 to 65536, and the shift gives way to it.
  int wantShift, wantPoints;  // what reaches the arrays
};
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class ClampTest : public PanelTest, public testing::WithParamInterface<ClampCase> {};

TEST_P(ClampTest, RecordStaysInsideTheBuffer) {
  shift = GetParam().shift;
  points = GetParam().points;
  clampRecord();
  EXPECT_EQ(points, GetParam().wantPoints);
  EXPECT_EQ(shift, GetParam().wantShift);
}

TEST_P(ClampTest, PointsCallbackClampsWhateverItReads) {
  // Without a panel the controls cannot be read and the state's values are
  // used as they are: they must still be brought inside the buffer.
  const int saved = panelHandle;
  panelHandle = 0;
  shift = GetParam().shift;
  points = GetParam().points;
  pointsCallback(0, PANEL_POINTS, kEventCommit, nullptr, 0, 0);
  // Put back before the checks, so the fixture has its real panel again whatever they find.
  panelHandle = saved;
  EXPECT_EQ(points, GetParam().wantPoints);
  EXPECT_EQ(shift, GetParam().wantShift);
  // The record pointer must follow the clamped shift, not the one asked for.
  EXPECT_EQ(pwaveIn, waveIn + GetParam().wantShift);
}

// The largest shift is 66536 minus the points: with 65536 points 2000 becomes 1000, with 10 points
// 70000 becomes 66526, and with one point 66535 is still allowed.
INSTANTIATE_TEST_SUITE_P(
    Limits, ClampTest,
    testing::Values(ClampCase{"defaults", 1000, 65536, 1000, 65536},
                    ClampCase{"zeroPoints", 0, 0, 0, 1},
                    ClampCase{"negativePoints", 5, -7, 5, 1},
                    ClampCase{"tooManyPoints", 0, 70000, 0, 65536},
                    ClampCase{"negativeShift", -5, 100, 0, 100},
                    ClampCase{"pastTheEnd", 2000, 65536, 1000, 65536},
                    ClampCase{"shiftBeyondBuffer", 70000, 10, 66526, 10},
                    ClampCase{"lastSample", 66535, 1, 66535, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
