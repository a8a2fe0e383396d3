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

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "piano/inharmonicity.h"
#include "piano/piano_file.h"
#include "platform/runtime.h"
#include "platform/userint.h"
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
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("piano-tuning-bench-" + std::to_string(count) + ".json");
  Piano piano;
  piano.name = "synthetic grand";
  piano.strings = grandStrings(count);
  if (!writePianoFile(file, piano).empty()) {
    state.SkipWithError("the piano file could not be written");
    return;
  }
  runtimeOptions().piano = file.string();
  for (auto _ : state) {
    SetCtrlVal(panelHandle, PANEL_PIANO, 1);
    pianoViewPass();
    ProcessDrawEvents();
    state.PauseTiming();
    SetCtrlVal(panelHandle, PANEL_PIANO, 0);
    pianoViewPass();
    ProcessDrawEvents();
    state.ResumeTiming();
  }
  runtimeOptions().piano.clear();
  std::filesystem::remove(file);
  state.counters["strings"] = count;
}
BENCHMARK(BM_PianoViewShow)->Arg(12)->Arg(44)->Arg(88)->Unit(benchmark::kMillisecond);

}  // namespace
