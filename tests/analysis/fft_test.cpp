// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The FFT against a direct DFT, and its invariants.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/fft.h"
#include "tests/support/program_run.h"

namespace {

constexpr long double kTwoPi = 6.283185307179586476925286766559L;

// Direct DFT of bin k, in long double with the angle reduced exactly (k*t
// mod n) so the reference is far more accurate than the transform tested.
void directBin(const std::vector<double>& re, const std::vector<double>& im, int k,
               long double* outRe, long double* outIm) {
  const long long n = static_cast<long long>(re.size());
  long double sr = 0, si = 0;
  for (long long t = 0; t < n; t++) {
    const long double a = -kTwoPi * static_cast<long double>((k * t) % n) / n;
    const long double c = std::cos(a), s = std::sin(a);
    sr += re[t] * c - im[t] * s;
    si += re[t] * s + im[t] * c;
  }
  *outRe = sr;
  *outIm = si;
}

struct DftCase {
  int length;
  bool complexInput;
};
void PrintTo(const DftCase& c, std::ostream* os) { *os << c.length << (c.complexInput ? " complex" : " real"); }

class FftDftTest : public testing::TestWithParam<DftCase> {};

TEST_P(FftDftTest, MatchesDirectDft) {
  const int n = GetParam().length;
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> sample(-32768.0, 32767.0);
  std::vector<double> re(n), im(n, 0.0);
  for (auto& v : re) v = sample(rng);
  if (GetParam().complexInput) {
    for (auto& v : im) v = sample(rng);
  }
  std::vector<double> outRe = re, outIm = im;
  ASSERT_EQ(FFT(outRe.data(), outIm.data(), n), 0);

  // Rounding of an FFT grows with log n; 1e-12 of the largest possible bin
  // (n * 32768 * sqrt 2) is far above it and far below any real fault.
  const double tolerance = 1e-12 * n * 32768.0 * 1.5;
  // Long records: a spread of bins, both halves and the edges.
  std::vector<int> bins;
  if (n <= 128) {
    for (int k = 0; k < n; k++) bins.push_back(k);
  } else {
    for (int k : {0, 1, 2, 3, n / 4, n / 2 - 1, n / 2, n / 2 + 1, n - 2, n - 1}) bins.push_back(k);
    for (int k = 5; k < n; k += n / 17) bins.push_back(k);
  }
  for (int k : bins) {
    long double wr, wi;
    directBin(re, im, k, &wr, &wi);
    EXPECT_NEAR(outRe[k], static_cast<double>(wr), tolerance) << "bin " << k;
    EXPECT_NEAR(outIm[k], static_cast<double>(wi), tolerance) << "bin " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftDftTest,
                         testing::Values(DftCase{1, false}, DftCase{2, false}, DftCase{7, false},
                                         DftCase{7, true}, DftCase{64, false}, DftCase{97, true},
                                         DftCase{1000, false}, DftCase{44100, false},
                                         DftCase{44100, true}, DftCase{65536, false}),
                         [](const auto& info) {
                           return "n" + std::to_string(info.param.length) +
                                  (info.param.complexInput ? "_complex" : "_real");
                         });

class FftInvariantTest : public testing::TestWithParam<int> {};

TEST_P(FftInvariantTest, ZerosGiveZeros) {
  const int n = GetParam();
  std::vector<double> re(n, 0.0), im(n, 0.0);
  ASSERT_EQ(FFT(re.data(), im.data(), n), 0);
  for (int k = 0; k < n; k++) {
    ASSERT_EQ(re[k], 0.0) << k;
    ASSERT_EQ(im[k], 0.0) << k;
  }
}

TEST_P(FftInvariantTest, ImpulseGivesFlatMagnitude) {
  const int n = GetParam();
  std::vector<double> re(n, 0.0), im(n, 0.0);
  re[0] = 1.0;
  ASSERT_EQ(FFT(re.data(), im.data(), n), 0);
  for (int k = 0; k < n; k++) {
    ASSERT_NEAR(std::hypot(re[k], im[k]), 1.0, 1e-12) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftInvariantTest, testing::Values(1, 5, 64, 4099, 44100, 65536),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

// A real sine needs a bin b below the mirror bin n - b: lengths from 3 up.
// Odd lengths try the mirroring of the real-input transform's upper half
// where no Nyquist bin sits in the middle.
class FftSineTest : public testing::TestWithParam<int> {};

TEST_P(FftSineTest, SineOnABinPeaksInThatBin) {
  const int n = GetParam();
  const int bin = std::max(1, n / 5);
  std::vector<double> re(n), im(n, 0.0);
  for (int t = 0; t < n; t++) {
    re[t] = 1000.0 * std::sin(static_cast<double>(kTwoPi * ((static_cast<long long>(bin) * t) % n) / n));
  }
  ASSERT_EQ(FFT(re.data(), im.data(), n), 0);
  // A real sine of amplitude A on bin b: |X[b]| = |X[n-b]| = A n / 2, the rest ~0.
  const double peak = 1000.0 * n / 2;
  EXPECT_NEAR(std::hypot(re[bin], im[bin]), peak, 1e-9 * peak);
  EXPECT_NEAR(std::hypot(re[n - bin], im[n - bin]), peak, 1e-9 * peak);
  for (int k = 0; k < n; k++) {
    if (k == bin || k == n - bin) continue;
    ASSERT_LT(std::hypot(re[k], im[k]), 1e-9 * peak) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftSineTest, testing::Values(3, 5, 64, 4099, 44100, 65536),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

TEST(Fft, RefusesLengthsOutsideTheArrays) {
  double re[2] = {1.0, 2.0}, im[2] = {0.0, 0.0};
  EXPECT_LT(FFT(re, im, 0), 0);
  EXPECT_LT(FFT(re, im, -1), 0);
  EXPECT_LT(FFT(re, im, 65537), 0);
  EXPECT_EQ(re[0], 1.0);
  EXPECT_EQ(re[1], 2.0);
}

TEST(Fft, SameLengthTwiceGivesTheSameResult) {
  // Plans are cached per length; a second run must not see the first's data.
  std::vector<double> a(4096), b(4096), ai(4096, 0.0), bi(4096, 0.0);
  for (int t = 0; t < 4096; t++) a[t] = b[t] = std::cos(0.01 * t * t);
  ASSERT_EQ(FFT(a.data(), ai.data(), 4096), 0);
  std::vector<double> other(4096, 3.0), otherIm(4096, 1.0);
  ASSERT_EQ(FFT(other.data(), otherIm.data(), 4096), 0);
  ASSERT_EQ(FFT(b.data(), bi.data(), 4096), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ai, bi);
}

// The points control takes any length, so plans must not pile up per
// length: 1000 lengths near 65536 took 1.6 GB when every plan was kept. A
// length planned again after others pushed it out gives the same result.
TEST(Fft, ManyLengthsKeepMemoryBoundedAndReplanCorrectly) {
  std::vector<double> first(4096), firstIm(4096, 0.0);
  for (int t = 0; t < 4096; t++) first[t] = std::cos(0.01 * t * t);
  std::vector<double> again = first, againIm = firstIm;
  ASSERT_EQ(FFT(first.data(), firstIm.data(), 4096), 0);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::vector<double> re(65536), im(65536);
  for (int n = 65536; n > 65536 - 1000; n--) {
    for (int t = 0; t < n; t++) {
      re[t] = t % 7;
      im[t] = 0.0;
    }
    ASSERT_EQ(FFT(re.data(), im.data(), n), 0);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Peak resident size in KiB. A few kept plans need some 20 MB; the margin
  // is for AddressSanitizer, whose quarantine and size classes hold on to
  // freed blocks (about 550 MB here under it).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 800 * 1024);

  ASSERT_EQ(FFT(again.data(), againIm.data(), 4096), 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(againIm, firstIm);
}

// The benchmarks' best plan: measured once and kept in its wisdom file,
// reused from it by the next run; a file that is damaged or made elsewhere
// is ignored and written anew; and the measured wisdom never reaches the
// program's own (estimated) plans, which would change its digits.
constexpr int kBestLength = 8192;

std::vector<double> bestBins(BestRealFft& fft) {
  for (int t = 0; t < kBestLength; t++) fft.input()[t] = std::cos(0.003 * t * t) + 0.25 * std::sin(0.7 * t);
  const double* out = fft.execute();
  return std::vector<double>(out, out + kBestLength + 2);
}

std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(BestRealFft, MeasuresOnceThenReusesItsWisdomFile) {
  const std::string file = testDataPath("cache/piano-tuning/fftw-wisdom");
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  BestRealFft first(kBestLength, file);
  ASSERT_EQ(first.length(), kBestLength);
  EXPECT_TRUE(first.measured());
  EXPECT_EQ(first.fileProblem(), "no wisdom file yet");
  ASSERT_TRUE(std::filesystem::exists(file)) << "the folder is made and the file written";
  EXPECT_EQ(firstLine(file).rfind("piano-tuning fftw wisdom 1; fftw-3", 0), 0u) << firstLine(file);
  BestRealFft second(kBestLength, file);
  EXPECT_FALSE(second.measured()) << second.fileProblem();
  EXPECT_EQ(second.fileProblem(), "");
  EXPECT_EQ(bestBins(first), bestBins(second)) << "the same plan, the same bits";
}

struct BadWisdom {
  const char* name;
  const char* header;  // nullptr: the right one
  const char* body;
  const char* problem;
};
void PrintTo(const BadWisdom& c, std::ostream* os) { *os << c.name; }

class BestRealFftBadFile : public testing::TestWithParam<BadWisdom> {};

TEST_P(BestRealFftBadFile, IsIgnoredAndWrittenAnew) {
  const std::string file = testDataPath("fftw-wisdom");
  {
    BestRealFft made(kBestLength, file);  // a good file, for its header
  }
  const std::string header = GetParam().header != nullptr ? GetParam().header : firstLine(file);
  std::ofstream(file, std::ios::trunc) << header << "\n" << GetParam().body;
  BestRealFft fft(kBestLength, file);
  EXPECT_EQ(fft.length(), kBestLength);
  EXPECT_TRUE(fft.measured());
  EXPECT_EQ(fft.fileProblem(), GetParam().problem);
  BestRealFft again(kBestLength, file);
  EXPECT_FALSE(again.measured()) << "written anew: " << again.fileProblem();
}

INSTANTIATE_TEST_SUITE_P(
    Files, BestRealFftBadFile,
    testing::Values(BadWisdom{"damaged", nullptr, "(fftw-3.3.10 fftw_wisdom #x1 (no such", "the wisdom file is damaged"},
                    BadWisdom{"otherMachine", "piano-tuning fftw wisdom 1; fftw-3.3.10-sse2-avx; Another CPU",
                              "(fftw-3.3.10 fftw_wisdom)\n",
                              "the wisdom file was made by another FFTW or on another processor"},
                    BadWisdom{"notWisdom", "PNG", "\x89PNG", "the wisdom file was made by another FFTW or on another processor"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BestRealFft, LeavesTheProgramsPlansEstimated) {
  std::vector<double> x(kBestLength);
  for (int t = 0; t < kBestLength; t++) x[t] = std::cos(0.003 * t * t) + 0.25 * std::sin(0.7 * t);
  std::vector<double> before(kBestLength / 2 + 1), after(kBestLength / 2 + 1);
  ASSERT_EQ(RealFFTPower(x.data(), kBestLength, before.data()), 0);
  { BestRealFft best(kBestLength, testDataPath("fftw-wisdom")); }
  // Other lengths push the kept plan out, so the length is planned anew:
  // from measured wisdom, had it stayed, its bits would differ.
  std::vector<double> other(kBestLength, 1.0), power(kBestLength, 0.0);
  for (int n = 1000; n < 1010; n++) ASSERT_EQ(RealFFTPower(other.data(), n, power.data()), 0);
  ASSERT_EQ(RealFFTPower(x.data(), kBestLength, after.data()), 0);
  EXPECT_EQ(before, after);
}

TEST(BestRealFft, DefaultFileIsInTheUsersCacheFolder) {
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::string keep = saved != nullptr ? saved : "";
  setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
  EXPECT_EQ(defaultFftWisdomFile(), "/somewhere/cache/piano-tuning/fftw-wisdom");
  if (saved != nullptr) setenv("XDG_CACHE_HOME", keep.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
}

}  // namespace
