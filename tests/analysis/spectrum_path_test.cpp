// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The fast spectrum paths against the direct computation: converting the
// record into two arrays, the in-place FFT() and one pass of axis, power and
// magnitude per bin, exactly as the measurement is described. The fast paths
// must give the same doubles, not merely close ones, and the bounded path
// must leave the partial analysis nothing to read above the bins it filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "analysis/fundamental.h"
#include "analysis/marks.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "analysis_fixture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/fft.h"
#include "platform/userint.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Put above every bin the bounded path leaves alone: any read of one by the
// peak search, the centroid or the zoom average changes a result.
constexpr double kPoison = 1e300;

struct PathCase {
  const char* name;
  double f0;      // Hz; 0 gives noise only
  int points;
  int shift;
  bool firstPeak;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// A stiff-string tone of eight partials over seeded noise.
void fillRecord(double f0) {
  std::mt19937 rng(static_cast<unsigned>(f0 * 10) + 7);
  std::normal_distribution<double> hiss(0.0, 40.0);
  for (int t = 0; t < kRecordSamples; t++) {
    const double s = t / 44100.0;
    double v = hiss(rng);
    for (int n = 1; f0 > 0.0 && n <= 8; n++) {
      const double hz = n * f0 * std::sqrt(1.0 + 3e-4 * n * n);
      v += 7000.0 / n * std::exp(-0.7 * s) * std::sin(2 * kPi * hz * s + n);
    }
    waveIn[t] = static_cast<short>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
  }
}

struct Direct {
  double level = 0.0;
  std::vector<double> f, power, magnitude;
};

Direct directSpectrum(int shiftValue, int n) {
  std::vector<double> re(n), im(n, 0.0);
  int maximum = 0;
  for (int k = 0; k < n; k++) {
    re[k] = waveIn[shiftValue + k];
    if (waveIn[shiftValue + k] > maximum) maximum = waveIn[shiftValue + k];
  }
  Direct d;
  d.level = maximum * 100 / 32768.0;
  EXPECT_EQ(FFT(re.data(), im.data(), n), 0);
  d.f.resize(n);
  d.power.resize(n);
  d.magnitude.resize(n);
  for (int k = 0; k < n; k++) {
    d.f[k] = 44100.0 * k / n;
    d.power[k] = d.f[k] > 20.0 ? (re[k] * re[k] + im[k] * im[k]) / 1e12 : 0.0;
    d.magnitude[k] = std::sqrt(d.power[k]);
  }
  return d;
}

// Every per-partial result of one analysis, with its marks.
struct Results {
  int status = 0;
  int estimate = 0;
  double fp[kPartialSlots] = {}, ifp[kPartialSlots] = {}, ap[kPartialSlots] = {},
         apmax[kPartialSlots] = {}, cent[kPartialSlots] = {};
  const char* namep[kPartialSlots] = {};
  std::string centStr[kPartialSlots];
};

Results analyse() {
  clearPartials();
  Results r;
  r.status = partial(afwaveIn, points, hamonics);
  r.estimate = lastFundamentalEstimate();
  for (int j = 0; r.status == 0 && j < hamonics; j++) {
    double low = 0.0, high = 0.0;
    zoomRange(j, &low, &high);
    markDoubtful(j, low, high);
  }
  for (int j = 0; j < hamonics; j++) {
    r.fp[j] = fp[j];
    r.ifp[j] = ifp[j];
    r.ap[j] = ap[j];
    r.apmax[j] = apmax[j];
    r.cent[j] = cent[j];
    r.namep[j] = namep[j];
    r.centStr[j] = centStr[j];
  }
  return r;
}

// Bitwise, so that NaN equals NaN and -0.0 differs from 0.0.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameResults(const Results& fast, const Results& direct) {
  EXPECT_EQ(fast.status, direct.status);
  EXPECT_EQ(fast.estimate, direct.estimate);
  for (int j = 0; j < hamonics; j++) {
    SCOPED_TRACE("partial " + std::to_string(j + 1));
    EXPECT_TRUE(same(fast.fp[j], direct.fp[j])) << fast.fp[j] << " vs " << direct.fp[j];
    EXPECT_TRUE(same(fast.ifp[j], direct.ifp[j])) << fast.ifp[j] << " vs " << direct.ifp[j];
    EXPECT_TRUE(same(fast.ap[j], direct.ap[j])) << fast.ap[j] << " vs " << direct.ap[j];
    EXPECT_TRUE(same(fast.apmax[j], direct.apmax[j]));
    EXPECT_TRUE(same(fast.cent[j], direct.cent[j]));
    EXPECT_EQ(fast.namep[j], direct.namep[j]);
    EXPECT_EQ(fast.centStr[j], direct.centStr[j]);
  }
}

