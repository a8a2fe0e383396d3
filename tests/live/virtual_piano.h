// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A virtual piano whose every string is known, for the tests that drive the
// whole chain as a technician does (sample, curve, follow each key to zero,
// then judge the tuned piano with the strings' true partials). Its own
// strings and its own B law, apart from the program's generator and its
// typical curves: plain wire from C3 up, ln B climbing straight to C8;
// wound strings below, ln B climbing again towards A0 from a value well
// above the plain wire's at the break (the wound string's B jumps there), and
// every string a few per cent off the law, as real strings are.
//
// A string is struck and rings: partial n at n f1 sqrt((1 + B n^2) / (1 + B))
// (f1 its partial 1), a bass string's lowest partials weaker than the next
// few, the higher partials dying faster, a little noise.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "piano/piano_file.h"

namespace virtual_piano {

inline constexpr int kKeys = 88;
inline constexpr double kRate = 44100.0;
inline constexpr int kBreakKey = 27;  // C3: the first plain-wire string

struct Law {
  const char* name;
  double plainAtBreak;  // B of the plain wire at C3
  double plainSlope;    // d ln B / d key above
  double woundAtBreak;  // B of the wound string at B2, beside the break
  double woundSlope;    // d ln B / d key below (negative: B grows towards A0)
  double scatter;       // standard deviation of each string's ln B about the law
  unsigned seed;

  double B(int key) const {
    return key >= kBreakKey ? plainAtBreak * std::exp(plainSlope * (key - kBreakKey))
                            : woundAtBreak * std::exp(woundSlope * (key - (kBreakKey - 1)));
  }
};

// A grand: B 1.1e-4 at C3 rising to 8e-3 at C8; the wound strings 1.7e-4
// at B2, rising to 4.6e-4 at A0; 3 % scatter.
inline constexpr Law kGrand{"grand", 1.1e-4, 0.0713, 1.7e-4, -0.0383, 0.03, 7};

// Hz of partial n of a string whose partial 1 sounds at f1 (written out
// here, apart from the program's own).
inline double partialHz(double f1, double B, int n) { return n * f1 * std::sqrt((1.0 + B * n * n) / (1.0 + B)); }

inline double equalTempered(int key, double a4 = 440.0) { return a4 * std::exp2((key - 48) / 12.0); }

inline double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

struct Piano {
  std::array<double, kKeys> B{};   // each string's true B
  std::array<double, kKeys> f1{};  // each string's partial 1 as it is now, Hz

  // The strings of `law`, each put `detune` cents (at most, at random) off
  // equal temperament: a piano before it is tuned.
  explicit Piano(const Law& law, double detune = 12.0) {
    std::mt19937 random(law.seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> off(-detune, detune);
    for (int key = 0; key < kKeys; ++key) {
      B[key] = law.B(key) * std::exp(law.scatter * gauss(random));
      f1[key] = equalTempered(key) * std::exp2(off(random) / 1200.0);
    }
  }

  double partial(int key, int n) const { return partialHz(f1[key], B[key], n); }

  // `seconds` of the string of `key` struck at the start, 16-bit samples.
  std::vector<int16_t> strike(int key, double seconds, unsigned seed = 1) const {
    const size_t total = static_cast<size_t>(seconds * kRate);
    std::vector<double> sound(total, 0.0);
    std::mt19937 random(seed * 977u + static_cast<unsigned>(key));
    std::uniform_real_distribution<double> phase(0.0, 2.0 * std::numbers::pi);
    // Partial 1 rings 6 s at A0, 2.5 s at C8.
    const double ring = 6.0 * std::pow(2.5 / 6.0, key / 87.0);
    for (int n = 1; n <= 32; ++n) {
      const double hz = partial(key, n);
      if (hz > std::min(0.45 * kRate, 18000.0)) break;
      // The hammer's spectrum: a bass string's first partials are weaker
      // than the next few.
      const double weak = key < 20 ? std::min(1.0, 0.3 + 0.2 * n) : 1.0;
      const double amplitude = weak * std::pow(n, -0.8);
      const double tau = ring / (1.0 + 0.25 * (n - 1)) * kRate;  // samples
      const double omega = 2.0 * std::numbers::pi * hz / kRate;
      const double start = phase(random);
      // A phasor turned one sample at a time, set afresh from the closed
      // form every 4096 samples so that rounding never adds up.
      for (size_t block = 0; block < total; block += 4096) {
        double re = std::cos(start + omega * block), im = std::sin(start + omega * block);
        double level = amplitude * std::exp(-static_cast<double>(block) / tau);
        const double turnRe = std::cos(omega), turnIm = std::sin(omega), shrink = std::exp(-1.0 / tau);
        for (size_t i = block; i < std::min(total, block + 4096); ++i) {
          const double attack = std::min(1.0, i / (0.003 * kRate));
          sound[i] += attack * level * im;
          const double r = re * turnRe - im * turnIm;
          im = re * turnIm + im * turnRe;
          re = r;
          level *= shrink;
        }
      }
    }
    double peak = 0.0;
    for (const double v : sound) peak = std::max(peak, std::abs(v));
    std::normal_distribution<double> noise(0.0, 3e-5);
    std::vector<int16_t> samples(total);
    for (size_t i = 0; i < total; ++i) {
      const double v = 0.5 * sound[i] / peak + noise(random);
      samples[i] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    }
    return samples;
  }
};

// A piano file's piano named `name` with the strings of `keys` sampled, as
// `sample` would keep them (B with a half per cent uncertainty, f0 on equal
// temperament), nothing tuned yet.
inline ::Piano sampledPiano(const Piano& strings, const std::vector<int>& keys, const std::string& name) {
  ::Piano piano;
  piano.name = name;
  for (const int key : keys) {
    SampledString s;
    s.key = key;
    s.B = strings.B[key];
    s.f0 = equalTempered(key) / std::sqrt(1.0 + s.B);
    s.centsUncertainty = 0.01;
    s.BUncertainty = 0.005 * s.B;
    s.when = "2026-12-31T08:00:00Z";
    piano.strings.push_back(s);
  }
  return piano;
}

// The grand with eleven strings sampled, every eighth key from A0: enough
// for the fitted curve, and A4's target, whatever the B, is 440 Hz.
inline ::Piano sampledGrand() { return sampledPiano(Piano(kGrand), {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80}, "grand"); }

// Writes 16-bit mono WAV; false when the file cannot be written.
inline bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(kRate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return false;
  const sf_count_t written = sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(out);
  return written == static_cast<sf_count_t>(samples.size());
}

}  // namespace virtual_piano
