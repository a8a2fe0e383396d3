// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic piano tones through the whole measurement: record ->
// pointsCallback -> partial -> marks, against partial frequencies known in
// advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "analysis/marks.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "analysis_fixture.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/userint.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Frequency of partial n of a stiff string: n f0 sqrt(1 + B n^2).
double partialHz(double f0, double b, int n) { return n * f0 * std::sqrt(1.0 + b * n * n); }

struct ToneCase {
  const char* name;
  double f0;
  double b;       // inharmonicity
  int key;        // expected key of the fundamental
  int partials;   // partials present in the tone (the rest of 8 lie above it)
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class ToneTest : public PanelTest, public testing::WithParamInterface<ToneCase> {};

TEST_P(ToneTest, PartialsFoundWhereTheStringPutsThem) {
  const ToneCase& c = GetParam();
  for (int t = 0; t < kRecordSamples; t++) {
    const double s = t / 44100.0;
    double v = 0.0;
    for (int n = 1; n <= c.partials; n++) {
      v += 6000.0 / n * std::exp(-0.5 * s) * std::sin(2 * kPi * partialHz(c.f0, c.b, n) * s + n);
    }
    waveIn[t] = static_cast<short>(std::lround(v));
  }
  SetCtrlVal(panelHandle, PANEL_SHIFT, 1000);
  SetCtrlVal(panelHandle, PANEL_POINTS, 65536);
  pointsCallback(panelHandle, PANEL_POINTS, kEventCommit, nullptr, 0, 0);
  ASSERT_EQ(partial(afwaveIn, points, hamonics), 0);
  for (int j = 0; j < hamonics; j++) {
    double low = 0.0, high = 0.0;
    zoomRange(j, &low, &high);
    markDoubtful(j, low, high);
  }
  EXPECT_EQ(namep[0], scale[c.key]);
  const double c8 = 4186.009044809578;
  for (int j = 0; j < c.partials; j++) {
    const double want = partialHz(c.f0, c.b, j + 1);
    // Without a window the centroid over +-max(2 bins, 1 %) around the peak
    // bin errs in two ways: low partials (narrow window) lean toward the
    // peak bin by up to a third of a bin (2.6 cents at 110 Hz); high ones
    // (window of up to 52 bins) pick up the leakage of the other partials,
    // a few tenths of a cent. Beyond either is a fault of the chain.
    const double tolerance = std::max(0.4 * f[1], want * (std::pow(2.0, 0.5 / 1200.0) - 1.0));
    EXPECT_NEAR(fp[j], want, tolerance) << "partial " << j + 1;
    const double x = 12.0 * std::log2(fp[j] / 27.5);
    if (fp[j] < c8 * std::pow(2.0, 1.0 / 12.0)) {
      EXPECT_FALSE(isMarked(centStr[j])) << "partial " << j + 1 << " " << centStr[j];
      // The cents text is the deviation of the measured frequency from its key.
      EXPECT_NEAR(cent[j], (x - std::lround(x)) * 100.0, 1e-6) << "partial " << j + 1;
    } else {
      // More than a semitone above C8: named C8 and, but for the
      // fundamental, marked unusable.
      EXPECT_EQ(namep[j], scale[87]) << "partial " << j + 1;
      EXPECT_NEAR(cent[j], (x - 87) * 100.0, 1e-6) << "partial " << j + 1;
      EXPECT_TRUE(isMarked(centStr[j])) << "partial " << j + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tones, ToneTest,
    testing::Values(ToneCase{"A2", 110.0, 1e-4, 24, 8}, ToneCase{"A4", 440.0, 4e-4, 48, 8},
                    ToneCase{"C6detuned", 1046.502 * 1.003, 1e-3, 63, 7},
                    ToneCase{"A3flat", 220.0 * 0.99, 2e-4, 36, 8}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
