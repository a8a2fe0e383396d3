// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sound card's clock against the system's: a capture device delivers
// its frames at its own crystal's pace, which commonly lies 20 to 200 ppm
// off what it is called (44100 Hz), and every frequency read from its sound
// is off by as much (50 ppm is 0.09 cent). Counting the frames delivered
// against the monotonic clock over a run gives the card's true rate.
// Value types in and out.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/clock_point.h"

struct ClockRate {
  double framesPerSecond = 0.0;
  double ppm = 0.0;             // the rate's error: + delivers more frames a second than it is called
  double uncertaintyPpm = 0.0;  // one standard uncertainty
  double seconds = 0.0;         // the span of the deliveries
  int points = 0;               // deliveries counted
  int windows = 0;              // stretches of the run whose earliest delivery the line went through
  int late = 0;                 // of those, left out as held up (the system was busy the whole stretch)
};

// A rate is taken only when twice its standard uncertainty (about 95 % of
// runs) lies within this many ppm.
inline constexpr double kPinnedPpm = 5.0;
inline bool ratePinned(const ClockRate& rate) { return 2.0 * rate.uncertaintyPpm <= kPinnedPpm; }

// The straight line through the deliveries, time against frames. Each
// delivery is noted when the system gets round to it, its frames' own time
// plus a delay that only ever adds (a millisecond or two, now and then a
// stall of tens), so the line is fitted through the least delayed delivery
// of each stretch of the run (about a second each, 10 to 120 stretches):
// the lower edge of the deliveries, where the delay is least and steadiest.
// A stretch whose earliest delivery still lies more than four robust
// deviations above the line (the system busy throughout) is left out and
// the line fitted again. The uncertainty is the fit's. Nothing when there
// are fewer than 10 deliveries or they span less than a second.
std::optional<ClockRate> fitClockRate(std::span<const ClockPoint> points, double nominalRate);

// "+37.2 ppm" style: a signed number of ppm with `decimals` decimals.
std::string ppmText(double ppm, int decimals = 0);
