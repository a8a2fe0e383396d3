// The beat counter on the panel: the sound of the strip chart's blocks goes
// through one BeatRateEstimator, and once a second of sound the rate is
// shown beside the chart ("2.03 beats/s") with a mark on the chart at every
// beat. Tied to seconds of sound rather than of the clock, so a paused ring
// or a scripted snapshot sees the same updates as a live run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>

#include "beat/beat_rate.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/userint.h"

namespace {

constexpr double kBeatSampleRate = 44100.0;  // the beat ring's rate
constexpr const char* kNoRateText = "- beats/s";
// Marks run this far past the newest point, so they keep ahead of the
// scrolling curve until the next update a second later.
constexpr double kMarksAheadSeconds = 1.25;

// Built on the first restart: its buffers are obtained once, so a pass
// never obtains memory.
BeatRateEstimator& estimator() {
  static BeatRateEstimator counter(kBeatSampleRate);
  return counter;
}

int64_t fedSamples = 0;  // since the restart, the same samples as the chart's points
int64_t nextUpdate = 0;  // sample count of the next whole second

// Chart points are numbered from 0 at the restart, each drawn at the start
// of its block; a time of the estimator is a block's middle.
double chartPoint(double seconds) { return seconds * kBeatSampleRate / beatAvg - 0.5; }

void showRate(const BeatRate& r) {
  if (!r.found) {
    SetCtrlVal(panelHandle, PANEL_BEAT_RATE, kNoRateText);
    SetStripChartBeatMarks(panelHandle, PANEL_STRIPCHART, 0.0, 0.0, 0.0, 0.0);
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f beats/s", r.rate);
  SetCtrlVal(panelHandle, PANEL_BEAT_RATE, text);
  const double period = kBeatSampleRate / beatAvg / r.rate;
  SetStripChartBeatMarks(panelHandle, PANEL_STRIPCHART, period, chartPoint(r.peak), chartPoint(r.windowStart),
                         chartPoint(r.time + kMarksAheadSeconds));
}

}  // namespace

void beatRateRestart() {
  estimator().reset();
  fedSamples = 0;
  nextUpdate = static_cast<int64_t>(kBeatSampleRate);
  SetCtrlVal(panelHandle, PANEL_BEAT_RATE, kNoRateText);
  SetStripChartBeatMarks(panelHandle, PANEL_STRIPCHART, 0.0, 0.0, 0.0, 0.0);
}

void beatRateFeed(const short* samples, int count) {
  if (count <= 0) {
    return;
  }
  estimator().feed(std::span<const int16_t>(samples, static_cast<size_t>(count)));
  fedSamples += count;
  // Points arrive at most 2048 samples at a time: one update per second.
  if (fedSamples >= nextUpdate) {
    nextUpdate += static_cast<int64_t>(kBeatSampleRate);
    showRate(estimator().estimate());
  }
}