class SpectrumPathTest : public PanelTest, public testing::WithParamInterface<PathCase> {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    const PathCase& c = GetParam();
    SetCtrlVal(panelHandle, PANEL_FIRST_PEAK, c.firstPeak ? 1 : 0);
    fillRecord(c.f0);
    shift = c.shift;
    points = c.points;
    direct_ = directSpectrum(c.shift, c.points);
  }
  void TearDown() override { SetCtrlVal(panelHandle, PANEL_FIRST_PEAK, 0); }

  // The direct spectrum in the shared arrays, as the measurement would see it.
  Results directResults() {
    for (int k = 0; k < points; k++) {
      f[k] = direct_.f[k];
      afwaveIn[k] = direct_.magnitude[k];
    }
    return analyse();
  }

  Direct direct_;
};

TEST_P(SpectrumPathTest, FullSpectrumEqualsTheDirectComputationBinByBin) {
  // A different length first, so that the axis must be laid out anew.
  points = GetParam().points == 4096 ? 8192 : 4096;
  shift = 0;
  computeSpectrum();
  shift = GetParam().shift;
  points = GetParam().points;
  const double level = computeSpectrum();
  EXPECT_TRUE(same(level, direct_.level));
  EXPECT_EQ(pwaveIn, waveIn + shift);
  for (int k = 0; k < points; k++) {
    ASSERT_TRUE(same(f[k], direct_.f[k])) << "f[" << k << "]";
    ASSERT_TRUE(same(powerfwaveIn[k], direct_.power[k])) << "power[" << k << "]";
    ASSERT_TRUE(same(afwaveIn[k], direct_.magnitude[k])) << "magnitude[" << k << "]";
  }
  const Results fast = analyse();
  expectSameResults(fast, directResults());
}

TEST_P(SpectrumPathTest, BoundedSpectrumGivesTheSameMeasurement) {
  for (int k = 0; k < kSpectrumBins; k++) afwaveIn[k] = kPoison;
  const double level = measureSpectrum(hamonics);
  EXPECT_TRUE(same(level, direct_.level));
  EXPECT_TRUE(same(lastInputLevel(), direct_.level));
  int filled = 0;
  while (filled < points && afwaveIn[filled] != kPoison) {
    ASSERT_TRUE(same(afwaveIn[filled], direct_.magnitude[filled])) << "magnitude[" << filled << "]";
    ASSERT_TRUE(same(f[filled], direct_.f[filled])) << "f[" << filled << "]";
    filled++;
  }
  // The bins the fundamental estimate scans are always there.
  EXPECT_GE(filled, std::min(points - 1, index(f, 2 * scalef[87], 0, points - 1) + 1));
  const Results fast = analyse();
  expectSameResults(fast, directResults());
}

// The bound of the partial analysis's reads is exact: a spectrum made to
// push every window to its top (the fundamental's peak, partial 8's peak,
// its centroid, its zoom window) reads bin partialReach and nothing above
// it. The fundamental comes from the spacing of two peaks; the peaks the
// windows find lie below the sensitivity, so the estimate never sees them;
// partial 8's centroid is all but one bin's, the one at the top of its
// window. One case each for the zoom window's two widths: 2 % of the
// centroid, and five bins for a centroid below 250 bins.
struct ReachCase {
  const char* name;
  int n;
  double lowPeakHz, highPeakHz;  // their spacing is the estimate
};
void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class PartialReach : public PanelTest, public testing::WithParamInterface<ReachCase> {};

