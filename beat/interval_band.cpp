// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "beat/interval_band.h"

#include <algorithm>
#include <cmath>

namespace {

// Either key may lie this far off its target and the pair still falls well
// inside the band.
constexpr double kOffTargetCents = 30.0;
constexpr double kLeastSlackHz = 12.0;
// The band's cut as a share of the way to the nearest other partial: the
// filter's sixth order takes that partial 55 dB down there.
constexpr double kClearShare = 0.35;

}  // namespace

BeatBand intervalBand(const IntervalBeat& beat) {
  const double middle = 0.5 * (beat.lowerHz + beat.upperHz);
  const double slack = std::max(kLeastSlackHz, middle * (std::exp2(kOffTargetCents / 1200.0) - 1.0));
  return {middle, std::min(kClearShare * beat.clearHz, 0.5 * beat.rate + slack)};
}
