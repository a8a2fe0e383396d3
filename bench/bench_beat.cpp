// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the beat counter per second of sound: feeding a second of samples
// in the beat view's 512-sample blocks, plus the one estimate a second over
// the longest window, against two baselines from the same samples in the
// same run: the plain sum of squares and the strip chart's points (sums of
// the samples >= 0 per block). Compare from one run:
//   piano-tuning-bench --benchmark_filter='BM_BeatRate|BM_IntervalBeatRate|BM_StripChart|BM_SumOfSquares'
// The time of BM_BeatRate divided by one second is the share of a core the
// counter takes in beat mode; it must stay well under 0.5 %, and so must
// BM_IntervalBeatRate's, the counter listening in an interval's band.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "beat/beat_rate.h"

namespace {

constexpr size_t kSecond = 44100;
constexpr size_t kBlock = 512;

// A steady two-string A2 beating at 1.3 Hz, 12 partials a string: a long
// note, so the window is at its longest in every timed second.
std::vector<int16_t> beatingSeconds(double seconds) {
  const size_t total = static_cast<size_t>(seconds * kSecond);
  std::vector<double> acc(total, 0.0);
  for (const double f : {110.0 - 0.65, 110.0 + 0.65}) {
    for (int n = 1; n <= 12; ++n) {
      const double w = 2.0 * std::numbers::pi * n * f / 44100.0;
      for (size_t i = 0; i < total; ++i) {
        acc[i] += std::sin(w * static_cast<double>(i)) / n;
      }
    }
  }
  std::vector<int16_t> samples(total);
  for (size_t i = 0; i < total; ++i) {
    samples[i] = static_cast<int16_t>(std::lround(acc[i] * 4000.0));
  }
  return samples;
}

const std::vector<int16_t>& sound() {
  static const std::vector<int16_t> samples = beatingSeconds(kBeatMaxWindowSeconds + 1.0);
  return samples;
}

void BM_SumOfSquares(benchmark::State& state) {
  const std::span<const int16_t> second = std::span<const int16_t>(sound()).first(kSecond);
  for (auto _ : state) {
    double total = 0.0;
    for (size_t at = 0; at < second.size(); at += kBlock) {
      double sum = 0.0;
      for (size_t i = at; i < at + kBlock && i < second.size(); ++i) {
        sum += static_cast<double>(second[i]) * second[i];
      }
      total += sum;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSecond));
}
BENCHMARK(BM_SumOfSquares)->Unit(benchmark::kMicrosecond);

void BM_StripChartPoints(benchmark::State& state) {
  const std::span<const int16_t> second = std::span<const int16_t>(sound()).first(kSecond);
  std::vector<double> points(kSecond / kBlock + 1);
  for (auto _ : state) {
    size_t p = 0;
    for (size_t at = 0; at + kBlock <= second.size(); at += kBlock) {
      double sum = 0.0;
      for (size_t i = at; i < at + kBlock; ++i) {
        if (second[i] >= 0) {
          sum += second[i];
        }
      }
      points[p++] = sum;
    }
    benchmark::DoNotOptimize(points.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSecond));
}
BENCHMARK(BM_StripChartPoints)->Unit(benchmark::kMicrosecond);

// Feeding alone: one second of samples in 512-sample blocks.
void BM_BeatRateFeed(benchmark::State& state) {
  const std::span<const int16_t> second = std::span<const int16_t>(sound()).first(kSecond);
  BeatRateEstimator estimator(44100.0);
  for (auto _ : state) {
    for (size_t at = 0; at < second.size(); at += kBlock) {
      estimator.feed(second.subspan(at, std::min(kBlock, second.size() - at)));
    }
  }
  benchmark::DoNotOptimize(estimator.time());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSecond));
}
BENCHMARK(BM_BeatRateFeed)->Unit(benchmark::kMicrosecond);

// One estimate over the longest window (12.5 s of a beating note).
void BM_BeatRateEstimate(benchmark::State& state) {
  BeatRateEstimator estimator(44100.0);
  estimator.feed(std::span<const int16_t>(sound()).first(static_cast<size_t>(kBeatMaxWindowSeconds * kSecond)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimator.estimate());
  }
}
BENCHMARK(BM_BeatRateEstimate)->Unit(benchmark::kMicrosecond);

// What beat mode pays per second of sound: a second fed in blocks and one
// estimate, with the window at its longest.
void beatRatePerSecond(benchmark::State& state, BeatBand band) {
  const std::span<const int16_t> all(sound());
  const std::span<const int16_t> second = all.subspan(static_cast<size_t>(kBeatMaxWindowSeconds * kSecond) - kSecond, kSecond);
  BeatRateEstimator estimator(44100.0, band);
  estimator.feed(all.first(static_cast<size_t>(kBeatMaxWindowSeconds * kSecond) - kSecond));
  for (auto _ : state) {
    for (size_t at = 0; at < second.size(); at += kBlock) {
      estimator.feed(second.subspan(at, std::min(kBlock, second.size() - at)));
    }
    benchmark::DoNotOptimize(estimator.estimate());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSecond));
}

void BM_BeatRate(benchmark::State& state) { beatRatePerSecond(state, {}); }
BENCHMARK(BM_BeatRate)->Unit(benchmark::kMicrosecond);

// The same with an interval chosen: the sound shifted and low-passed sample
// by sample, twice the envelope's points (a band around A2's fifth
// partial).
void BM_IntervalBeatRate(benchmark::State& state) { beatRatePerSecond(state, {550.0, 20.0}); }
BENCHMARK(BM_IntervalBeatRate)->Unit(benchmark::kMicrosecond);

}  // namespace
