// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one pitch measurement's analysis against a bare FFTW transform of
// the same length. Compare BM_Analysis with BM_BareRealFft (the real-input
// transform on the best plan this machine has, measured once and kept in the
// user's cache folder) from the same run:
//   piano-tuning-bench --benchmark_filter='BM_(Analysis|Bare)' --benchmark_repetitions=5
// The analysis (conversion, FFT, magnitudes, fundamental, partials, marks)
// runs on an estimated plan (a measured one would change the digits it
// prints): BM_BareRealFftEstimated is that plan alone. BM_BareFft, a complex
// transform of the same record, is kept for comparison with older figures.
// No panel is loaded, so nothing is drawn and the control calls fall
// through at once.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "analysis/marks.h"
#include "analysis/note_table.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "bench/best_plan.h"
#include "core/state.h"
#include "platform/fft.h"

namespace {

constexpr int kLength = 65536;

// A struck A4: eight partials n * 440 * sqrt(1 + B n^2) with B = 4e-4,
// falling by 1/n and decaying over the record, over a little noise.
void fillA4Record() {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kB = 4e-4;
  std::mt19937 noise(1);
  std::normal_distribution<double> hiss(0.0, 30.0);
  for (int t = 0; t < kRecordSamples; t++) {
    const double seconds = t / 44100.0;
    double v = 0.0;
    for (int n = 1; n <= 8; n++) {
      const double fn = n * 440.0 * std::sqrt(1.0 + kB * n * n);
      v += 9000.0 / n * std::exp(-seconds * (0.8 + 0.3 * n)) * std::sin(2 * kPi * fn * seconds);
    }
    waveIn[t] = static_cast<short>(std::lround(v + hiss(noise)));
  }
}

// One measurement of the A4 record per iteration: `spectrum` fills the
// magnitudes, then the partials, their zoom ranges and doubt marks follow.
template <typename Spectrum>
void runAnalysis(benchmark::State& state, Spectrum spectrum) {
  scaleArray();
  sensitivity = std::sqrt(8.0);  // threshold 3
  fillA4Record();
  shift = kDefaultShift;
  points = kLength;
  for (auto _ : state) {
    spectrum();
    const int found = partial(afwaveIn, points, hamonics);
    if (found >= 0) {
      for (int j = 0; j < hamonics; j++) {
        double zoomLow = 0.0;
        double zoomHigh = 0.0;
        zoomRange(j, &zoomLow, &zoomHigh);
        markDoubtful(j, zoomLow, zoomHigh);
      }
    }
    benchmark::DoNotOptimize(fp);
    benchmark::DoNotOptimize(centStr);
  }
  if (lastFundamentalEstimate() < 400 || lastFundamentalEstimate() > 480) {
    state.SkipWithError("the A4 record was not recognised");
  }
}

void BM_Analysis(benchmark::State& state) {
  runAnalysis(state, [] { measureSpectrum(hamonics); });
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMicrosecond);

// The same with every bin's magnitude, as the panel needs them for its
// spectrum and zoom plots (the plots themselves are not drawn here).
void BM_AnalysisFullSpectrum(benchmark::State& state) {
  runAnalysis(state, [] { computeSpectrum(); });
}
BENCHMARK(BM_AnalysisFullSpectrum)->Unit(benchmark::kMicrosecond);

void BM_BareFft(benchmark::State& state) {
  fillA4Record();
  fftw_complex* in = fftw_alloc_complex(kLength);
  fftw_complex* out = fftw_alloc_complex(kLength);
  const fftw_plan plan = fftw_plan_dft_1d(kLength, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  for (int t = 0; t < kLength; t++) {
    in[t][0] = waveIn[kDefaultShift + t];
    in[t][1] = 0.0;
  }
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out[1][0]);
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_BareFft)->Unit(benchmark::kMicrosecond);

// The best plan this machine has for the analysis' transform (real input,
// half spectrum out): the yardstick for BM_Analysis.
void BM_BareRealFft(benchmark::State& state) {
  fillA4Record();
  BestRealFft& fft = bestRealFft(kLength);
  for (int t = 0; t < kLength; t++) fft.input()[t] = waveIn[kDefaultShift + t];
  for (auto _ : state) {
    benchmark::DoNotOptimize(fft.execute()[2]);
  }
  state.SetLabel("r2c n=65536, best plan (FFTW_MEASURE)");
}
BENCHMARK(BM_BareRealFft)->Unit(benchmark::kMicrosecond);

// The transform the analysis actually runs, planned with the program's own
// flags.
void BM_BareRealFftEstimated(benchmark::State& state) {
  fillA4Record();
  double* in = fftw_alloc_real(kLength);
  fftw_complex* out = fftw_alloc_complex(kLength / 2 + 1);
  const fftw_plan plan = fftw_plan_dft_r2c_1d(kLength, in, out, FftPlanFlags());
  for (int t = 0; t < kLength; t++) in[t] = waveIn[kDefaultShift + t];
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out[1][0]);
  }
  state.SetLabel("r2c n=65536, program's plan flags");
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_BareRealFftEstimated)->Unit(benchmark::kMicrosecond);

}  // namespace
