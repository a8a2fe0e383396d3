// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The beat counter on the panel: the sound of the strip chart's blocks goes
// through one BeatRateEstimator, and once a second of sound the rate is
// shown beside the chart ("2.03 beats/s") with a mark on the chart at every
// beat. Tied to seconds of sound rather than of the clock, so a paused ring
// or a scripted snapshot sees the same updates as a live run. With an
// interval chosen under the rate, the counter listens where the two keys'
// coinciding partials meet on the piano's targets, and the rate is shown
// with the one the targets predict ("M3 F3–A3: 6.95 beats/s, target 6.90").
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "beat/beat_rate.h"
#include "beat/interval_band.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "piano/interval_checks.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "platform/runtime.h"
#include "platform/userint.h"

namespace {

constexpr double kBeatSampleRate = 44100.0;  // the beat ring's rate
constexpr const char* kNoRateText = "- beats/s";
// Marks run this far past the newest point, so they keep ahead of the
// scrolling curve until the next update a second later.
constexpr double kMarksAheadSeconds = 1.25;

// Built on the first restart: its buffers are obtained once, so a pass
// never obtains memory (a new choice of interval included).
BeatRateEstimator& estimator() {
  static BeatRateEstimator counter(kBeatSampleRate);
  return counter;
}

int64_t fedSamples = 0;  // since the restart, the same samples as the chart's points
int64_t nextUpdate = 0;  // sample count of the next whole second

// What the count listens to: the rings' texts as last seen, and the
// interval they name on the targets (none: the whole sound).
std::string chosenInterval;
std::string chosenKey;
std::optional<IntervalBeat> interval;
// The piano's targets, read when an interval is first chosen after a restart.
std::optional<TuningCurve> targets;

const TuningCurve& pianoCurve() {
  if (!targets) {
    Piano piano;
    const std::string& file = runtimeOptions().piano;
    if (!file.empty()) {
      const PianoFileResult read = openPianoFile(file);
      if (read.piano) piano = *read.piano;  // else a typical grand, as the Piano view shows then
    }
    try {
      targets = pianoTargets(piano).curve;
    } catch (const std::invalid_argument&) {
      targets = pianoTargets(Piano{}).curve;
    }
  }
  return *targets;
}

// "M3 F3–A3: " before the rate, or nothing for a unison.
std::string intervalPrefix() {
  if (!interval) return "";
  return std::string(interval->interval.name) + " " + keyName(interval->lowerKey) + "\u2013" +
         keyName(interval->upperKey) + ": ";
}

std::string targetSuffix() {
  if (!interval) return "";
  char text[32];
  std::snprintf(text, sizeof text, ", target %.2f", interval->rate);
  return text;
}

void showNoRate() {
  SetCtrlVal(panelHandle, PANEL_BEAT_RATE, (intervalPrefix() + kNoRateText + targetSuffix()).c_str());
  SetStripChartBeatMarks(panelHandle, PANEL_STRIPCHART, 0.0, 0.0, 0.0, 0.0);
}

// Follows the rings: a new choice starts the count afresh in its band.
// A panel without them, or a choice off the keyboard, counts the whole
// sound.
void followChoice() {
  char intervalText[256] = "";
  char keyText[256] = "";
  if (GetCtrlVal(panelHandle, PANEL_BEAT_INTERVAL, intervalText) != 0 ||
      GetCtrlVal(panelHandle, PANEL_BEAT_KEY, keyText) != 0) {
    intervalText[0] = '\0';
  }
  if (chosenInterval == intervalText && chosenKey == keyText) return;
  chosenInterval = intervalText;
  chosenKey = keyText;
  interval.reset();
  const std::string name = chosenInterval.substr(0, chosenInterval.find(' '));
  const std::optional<int> span = intervalSemitones(name);
  const std::optional<int> lower = keyFromName(chosenKey);
  if (span && lower && *lower + *span < kKeyCount) {
    interval = intervalBeat(pianoCurve(), *lower, *lower + *span);
  }
  const BeatBand band = interval ? intervalBand(*interval) : BeatBand{};
  const BeatBand now = estimator().band();
  if (band.centre == now.centre && band.halfWidth == now.halfWidth) return;  // a key chosen for no interval
  estimator().setBand(band);
  showNoRate();
}

// Chart points are numbered from 0 at the restart, each drawn at the start
// of its block; a time of the estimator is a block's middle.
double chartPoint(double seconds) { return seconds * kBeatSampleRate / beatAvg - 0.5; }

void showRate(const BeatRate& r) {
  if (!r.found) {
    showNoRate();
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f beats/s", r.rate);
  SetCtrlVal(panelHandle, PANEL_BEAT_RATE, (intervalPrefix() + text + targetSuffix()).c_str());
  const double period = kBeatSampleRate / beatAvg / r.rate;
  SetStripChartBeatMarks(panelHandle, PANEL_STRIPCHART, period, chartPoint(r.peak), chartPoint(r.windowStart),
                         chartPoint(r.time + kMarksAheadSeconds));
}

}  // namespace

void beatRateRestart() {
  estimator().reset();
  fedSamples = 0;
  nextUpdate = static_cast<int64_t>(kBeatSampleRate);
  targets.reset();
  chosenInterval = "?";  // read the rings afresh
  followChoice();
  showNoRate();
}

void beatRateFeed(const short* samples, int count) {
  if (count <= 0) {
    return;
  }
  followChoice();
  estimator().feed(std::span<const int16_t>(samples, static_cast<size_t>(count)));
  fedSamples += count;
  // Points arrive at most 2048 samples at a time: one update per second.
  if (fedSamples >= nextUpdate) {
    nextUpdate += static_cast<int64_t>(kBeatSampleRate);
    showRate(estimator().estimate());
  }
}
