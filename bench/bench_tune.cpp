// The live reading's cost: one reading (one hop of sound pushed through the
// phase reader) for a middle key and for the low bass, whose window is six
// times longer. The yardstick in the same run is one Hann-windowed DFT bin
// over the same window, the unit the reading is built from.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "live/phase_reader.h"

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

}  // namespace
