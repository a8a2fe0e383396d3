// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live reading's cost: one reading (one hop of sound pushed through the
// phase reader) for a middle key and for the low bass, whose window is six
// times longer. The yardstick in the same run is one Hann-windowed DFT bin
// over the same window, the unit the reading is built from.
//
// BM_Follow: a second of sound through the whole session `follow` and the
// Tune view run (key follower with its namings, the listened partial's
// reading, the tolerance), on the test tone A4 (steady) and C#2 (window
// 8192). BM_FollowBareTransforms is its yardstick: one bare real transform
// of the window per hop, on the best plan, 43 of them (a second of sound).
//   piano-tuning-bench --benchmark_filter='BM_Follow' --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <numbers>
#include <vector>

#include "app/tune_setup.h"
#include "bench/best_plan.h"
#include "live/phase_reader.h"
#include "live/session.h"
#include "platform/sources/tone.h"

namespace {

std::vector<double> partialSound(double hz, size_t n) {
  std::vector<double> x(n);
  for (size_t t = 0; t < n; ++t) x[t] = 0.3 * std::sin(2.0 * std::numbers::pi * hz * t / 44100.0);
  return x;
}

void BM_TuneReading(benchmark::State& state) {
  const int key = static_cast<int>(state.range(0));
  const int partial = key < 12 ? 6 : 1;
  const double f0 = 440.0 * std::exp2((key - 48) / 12.0);
  tune::PhaseReader reader;
  reader.setTarget({key, partial, partial * f0, f0});
  const auto sound = partialSound(partial * f0, 44100);
  std::vector<tune::Reading> out;
  reader.push(sound.data(), sound.size(), &out);
  size_t at = 0;
  for (auto _ : state) {
    out.clear();
    reader.push(sound.data() + at, tune::PhaseReader::kHop, &out);
    at = (at + tune::PhaseReader::kHop) % (sound.size() - tune::PhaseReader::kHop);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["window"] = reader.window();
  state.SetLabel(key < 12 ? "A0 partial 6" : "A4 partial 1");
}
BENCHMARK(BM_TuneReading)->Arg(48)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_TuneOneBin(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const auto x = partialSound(440.0, window);
  std::vector<double> hann(window);
  for (int m = 0; m < window; ++m) hann[m] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (m + 0.5) / window);
  for (auto _ : state) {
    double re = 0.0;
    double im = 0.0;
    const double w = -2.0 * std::numbers::pi * 440.0 / 44100.0;
    for (int m = 0; m < window; ++m) {
      re += x[m] * hann[m] * std::cos(w * m);
      im += x[m] * hann[m] * std::sin(w * m);
    }
    benchmark::DoNotOptimize(re);
    benchmark::DoNotOptimize(im);
  }
}
BENCHMARK(BM_TuneOneBin)->Arg(2048)->Unit(benchmark::kMicrosecond);

constexpr int kRate = 44100;

std::vector<int16_t> toneSeconds(const char* tone, int seconds) {
  ToneSpec spec;
  std::string error;
  parseToneSpec(tone, &spec, &error);
  ToneGenerator generator(spec, kRate);
  std::vector<int16_t> sound(static_cast<size_t>(seconds) * kRate);
  generator.render(sound.data(), sound.size());
  return sound;
}

void BM_Follow(benchmark::State& state) {
  const bool bass = state.range(0) != 0;
  const std::vector<int16_t> sound = toneSeconds(bass ? "tone:C#2" : "tone:A4", 40);
  TuneSetup setup;
  std::string why;
  const auto session = makeTuneSession(&setup, &why);
  std::vector<tune::SessionReading> readings;
  // The strike and its naming first: then the steady state.
  session->push(sound.data(), 2 * kRate, &readings);
  size_t at = 2 * kRate;
  size_t valid = 0;
  for (auto _ : state) {
    readings.clear();
    if (at + kRate > sound.size()) at = 2 * kRate;
    session->push(sound.data() + at, kRate, &readings);
    at += kRate;
    for (const auto& r : readings) valid += r.valid;
  }
  if (valid == 0) state.SkipWithError("the tone gave no reading");
  state.SetLabel(bass ? "C#2, a second of sound" : "A4, a second of sound");
}
BENCHMARK(BM_Follow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FollowBareTransforms(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  const std::vector<int16_t> sound = toneSeconds("tone:A4", 1);
  BestRealFft& fft = bestRealFft(window);
  constexpr int kHops = kRate / tune::PhaseReader::kHop;
  for (auto _ : state) {
    for (int hop = 0; hop < kHops; ++hop) {
      for (int t = 0; t < window; ++t) fft.input()[t] = sound[(hop * tune::PhaseReader::kHop + t) % sound.size()];
      benchmark::DoNotOptimize(fft.execute()[2]);
    }
  }
  state.SetLabel("43 hops of a second, window " + std::to_string(window));
}
BENCHMARK(BM_FollowBareTransforms)->Arg(2048)->Arg(8192)->Unit(benchmark::kMillisecond);

}  // namespace
