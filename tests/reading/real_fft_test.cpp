// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The platform's real-input transforms the reading runs on, against the
// complex FFT of the same record.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/fft.h"

namespace {

class RealFftTest : public testing::TestWithParam<int> {};

TEST_P(RealFftTest, MatchesTheLowerHalfOfTheComplexTransform) {
  const int n = GetParam();
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> sample(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = sample(rng);
  std::vector<double> re = x, im(n, 0.0);
  ASSERT_EQ(FFT(re.data(), im.data(), n), 0);
  const std::vector<double> kept = x;
  std::vector<double> halfRe(n / 2 + 1), halfIm(n / 2 + 1), power(n / 2 + 1);
  ASSERT_EQ(RealFFT(x.data(), n, halfRe.data(), halfIm.data()), 0);
  ASSERT_EQ(RealFFTPower(x.data(), n, power.data()), 0);
  EXPECT_EQ(x, kept);  // the record is left as it was
  // Both run the same plan; only the copies differ, so rounding stays far
  // below 1e-12 of the largest possible bin (n).
  const double tolerance = 1e-12 * n;
  for (int k = 0; k <= n / 2; k++) {
    EXPECT_NEAR(halfRe[k], re[k], tolerance) << k;
    EXPECT_NEAR(halfIm[k], im[k], tolerance) << k;
    EXPECT_NEAR(power[k], re[k] * re[k] + im[k] * im[k], tolerance * n) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RealFftTest, testing::Values(2, 7, 4096, 4099, 65536));

TEST(RealFft, RefusesLengthsOutsideItsRange) {
  std::vector<double> x(4, 1.0), a(4, 7.0), b(4, 7.0);
  EXPECT_LT(RealFFT(x.data(), 1, a.data(), b.data()), 0);
  EXPECT_LT(RealFFT(x.data(), (1 << 20) + 1, a.data(), b.data()), 0);
  EXPECT_LT(RealFFT(nullptr, 4, a.data(), b.data()), 0);
  EXPECT_LT(RealFFTPower(x.data(), 0, a.data()), 0);
  EXPECT_LT(RealFFTPower(x.data(), 4, nullptr), 0);
  EXPECT_EQ(a, std::vector<double>(4, 7.0));  // outputs untouched
  EXPECT_EQ(b, std::vector<double>(4, 7.0));
}

}  // namespace
