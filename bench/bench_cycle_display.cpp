// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one pitch cycle's display work offscreen: everything a measurement
// draws after the analysis (waveform, spectrum, eight zoom graphs, names and
// cents, the comparison bars) and the repaint that puts it on the panel.
//   piano-tuning-bench --benchmark_filter=BM_CycleDisplay
// Goal: under 0.5 % of the record's 1.509 s, about 7.5 ms. BM_CycleAnalysis
// in the same run is the measurement's own computing, for scale.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "analysis/fundamental.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/runtime.h"
#include "platform/sources/tone.h"
#include "platform/userint.h"

namespace {

// The real panel with an A4 record analysed and an A4 reference held, so a
// display draws all eight zoom graphs and eight bars.
bool preparePanel() {
  static bool ready = false;
  if (ready) {
    return true;
  }
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  registerTunerCallbacks();
  if (InitCVIRTE(nullptr, RuntimeOptions{}, nullptr) == 0) {
    return false;
  }
  panelHandle = LoadPanel(0, panelFileName(), PANEL);
  if (panelHandle < 0) {
    return false;
  }
  initialization();
  DisplayPanel(panelHandle);
  mode = 0;
  reset();

  ToneSpec spec;
  std::string error;
  parseToneSpec("tone:A4", &spec, &error);
  ToneGenerator tone(spec, 44100.0);
  tone.skip(22050);  // half a second after the strike
  tone.render(waveIn, kRecordSamples);
  SetCtrlVal(panelHandle, PANEL_SHIFT, kDefaultShift);
  SetCtrlVal(panelHandle, PANEL_POINTS, kSpectrumBins);
  updateSensitivity();
  pointsCallback(panelHandle, PANEL_POINTS, kEventCommit, nullptr, 0, 0);
  partial(afwaveIn, points, hamonics);
  for (int j = 0; j < hamonics; ++j) {
    namep_old[j] = namep[j];
    fp_old[j] = fp[j] - 0.25;
    std::strcpy(centStr_old[j], "0.0");
  }
  showMeasurement();
  ProcessDrawEvents();
  ready = true;
  return true;
}

void BM_CycleDisplay(benchmark::State& state) {
  if (!preparePanel()) {
    state.SkipWithError("the panel could not be loaded");
    return;
  }
  for (auto _ : state) {
    // The drawing half of the spectrum step, as a measurement does it.
    DeleteGraphPlot(panelHandle, PANEL_WAVEFORM, waveformHandle, kDrawImmediate);
    DeleteGraphPlot(panelHandle, PANEL_SPECTRUM, spectrumHandle, kDrawImmediate);
    waveformHandle = PlotWaveform(panelHandle, PANEL_WAVEFORM, waveIn + shift, points, kDataShort,
                                  1.0, 0.0, 0.0, 1.0, kPlotThinLine, kPointNone, kLineSolid, 1,
                                  kColorRed);
    spectrumHandle = PlotXY(panelHandle, PANEL_SPECTRUM, f, afwaveIn, points, kDataDouble,
                            kDataDouble, kPlotThinLine, kPointNone, kLineSolid, 1, kColorRed);
    SetCtrlVal(panelHandle, PANEL_LEVEL, lastInputLevel());
    showMeasurement();
    ProcessDrawEvents();
  }
}
BENCHMARK(BM_CycleDisplay)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CycleAnalysis(benchmark::State& state) {
  if (!preparePanel()) {
    state.SkipWithError("the panel could not be loaded");
    return;
  }
  for (auto _ : state) {
    computeSpectrum();
    benchmark::DoNotOptimize(partial(afwaveIn, points, hamonics));
  }
}
BENCHMARK(BM_CycleAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace
