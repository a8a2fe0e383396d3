// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the test tone: one pitch record (66536 samples) rendered by the
// phasor oscillators against the closed form they replace (one exp and one
// sin per partial and sample), both from the same generator. Compare the two
// from one run:
//   piano-tuning-bench --benchmark_filter='BM_ToneRender' --benchmark_repetitions=5
// Long simulated runs need BM_ToneRender at least ten times faster than
// BM_ToneRenderClosedForm.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/sources/tone.h"

namespace {

constexpr size_t kRecord = 66536;

ToneSpec a4() {
  ToneSpec spec;
  std::string error;
  parseToneSpec("tone:A4", &spec, &error);
  return spec;
}

// Records follow each other through the strike (and past the damper), as
// they do in a long run.
void BM_ToneRender(benchmark::State& state) {
  ToneGenerator generator(a4(), 44100.0);
  std::vector<int16_t> record(kRecord);
  for (auto _ : state) {
    generator.render(record.data(), record.size());
    benchmark::DoNotOptimize(record.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_ToneRender)->Unit(benchmark::kMillisecond);

void BM_ToneRenderClosedForm(benchmark::State& state) {
  const ToneGenerator generator(a4(), 44100.0);
  std::vector<int16_t> record(kRecord);
  uint64_t position = 0;
  for (auto _ : state) {
    for (size_t s = 0; s < kRecord; ++s) {
      const double v = std::nearbyint(generator.referenceValue(position + s));
      record[s] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    position += kRecord;
    benchmark::DoNotOptimize(record.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecord));
}
BENCHMARK(BM_ToneRenderClosedForm)->Unit(benchmark::kMillisecond);

}  // namespace
