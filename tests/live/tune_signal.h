// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic strings for the live-reading tests: partial n of a string at
// n f0 sqrt(1 + B n^2), each decaying, with seeded white noise, and an f0
// that may glide. The truth of every sample is known, so readings can be
// checked in cents against it.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace tune_test {

inline double keyFrequency(int keyNumber, double a4 = 440.0) {
  return a4 * std::exp2((keyNumber - 48) / 12.0);
}

struct StringSpec {
  double f0 = 440.0;        // Hz at time 0
  double B = 0.0;
  int partials = 8;
  double decaySeconds = 3.0;   // partial 1's amplitude time constant; higher ones faster
  double level = 0.3;          // peak of partial 1, fraction of full scale
  double noiseRms = 0.0;       // white noise, fraction of full scale
  double glideCentsPerSecond = 0.0;
  double start = 0.0;          // s: silence before the strike
  uint32_t seed = 1;
};

// f0 of the string at time t after the strike.
inline double f0At(const StringSpec& s, double t) {
  return s.f0 * std::exp2(s.glideCentsPerSecond * t / 1200.0);
}

inline double partialFrequency(double f0, double B, int n) { return n * f0 * std::sqrt(1.0 + B * n * n); }

inline std::vector<double> renderString(const StringSpec& s, double seconds, double rate = 44100.0) {
  const size_t total = static_cast<size_t>(seconds * rate);
  std::vector<double> out(total, 0.0);
  std::mt19937 rng(s.seed);
  std::normal_distribution<double> noise(0.0, s.noiseRms);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  for (int n = 1; n <= s.partials; ++n) {
    if (partialFrequency(s.f0, s.B, n) >= 0.45 * rate) break;
    const double amp = s.level / n;
    const double tau = s.decaySeconds / (1.0 + 0.3 * (n - 1));
    double ph = phase(rng);
    for (size_t i = 0; i < total; ++i) {
      const double t = i / rate - s.start;
      if (t < 0.0) continue;
      // Phase integrates the (possibly gliding) frequency sample by sample.
      ph += 2.0 * std::numbers::pi * partialFrequency(f0At(s, t), s.B, n) / rate;
      const double attack = std::min(1.0, t / 0.003);
      out[i] += amp * attack * std::exp(-t / tau) * std::sin(ph);
    }
  }
  if (s.noiseRms > 0.0) {
    for (double& v : out) v += noise(rng);
  }
  return out;
}

}  // namespace tune_test