TEST_P(PartialReach, PartialsReadUpToTheirBoundExactly) {
  const ReachCase& c = GetParam();
  const int n = c.n;
  points = n;
  shift = 0;
  std::fill(waveIn, waveIn + n, static_cast<short>(0));
  computeSpectrum();  // the axis of this length
  const auto bin = [n](double hz) { return static_cast<int>(hz * n / 44100.0); };
  const auto fill = [&] {
    std::fill(afwaveIn, afwaveIn + n, 0.0);
    afwaveIn[bin(c.lowPeakHz)] = 100.0 * sensitivity;
    afwaveIn[bin(c.highPeakHz)] = 100.0 * sensitivity;
  };
  fill();
  const int est = fundamental(afwaveIn, n);
  // The bins' spacing, truncated to whole Hz.
  ASSERT_NEAR(est, c.highPeakHz - c.lowPeakHz, 3.0);
  const int fundamentalBin = index(f, est, 0, n - 1);
  const int refined = fundamentalBin + std::max(2, static_cast<int>(0.05 * fundamentalBin));
  const int peak8 = refined * 8 + std::max(2, static_cast<int>(0.05 * refined * 8));
  const int centroid8 = peak8 + std::max(2, static_cast<int>(0.01 * peak8));
  const auto adversarial = [&] {
    fill();
    afwaveIn[refined] = 0.5 * sensitivity;        // the fundamental's window top
    afwaveIn[peak8] = 1e-3;                       // partial 8's peak window top
    afwaveIn[centroid8] = std::ldexp(1.0, 1000);  // outside its peak window, inside its centroid window
  };
  adversarial();
  ASSERT_EQ(fundamental(afwaveIn, n), est) << "the windows' peaks must not move the estimate";
  const int reach = partialReach(est, n, hamonics);
  const Results whole = analyse();
  ASSERT_EQ(whole.estimate, est);
  ASSERT_TRUE(same(whole.fp[7], f[centroid8])) << "partial 8's centroid at the top of its window";
  EXPECT_EQ(whole.centStr[7], "-----") << "its zoom window holds the centroid's bin";

  // Nothing above the bound is read: a NaN there changes no result.
  adversarial();
  for (int k = reach + 1; k < n; k++) afwaveIn[k] = std::nan("");
  expectSameResults(analyse(), whole);
  // The bound itself is: a NaN in its bin makes the zoom average NaN, which
  // no longer marks partial 8.
  adversarial();
  afwaveIn[reach] = std::nan("");
  EXPECT_NE(analyse().centStr[7], whole.centStr[7]) << "bin " << reach << " is never read: the bound is not exact";
}

INSTANTIATE_TEST_SUITE_P(Windows, PartialReach,
                         testing::Values(ReachCase{"two_percent", 65536, 1000.0, 1300.0},
                                         ReachCase{"five_bins", 16384, 100.0, 125.0}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Records, SpectrumPathTest,
    testing::Values(PathCase{"A0_full", 27.5, 65536, 1000, false},
                    PathCase{"C2_full_shift0", 65.406, 65536, 0, false},
                    PathCase{"A4_full", 440.0, 65536, 1000, false},
                    PathCase{"A4_odd_length", 440.0, 65535, 1, false},
                    PathCase{"A4_44100", 440.0, 44100, 20000, false},
                    PathCase{"E5_12345", 659.26, 12345, 777, false},
                    PathCase{"C6_4096", 1046.5, 4096, 3000, false},
                    PathCase{"G6_first_peak", 1568.0, 65536, 1000, true},
                    PathCase{"C7_first_peak_8191", 2093.0, 8191, 58000, true},
                    PathCase{"C8_high_partials", 4186.0, 65536, 1000, false},
                    PathCase{"C8_short", 4186.0, 1000, 500, false},
                    PathCase{"noise_only", 0.0, 65536, 1000, false},
                    PathCase{"three_points", 440.0, 3, 5, false},
                    PathCase{"one_point", 440.0, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
