// Cost of the piano's B curve as strings are sampled: fitBCurve over 12, 44
// and 88 strings of a synthetic grand (4 % noise, two wild strings), and the
// exhaustive search it must match bit for bit, in the same run:
//   piano-tuning-bench --benchmark_filter='BM_BCurveFit' --benchmark_repetitions=5
// Near-linear growth: 88 strings should cost at most a few times 12.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "piano/inharmonicity.h"
#include "tests/piano/synthetic_piano.h"

namespace {

// `count` strings spread from A0 to C8, as tests/piano/data/synthetic-grand-N.json.
std::vector<SampledString> grandStrings(int count) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(static_cast<int>(std::lround(i * 87.0 / (count - 1))));
  return sampleStrings(kGrandCurve, keys, 0.04, 27 + count, {count / 8, count - 2}, 2.5);
}

template <BCurve (*Fit)(std::span<const SampledString>, PianoSize)>
void runFit(benchmark::State& state) {
  const std::vector<SampledString> strings = grandStrings(static_cast<int>(state.range(0)));
  BCurve curve;
  for (auto _ : state) {
    curve = Fit(strings, PianoSize::Grand);
    benchmark::DoNotOptimize(curve.B.data());
  }
  if (curve.source != BCurveSource::Fitted) state.SkipWithError("the strings gave no fitted curve");
  state.counters["strings"] = static_cast<double>(strings.size());
}

void BM_BCurveFit(benchmark::State& state) { runFit<fitBCurve>(state); }
BENCHMARK(BM_BCurveFit)->Arg(12)->Arg(44)->Arg(88)->Unit(benchmark::kMillisecond);

void BM_BCurveFitExhaustive(benchmark::State& state) { runFit<fitBCurveExhaustive>(state); }
BENCHMARK(BM_BCurveFitExhaustive)->Arg(12)->Arg(44)->Arg(88)->Unit(benchmark::kMillisecond);

}  // namespace
