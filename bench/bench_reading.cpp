// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one string reading of a record against a bare real-input FFTW
// transform of the same length on the best plan this machine has, in the
// same run:
//   piano-tuning-bench --benchmark_filter='BM_(StringReading|ReadingBareRealFft)' --benchmark_repetitions=5
// The reading (window, transform, noise floor, peaks, candidate strings,
// fit) should stay within 4 times the bare transform. BM_StringReadingMixed
// reads records of the lengths the live naming and dying notes use in turn,
// as from note to note: the windows of each length are kept.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

#include "bench/best_plan.h"
#include "reading/string_reading.h"

namespace {

constexpr int kLength = 65536;

// A struck C3 (130.8 Hz): 32 partials n f0 sqrt(1 + B n^2), B = 1.5e-4,
// falling by 1/n and decaying over the record, over a little noise: a bass
// string with many partials is the reading's heaviest case.
std::vector<int16_t> strikeRecord() {
  std::mt19937 noise(1);
  std::normal_distribution<double> hiss(0.0, 30.0);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  std::vector<double> phases(33);
  for (double& p : phases) p = phase(noise);
  std::vector<int16_t> record(kLength);
  for (int t = 0; t < kLength; t++) {
    const double seconds = t / 44100.0;
    double v = 0.0;
    for (int n = 1; n <= 32; n++) {
      const double fn = n * 130.81 * std::sqrt(1.0 + 1.5e-4 * n * n);
      v += 6000.0 / n * std::exp(-seconds * (0.5 + 0.2 * n)) * std::sin(2 * std::numbers::pi * fn * seconds + phases[n]);
    }
    record[t] = static_cast<int16_t>(std::lround(v + hiss(noise)));
  }
  return record;
}

void BM_StringReading(benchmark::State& state) {
  const std::vector<int16_t> record = strikeRecord();
  StringReading reading;
  for (auto _ : state) {
    reading = readString(std::span<const int16_t>(record), 44100.0);
    benchmark::DoNotOptimize(reading.cents);
  }
  if (!reading.found || reading.key != "C3") state.SkipWithError("the C3 record was not read as C3");
}
BENCHMARK(BM_StringReading)->Unit(benchmark::kMicrosecond);

void BM_ReadingBareRealFft(benchmark::State& state) {
  const std::vector<int16_t> record = strikeRecord();
  BestRealFft& fft = bestRealFft(kLength);
  for (int t = 0; t < kLength; t++) fft.input()[t] = record[t];
  for (auto _ : state) {
    benchmark::DoNotOptimize(fft.execute()[2]);
  }
  state.SetLabel("r2c n=65536, best plan (FFTW_MEASURE)");
}
BENCHMARK(BM_ReadingBareRealFft)->Unit(benchmark::kMicrosecond);

// Record lengths in turn, as readings meet them: analyze's records and the
// prefixes of a dying note (65536, 32768, 16384), the live naming's four
// (4096 to 16384), and a length given with --points.
constexpr int kMixedLengths[] = {65536, 4096, 16384, 8192, 32768, 12288, 44100};

void BM_StringReadingMixed(benchmark::State& state) {
  const std::vector<int16_t> record = strikeRecord();
  size_t next = 0;
  for (auto _ : state) {
    const int n = kMixedLengths[next++ % std::size(kMixedLengths)];
    const StringReading reading = readString(std::span<const int16_t>(record.data(), static_cast<size_t>(n)), 44100.0);
    benchmark::DoNotOptimize(reading.cents);
  }
  state.SetLabel("lengths 65536, 4096, 16384, 8192, 32768, 12288, 44100 in turn");
}
BENCHMARK(BM_StringReadingMixed)->Unit(benchmark::kMicrosecond);

// The bare transforms of the same lengths in turn, on their best plans.
void BM_ReadingBareRealFftMixed(benchmark::State& state) {
  const std::vector<int16_t> record = strikeRecord();
  for (const int n : kMixedLengths) {
    BestRealFft& fft = bestRealFft(n);
    for (int t = 0; t < n; t++) fft.input()[t] = record[t];
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bestRealFft(kMixedLengths[next++ % std::size(kMixedLengths)]).execute()[2]);
  }
}
BENCHMARK(BM_ReadingBareRealFftMixed)->Unit(benchmark::kMicrosecond);

}  // namespace
