// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Spectrum acquisition over the shared measurement state. Entries of the
// spectrum arrays at and beyond `points` are left as an earlier, longer
// record left them; every reader stops at points - 1.
#include "analysis/spectrum.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "analysis/fundamental.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/fft.h"
#include "platform/userint.h"
#include "platform/wavein_sources.h"

namespace {

constexpr double kLowestFrequency = 20.0;  // bins at or below it carry no power
constexpr double kPowerScale = 1e12;       // magnitude = |X| / 1e6

double gLastLevel = 0.0;

// The transform of the length last used, kept so that a run of records of
// one length plans once.
std::unique_ptr<RealFft> gTransform;

RealFft& transformFor(int n) {
  if (!gTransform || gTransform->length() != n) {
    gTransform.reset();  // its buffers go before the next length's come
    gTransform = std::make_unique<RealFft>(n);
  }
  return *gTransform;
}

// Bin k at the rate the samples were taken at: 44100 Hz, or the capture
// device's calibrated rate when it has one (platform/wavein_sources.h).
double binFrequency(int k, int n, double rate) { return rate * k / n; }

// The frequency axis depends on the length alone, so it is written once per
// length. Nothing but this file lays out `f` in the program; the spot check
// of three entries catches a test or a tool that wrote its own axis there.
int gAxisLength = 0;
int gFirstCounted = 0;  // first bin above kLowestFrequency for gAxisLength

void layOutAxis(int n) {
  const double rate = waveInSampleRate();
  const bool holds = gAxisLength == n && f[0] == 0.0 && f[n / 2] == binFrequency(n / 2, n, rate) &&
                     f[n - 1] == binFrequency(n - 1, n, rate);
  if (holds) return;
  for (int k = 0; k < n; k++) f[k] = binFrequency(k, n, rate);
  int first = 0;
  while (first < n && !(f[first] > kLowestFrequency)) first++;
  gAxisLength = n;
  gFirstCounted = first;
}

// Converts n samples into the transform's input, runs the transform and
// lays out the axis; returns the input level. The half spectrum stays in the
// transform's output for fillMagnitudes.
double transformRecord(const short* record, int n) {
  RealFft& fft = transformFor(n);
  double* input = fft.input();
  // Two loops that each vectorise: the maximum over 16-bit lanes (where SSE2
  // has a max instruction), then the conversion.
  short maximum = 0;
  for (int k = 0; k < n; k++) maximum = record[k] > maximum ? record[k] : maximum;
  for (int k = 0; k < n; k++) input[k] = record[k];
  const double level = maximum * 100 / 32768.0;
  fft.execute();
  layOutAxis(n);
  return level;
}

// Power and magnitude of bins 0..lastBin of the last transform, bins at or
// below 20 Hz set to 0 when `suppressLow`. Only bins up to n/2 are computed:
// the record is real, so bin n - k is the conjugate of bin k and its power
// the very same double, which the mirrored copy gives bit for bit.
void fillMagnitudes(int lastBin, bool suppressLow) {
  const int n = gTransform->length();
  const double* bins = gTransform->output();
  const int half = n / 2;
  const int direct = lastBin < half ? lastBin : half;
  // Written so that it vectorises (the file is built without errno for sqrt):
  // the same operations in the same order as one bin at a time.
  for (int k = 0; k <= direct; k++) {
    const double re = bins[2 * k];
    const double im = bins[2 * k + 1];
    const double power = (re * re + im * im) / kPowerScale;
    powerfwaveIn[k] = power;
    afwaveIn[k] = std::sqrt(power);
  }
  for (int k = half + 1; k <= lastBin; k++) {
    powerfwaveIn[k] = powerfwaveIn[n - k];
    afwaveIn[k] = afwaveIn[n - k];
  }
  if (suppressLow) {
    const int low = gFirstCounted <= lastBin ? gFirstCounted : lastBin + 1;
    for (int k = 0; k < low; k++) {
      powerfwaveIn[k] = 0.0;
      afwaveIn[k] = 0.0;
    }
  }
}

// The last bin `fundamental` reads of a spectrum of n bins: its scan never
// looks at the last bin and ends at the first bin above twice C8.
int fundamentalReach(int n) {
  if (n < 3) return 0;
  return index(f, 2 * scalef[87], 0, n - 1);
}

}  // namespace

// Each window grows with its centre, so the last partial's widest case
// bounds them all: the fundamental's bin refined to the top of its 5 %
// window, the expected bin of partial `count` with its 5 % peak window, the
// 1 % centroid window around a peak found at that window's top, and the zoom
// window (2 % or five bins, whichever is wider) around a centroid at the top
// of that, found on the axis as markDoubtful finds it (from a centroid a few
// roundings above the bin, which a weighted mean can come out as).
int partialReach(int estimate, int n, int count) {
  if (!(estimate > 0) || count < 1) return 0;
  const int fundamentalBin = index(f, estimate, 0, n - 1);
  const double refined = fundamentalBin + std::max(2.0, std::floor(0.05 * fundamentalBin));
  const double expected = refined * count;
  const double peak = expected + std::max(2.0, std::floor(0.05 * expected));
  const double centroid = peak + std::max(2.0, std::floor(0.01 * peak));
  // A peak this high gets no centroid: the partial keeps the frequency an
  // earlier record gave it, and its zoom window may lie anywhere.
  if (centroid >= n - 1 || peak >= 0.96 * n) return n - 1;
  const int top = static_cast<int>(centroid);
  const double fp = f[top] * (1.0 + 4 * std::numeric_limits<double>::epsilon());
  const double zoomHigh = std::max(fp + 5 * f[1], 1.02 * fp);
  return std::max(top, index(f, zoomHigh, 0, n - 1));
}

namespace {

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
  const double level = transformRecord(pwaveIn, points);
  fillMagnitudes(points - 1, true);
  gLastLevel = level;
  return level;
}

double measureSpectrum(int count) {
  pwaveIn = waveIn + shift;
  const int n = points;
  const double level = transformRecord(pwaveIn, n);
  const int head = fundamentalReach(n);
  fillMagnitudes(head, true);
  const int reach = partialReach(fundamental(afwaveIn, n), n, count);
  if (reach > head) fillMagnitudes(reach, true);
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
  plotWaveform(record, kSpectrumBins);
  transformRecord(record, kSpectrumBins);
  fillMagnitudes(kSpectrumBins - 1, false);
  plotSpectrum(kSpectrumBins);
}
