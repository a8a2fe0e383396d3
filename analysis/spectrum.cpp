// Spectrum acquisition over the shared measurement state. Entries of the
// spectrum arrays at and beyond `points` are left as an earlier, longer
// record left them; every reader stops at points - 1.
#include "analysis/spectrum.h"

#include <cmath>

#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/fft.h"
#include "platform/userint.h"

namespace {

constexpr double kRate = 44100.0;          // capture rate, Hz
constexpr double kLowestFrequency = 20.0;  // bins at or below it carry no power
constexpr double kPowerScale = 1e12;       // magnitude = |X| / 1e6

double gLastLevel = 0.0;

void plotWaveform(const short* first, int count) {
  waveformHandle = PlotWaveform(panelHandle, PANEL_WAVEFORM, first, count, kDataShort, 1.0, 0.0,
                                0.0, 1.0, kPlotThinLine, kPointNone, kLineSolid, 1, kColorRed);
}

void plotSpectrum(int count) {
  spectrumHandle = PlotXY(panelHandle, PANEL_SPECTRUM, f, afwaveIn, count, kDataDouble,
                          kDataDouble, kPlotThinLine, kPointNone, kLineSolid, 1, kColorRed);
}

}  // namespace

void clampRecord() {
  if (points < 1) points = 1;
  if (points > kSpectrumBins) points = kSpectrumBins;
  if (shift < 0) shift = 0;
  if (shift > kRecordSamples - points) shift = kRecordSamples - points;
}

double lastInputLevel() { return gLastLevel; }

double computeSpectrum() {
  pwaveIn = waveIn + shift;
  const short* record = pwaveIn;
  const int n = points;
  int maximum = 0;
  for (int k = 0; k < n; k++) {
    fwaveIn[k] = record[k];
    ifwaveIn[k] = 0.0;
    if (record[k] > maximum) maximum = record[k];
  }
  const double level = maximum * 100 / 32768.0;

  FFT(fwaveIn, ifwaveIn, n);

  for (int k = 0; k < n; k++) {
    f[k] = kRate * k / n;
    if (f[k] > kLowestFrequency) {
      powerfwaveIn[k] = (fwaveIn[k] * fwaveIn[k] + ifwaveIn[k] * ifwaveIn[k]) / kPowerScale;
    } else {
      powerfwaveIn[k] = 0.0;
    }
    afwaveIn[k] = std::sqrt(powerfwaveIn[k]);
  }
  gLastLevel = level;
  return level;
}

int pointsCallback(int /*panel*/, int /*control*/, int event, void* /*callbackData*/,
                   int /*eventData1*/, int /*eventData2*/) {
  if (event != kEventCommit) return 0;
  GetCtrlVal(panelHandle, PANEL_SHIFT, &shift);
  GetCtrlVal(panelHandle, PANEL_POINTS, &points);
  // A value outside the record must never reach the arrays, whatever the
  // panel's controls allow.
  clampRecord();

  DeleteGraphPlot(panelHandle, PANEL_WAVEFORM, waveformHandle, kDrawImmediate);
  DeleteGraphPlot(panelHandle, PANEL_SPECTRUM, spectrumHandle, kDrawImmediate);
  plotWaveform(waveIn + shift, points);

  const double level = computeSpectrum();

  plotSpectrum(points);
  SetCtrlVal(panelHandle, PANEL_LEVEL, level);
  return 0;
}

void startupSpectrum() {
  // A start that leaves fewer than 65536 samples would read past the buffer.
  if (pwaveIn == nullptr || pwaveIn < waveIn || pwaveIn > waveIn + (kRecordSamples - kSpectrumBins)) {
    pwaveIn = waveIn + kDefaultShift;
  }
  const short* record = pwaveIn;
  for (int k = 0; k < kSpectrumBins; k++) {
    fwaveIn[k] = record[k];
    ifwaveIn[k] = 0.0;
  }
  plotWaveform(record, kSpectrumBins);

  FFT(fwaveIn, ifwaveIn, kSpectrumBins);

  for (int k = 0; k < kSpectrumBins; k++) {
    powerfwaveIn[k] = (fwaveIn[k] * fwaveIn[k] + ifwaveIn[k] * ifwaveIn[k]) / kPowerScale;
    afwaveIn[k] = std::sqrt(powerfwaveIn[k]);
    f[k] = kRate * k / 65536.0;
  }
  plotSpectrum(kSpectrumBins);
}
