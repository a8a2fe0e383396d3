// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the piano's B curve as strings are sampled: fitBCurve over 12, 44
// and 88 strings of a synthetic grand (4 % noise, two wild strings), and the
// exhaustive search it must match bit for bit, in the same run:
//   piano-tuning-bench --benchmark_filter='BM_(BCurveFit|PianoViewShow)' --benchmark_repetitions=5
// Near-linear growth: 88 strings should cost at most a few times 12.
// BM_PianoViewShow: the Piano button pressed on the real panel (offscreen)
// until the view is painted, for a piano file of 12, 44 and 88 strings
// (goal: within 0.3 s with 88).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/view_choice.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "piano/inharmonicity.h"
#include "piano/piano_file.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "tests/piano/synthetic_piano.h"

namespace {

// `count` strings spread from A0 to C8, as tests/piano/data/synthetic-grand-N.json
// (variant 0); other variants draw other noise.
std::vector<SampledString> grandStrings(int count, unsigned variant = 0) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(static_cast<int>(std::lround(i * 87.0 / (count - 1))));
  return sampleStrings(kGrandCurve, keys, 0.04, 27 + count + 1000 * variant, {count / 8, count - 2}, 2.5);
}

// More pianos than fitBCurve keeps fits of, taken in turn: each fit is made.
constexpr unsigned kVariants = 6;

template <BCurve (*Fit)(std::span<const SampledString>, PianoSize)>
void runFit(benchmark::State& state) {
  std::vector<std::vector<SampledString>> pianos;
  for (unsigned v = 0; v < kVariants; ++v) pianos.push_back(grandStrings(static_cast<int>(state.range(0)), v));
  const std::vector<SampledString>& strings = pianos.front();
  BCurve curve;
  size_t next = 0;
  for (auto _ : state) {
    curve = Fit(pianos[next++ % kVariants], PianoSize::Grand);
    benchmark::DoNotOptimize(curve.B.data());
  }
  if (curve.source != BCurveSource::Fitted) state.SkipWithError("the strings gave no fitted curve");
  state.counters["strings"] = static_cast<double>(strings.size());
}

void BM_BCurveFit(benchmark::State& state) { runFit<fitBCurve>(state); }
BENCHMARK(BM_BCurveFit)->Arg(12)->Arg(44)->Arg(88)->Unit(benchmark::kMillisecond);

void BM_BCurveFitExhaustive(benchmark::State& state) { runFit<fitBCurveExhaustive>(state); }
BENCHMARK(BM_BCurveFitExhaustive)->Arg(12)->Arg(44)->Arg(88)->Unit(benchmark::kMillisecond);

// The real panel, shown offscreen, once for every run.
bool panelShown() {
  static const bool shown = [] {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    registerTunerCallbacks();
    if (InitCVIRTE(nullptr, RuntimeOptions{}, nullptr) == 0) return false;
    panelHandle = LoadPanel(0, panelFileName(), PANEL);
    if (panelHandle < 0) return false;
    initialization();
    DisplayPanel(panelHandle);
    ProcessDrawEvents();
    return true;
  }();
  return shown;
}

void BM_PianoViewShow(benchmark::State& state) {
  if (!panelShown()) {
    state.SkipWithError("the panel could not be loaded");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  // The first show after the strings changed fits the curve; one of several
  // pianos in turn is always such a show.
  std::vector<std::filesystem::path> files;
  for (unsigned v = 0; v < kVariants; ++v) {
    files.push_back(std::filesystem::temp_directory_path() /
                    ("piano-tuning-bench-" + std::to_string(count) + "-" + std::to_string(v) + ".json"));
    Piano piano;
    piano.name = "synthetic grand";
    piano.strings = grandStrings(count, v);
    if (!writePianoFile(files.back(), piano).empty()) {
      state.SkipWithError("the piano file could not be written");
      return;
    }
  }
  size_t next = 0;
  for (auto _ : state) {
    runtimeOptions().piano = files[next++ % kVariants].string();
    chooseView(ShownView::Piano);
    ProcessDrawEvents();
    state.PauseTiming();
    chooseView(ShownView::Measurement);
    ProcessDrawEvents();
    state.ResumeTiming();
  }
  runtimeOptions().piano.clear();
  for (const auto& file : files) std::filesystem::remove(file);
  state.counters["strings"] = count;
}
BENCHMARK(BM_PianoViewShow)->Arg(12)->Arg(44)->Arg(88)->Unit(benchmark::kMillisecond);

}  // namespace
