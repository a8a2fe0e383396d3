// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The frequency of one component of a recorded tone, to a small fraction
// of a cent: the phase of the sound mixed down by a nominal frequency,
// block by block (Hann windowed, so the tone's other partials stay out),
// drifts by the difference; a straight line through the phases gives it.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

inline double measuredFrequency(const std::vector<float>& x, double rate, double nominal, double blockSeconds = 0.5) {
  const size_t block = static_cast<size_t>(blockSeconds * rate);
  std::vector<double> t, phase;
  for (size_t start = 0; start + block <= x.size(); start += block) {
    std::complex<double> z = 0.0;
    for (size_t i = 0; i < block; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / block);
      const double a = -2.0 * std::numbers::pi * nominal * static_cast<double>(start + i) / rate;
      z += w * static_cast<double>(x[start + i]) * std::complex<double>(std::cos(a), std::sin(a));
    }
    double p = std::arg(z);
    if (!phase.empty()) {
      while (p - phase.back() > std::numbers::pi) p -= 2.0 * std::numbers::pi;
      while (p - phase.back() < -std::numbers::pi) p += 2.0 * std::numbers::pi;
    }
    t.push_back((start + block / 2.0) / rate);
    phase.push_back(p);
  }
  double mt = 0.0, mp = 0.0;
  for (size_t i = 0; i < t.size(); ++i) {
    mt += t[i] / t.size();
    mp += phase[i] / t.size();
  }
  double stt = 0.0, stp = 0.0;
  for (size_t i = 0; i < t.size(); ++i) {
    stt += (t[i] - mt) * (t[i] - mt);
    stp += (t[i] - mt) * (phase[i] - mp);
  }
  return nominal + stp / stt / (2.0 * std::numbers::pi);
}

inline double centsBetween(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }
