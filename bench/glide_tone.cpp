// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// piano-tuning-glide: writes a string whose pitch glides, as while a tuning
// pin is turned, for the Tune view's CPU measure with a moving reading:
//   piano-tuning-glide OUT.wav [SECONDS] [FROM_CENTS] [TO_CENTS]
// (defaults 60 s, -20 to +20 cents). A4 with eight partials falling as 1/n,
// B = 4e-4, held at a steady level, 44100 Hz mono 16-bit PCM; the phase runs
// on without a jump, so the only onset is the first.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: piano-tuning-glide OUT.wav [SECONDS] [FROM_CENTS] [TO_CENTS]\n");
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 60.0;
  const double from = argc > 3 ? std::atof(argv[3]) : -20.0;
  const double to = argc > 4 ? std::atof(argv[4]) : 20.0;
  constexpr int kRate = 44100;
  constexpr int kPartials = 8;
  constexpr double kB = 4e-4;
  if (!(seconds > 0.0 && seconds <= 3600.0)) {
    std::fprintf(stderr, "piano-tuning-glide: SECONDS must lie in (0, 3600]\n");
    return 2;
  }
  const auto frames = static_cast<sf_count_t>(seconds * kRate);
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "piano-tuning-glide: %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  double norm = 0.0;
  for (int n = 1; n <= kPartials; ++n) norm += 1.0 / n;
  std::vector<double> phase(kPartials + 1, 0.0);
  std::vector<short> block(4096);
  for (sf_count_t at = 0; at < frames;) {
    const sf_count_t count = std::min<sf_count_t>(static_cast<sf_count_t>(block.size()), frames - at);
    for (sf_count_t i = 0; i < count; ++i) {
      const double t = static_cast<double>(at + i) / kRate;
      const double f0 = 440.0 / std::sqrt(1.0 + kB) * std::exp2((from + (to - from) * t / seconds) / 1200.0);
      double v = 0.0;
      for (int n = 1; n <= kPartials; ++n) {
        v += std::sin(phase[n]) / n;
        phase[n] = std::fmod(phase[n] + 2.0 * std::numbers::pi * n * f0 * std::sqrt(1.0 + kB * n * n) / kRate,
                             2.0 * std::numbers::pi);
      }
      block[static_cast<size_t>(i)] = static_cast<short>(std::lround(0.3 * 32767.0 * v / norm));
    }
    if (sf_writef_short(file, block.data(), count) != count) {
      std::fprintf(stderr, "piano-tuning-glide: %s: %s\n", argv[1], sf_strerror(file));
      sf_close(file);
      return 1;
    }
    at += count;
  }
  sf_close(file);
  return 0;
}
