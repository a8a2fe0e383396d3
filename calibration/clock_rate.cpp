// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Robust straight-line fit of delivery times against frames delivered.
#include "calibration/clock_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

struct Line {
  double offset = 0.0;  // seconds
  double slope = 0.0;   // seconds per frame
  double slopeUncertainty = 0.0;
};

// Least squares of y against x over the points `use` keeps.
Line fitLine(const std::vector<double>& x, const std::vector<double>& y, const std::vector<bool>& use) {
  double n = 0.0, sx = 0.0, sy = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!use[i]) continue;
    n += 1.0;
    sx += x[i];
    sy += y[i];
  }
  // Needs at least two kept points with different x, since n and sxx both divide.
  const double mx = sx / n, my = sy / n;
  double sxx = 0.0, sxy = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!use[i]) continue;
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  Line line;
  line.slope = sxy / sxx;
  line.offset = my - line.slope * mx;
  double ss = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!use[i]) continue;
    const double r = y[i] - line.offset - line.slope * x[i];
    ss += r * r;
  }
  // Two fitted parameters leave n - 2 degrees of freedom; max keeps the divisor at 1 or more.
  line.slopeUncertainty = std::sqrt(ss / std::max(1.0, n - 2.0) / sxx);
  return line;
}

// Works on a copy because nth_element reorders it; v must not be empty. An even count gives the
// upper middle value: the third smallest of four.
double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

std::optional<ClockRate> fitClockRate(std::span<const ClockPoint> points, double nominalRate) {
  if (points.size() < 10) return std::nullopt;
  const double t0 = points.front().seconds;
  const int64_t f0 = points.front().frames;
  const double span = points.back().seconds - t0;
  if (!(span >= 1.0) || points.back().frames <= f0) return std::nullopt;
  // Each delivery's time less its frames' nominal time: what is left is the
  // clock's error growing along the run, plus the delay.
  const int windows = std::clamp(static_cast<int>(std::lround(span)), 10, 120);
  std::vector<double> frames(static_cast<size_t>(windows), 0.0);
  // Infinity marks a stretch without deliveries, which is skipped when the points are gathered.
  std::vector<double> lead(static_cast<size_t>(windows), std::numeric_limits<double>::infinity());
  for (const ClockPoint& p : points) {
    const double f = static_cast<double>(p.frames - f0);
    // A card 50 ppm fast has delivered 60.003 s worth of frames after 60 s, so r has drifted to -3
    // ms.
    const double r = (p.seconds - t0) - f / nominalRate;
    // The last delivery works out at index `windows`, one past the end; min puts it in the last
    // stretch.
    const size_t w = std::min(static_cast<size_t>((p.seconds - t0) / span * windows), frames.size() - 1);
    if (r < lead[w]) {
      lead[w] = r;
      frames[w] = f;
    }
  }
  std::vector<double> x, y;
  for (size_t w = 0; w < lead.size(); ++w) {
    if (!std::isfinite(lead[w])) continue;
    x.push_back(frames[w]);
    y.push_back(lead[w]);
  }
  if (x.size() < 5) return std::nullopt;
  std::vector<bool> use(x.size(), true);
  Line line = fitLine(x, y, use);
  int late = 0;
  // Each round judges all points against the latest line, so one dropped earlier can come back.
  for (int round = 0; round < 3; ++round) {
    std::vector<double> r(x.size());
    for (size_t i = 0; i < x.size(); ++i) r[i] = y[i] - line.offset - line.slope * x[i];
    const double middle = median(r);
    std::vector<double> spread(r.size());
    for (size_t i = 0; i < r.size(); ++i) spread[i] = std::abs(r[i] - middle);
    // 1.4826 scales the median absolute deviation to a standard deviation for normal noise.
    const double deviation = 1.4826 * median(spread);
    int dropped = 0;
    for (size_t i = 0; i < r.size(); ++i) {
      // One-sided, as delay only adds: with a deviation of 0.1 ms, a point 0.5 ms above the middle
      // goes and one 0.5 ms below stays. A zero deviation drops nothing.
      use[i] = !(r[i] - middle > 4.0 * deviation && deviation > 0.0);
      dropped += use[i] ? 0 : 1;
    }
    if (dropped == late) break;
    late = dropped;
    if (static_cast<int>(x.size()) - late < 5) return std::nullopt;
    line = fitLine(x, y, use);
  }
  // The slope is only the excess over the nominal frame time: at 44100 Hz, -1.134e-9 s per frame
  // gives about 44102.2 frames a second, or +50 ppm.
  const double secondsPerFrame = 1.0 / nominalRate + line.slope;
  ClockRate rate;
  rate.framesPerSecond = 1.0 / secondsPerFrame;
  rate.ppm = (rate.framesPerSecond / nominalRate - 1.0) * 1e6;
  rate.uncertaintyPpm = line.slopeUncertainty / secondsPerFrame * 1e6;
  rate.seconds = span;
  rate.points = static_cast<int>(points.size());
  rate.windows = static_cast<int>(x.size()) - late;
  rate.late = late;
  return rate;
}

std::string ppmText(double ppm, int decimals) {
  char text[48];
  // Rounding first turns -0.3 at no decimals into -0.0, which equals 0.0 and so prints as "+0
  // ppm", not "-0 ppm".
  const double shown = std::round(ppm * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
  std::snprintf(text, sizeof text, "%+.*f ppm", decimals, shown == 0.0 ? 0.0 : shown);
  return text;
}
