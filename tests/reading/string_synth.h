// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic struck strings with exactly known partials, for the reading's
// tests: partial n of a string at n f0 sqrt(1 + B n^2), amplitude 1/n (or as
// given), decaying faster the higher it lies, each with a random phase from a
// fixed seed, over seeded white noise at a stated signal-to-noise ratio.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

struct SynthString {
  double f0 = 440.0;           // Hz
  double B = 4e-4;
  int partials = 24;
  double gain = 1.0;           // relative to the other strings of the record
  double decaySeconds = 1.5;   // partial 1's time constant; partial n decays (1 + 0.3 (n - 1)) times faster
  int firstPartial = 1;        // partials below are left out (a missing fundamental)
  std::vector<int> missing;    // further partials left out
  std::vector<std::pair<int, double>> scaled;  // partial number and a factor on its amplitude

  double partialFrequency(int n) const { return n * f0 * std::sqrt(1.0 + B * n * n); }
  double partial1() const { return partialFrequency(1); }
};

inline constexpr double kNoNoise = std::numeric_limits<double>::infinity();

// `n` samples at `rate` Hz with full scale 1.0: the strings scaled so the
// loudest sample lies at `peak`, then white noise `snrDb` below the strings'
// mean power over the record (kNoNoise: none).
inline std::vector<double> synthRecord(const std::vector<SynthString>& strings, size_t n, double rate,
                                       double snrDb, uint32_t seed, double peak = 0.5) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
  std::vector<double> x(n, 0.0);
  for (const SynthString& s : strings) {
    for (int k = s.firstPartial; k <= s.partials; k++) {
      const double fk = s.partialFrequency(k);
      const double ph = phase(rng);
      bool skip = fk >= 0.45 * rate;
      for (int m : s.missing) skip |= m == k;
      if (skip) continue;
      double amp = s.gain / k;
      for (const auto& [number, factor] : s.scaled) amp *= number == k ? factor : 1.0;
      const double tau = s.decaySeconds / (1.0 + 0.3 * (k - 1)) * rate;
      const double w = 2.0 * std::numbers::pi * fk / rate;
      // Turned phasor, renewed from the closed form every 4096 samples.
      for (size_t t0 = 0; t0 < n; t0 += 4096) {
        const double t0d = static_cast<double>(t0);
        double re = amp * std::exp(-t0d / tau) * std::cos(w * t0d + ph);
        double im = amp * std::exp(-t0d / tau) * std::sin(w * t0d + ph);
        const double sr = std::exp(-1.0 / tau) * std::cos(w), si = std::exp(-1.0 / tau) * std::sin(w);
        const size_t end = std::min(n, t0 + 4096);
        for (size_t t = t0; t < end; t++) {
          x[t] += im;
          const double r = re * sr - im * si;
          im = re * si + im * sr;
          re = r;
        }
      }
    }
  }
  double highest = 0.0, power = 0.0;
  for (double v : x) {
    highest = std::max(highest, std::fabs(v));
    power += v * v;
  }
  const double scale = highest > 0.0 ? peak / highest : 0.0;
  power = power * scale * scale / static_cast<double>(n);
  std::normal_distribution<double> hiss(0.0, 1.0);
  const double sigma = std::isfinite(snrDb) ? std::sqrt(power / std::pow(10.0, snrDb / 10.0)) : 0.0;
  for (double& v : x) v = v * scale + (sigma > 0.0 ? sigma * hiss(rng) : 0.0);
  return x;
}

// A string of key 0..87 (A4 = 440 Hz) detuned by `cents`, with a B typical of its register.
inline SynthString keyString(int key, double cents, double B = -1.0) {
  SynthString s;
  const double nominal = 440.0 * std::exp2((key - 48) / 12.0 + cents / 1200.0);
  s.B = B >= 0.0 ? B : std::clamp(4e-4 * std::exp2(1.5 * std::log2(nominal / 440.0)), 8e-5, 1.2e-2);
  // partial 1 sits at nominal: f0 = nominal / sqrt(1 + B)
  s.f0 = nominal / std::sqrt(1.0 + s.B);
  s.partials = 32;
  s.decaySeconds = std::clamp(2.5 * std::sqrt(220.0 / nominal), 0.4, 6.0);
  return s;
}
