#include "platform/sources/sound_file.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include "reading/string_reading.h"
#include "tests/reading/string_synth.h"
TEST(Scratch, Calib) {
  for (double snr : {30.0, 20.0, 10.0, 0.0}) {
    int n = 0, in1 = 0, in2 = 0, bn = 0, bin1 = 0, bin2 = 0, keyok = 0; std::vector<double> z;
    for (int trial = 0; trial < 150; trial++) {
      int key = (trial * 7) % 88;
      SynthString s = keyString(key, ((trial * 37) % 100 - 50) * 0.3);
      auto x = synthRecord({s}, 65536, 44100, snr, 1000 + trial);
      auto r = readString(std::span<const double>(x), 44100.0);
      if (!r.found) continue;
      keyok += r.keyNumber == key;
      double e = 1200 * std::log2(r.partial1 / s.partial1());
      double q = std::fabs(e) / r.centsUncertainty; z.push_back(q);
      n++; in1 += q <= 1; in2 += q <= 2;
      int clear = 0; for (auto& p : r.partials) clear += p.used;
      if (s.B >= 1e-4 && clear >= 3 && !std::isnan(r.BUncertainty)) { double qb = std::fabs(r.B - s.B) / r.BUncertainty; bn++; bin1 += qb <= 1; bin2 += qb <= 2; }
      if (r.keyNumber != key) std::printf("  snr %g key %d %s err %+.4f u %.4f B %.3g/%.3g u %.2g meas %d\n", snr, key, r.key.c_str(), e, r.centsUncertainty, r.B, s.B, r.BUncertainty, r.partial1Measured);
    }
    std::sort(z.begin(), z.end());
    std::printf("snr %4.0f: found %d keyok %d cents 1s %.2f 2s %.2f medz %.2f | B n %d 1s %.2f 2s %.2f\n", snr, n, keyok, double(in1) / n, double(in2) / n, z[z.size()/2], bn, double(bin1) / bn, double(bin2) / bn);
  }
}
TEST(Scratch, Dbg) {
  for (int trial = 0; trial < 150; trial++) {
    int key = (trial * 7) % 88;
    if (key != 45) continue;
    SynthString s = keyString(key, ((trial * 37) % 100 - 50) * 0.3);
    auto x = synthRecord({s}, 65536, 44100, 0.0, 1000 + trial);
    auto r = readString(std::span<const double>(x), 44100.0);
    std::printf("trial %d key %s f0 %.3f true %.3f\n", trial, r.key.c_str(), r.f0, s.f0);
    for (auto& p : r.partials) std::printf("  n %d f %.3f (pred true %.3f) snr %.1f used %d\n", p.number, p.frequency, s.partialFrequency(p.number/2), p.snrDb, p.used);
  }
}
TEST(Scratch, BDbg) {
  for (int trial = 0; trial < 150; trial++) {
    int key = (trial * 7) % 88;
    SynthString s = keyString(key, ((trial * 37) % 100 - 50) * 0.3);
    if (s.B < 1e-4) continue;
    auto x = synthRecord({s}, 65536, 44100, 0.0, 1000 + trial);
    auto r = readString(std::span<const double>(x), 44100.0);
    double z = (r.B - s.B) / r.BUncertainty;
    if (std::fabs(z) < 2) continue;
    std::printf("trial %d key %s z %.2f B %.4g true %.4g u %.3g\n", trial, r.key.c_str(), z, r.B, s.B, r.BUncertainty);
    for (auto& p : r.partials) std::printf("  n %d f %.3f true %.3f dev %.2f sig snr %.1f used %d\n", p.number, p.frequency, s.partialFrequency(p.number), (p.frequency - s.partialFrequency(p.number))/(p.frequency*p.uncertaintyCents/1731.234), p.snrDb, p.used);
  }
}
TEST(Scratch, PDbg) {
  std::vector<std::vector<double>> band(8);
  for (double snr : {30.0, 20.0, 10.0, 0.0})
  for (int trial = 0; trial < 150; trial++) {
    int key = (trial * 7) % 88;
    SynthString s = keyString(key, ((trial * 37) % 100 - 50) * 0.3);
    auto x = synthRecord({s}, 65536, 44100, snr, 1000 + trial);
    auto r = readString(std::span<const double>(x), 44100.0);
    for (auto& p : r.partials) { if (!p.used) continue;
      double z = std::fabs(1731.234 * std::log(p.frequency / s.partialFrequency(p.number))) / p.uncertaintyCents;
      int b = std::min(7, int(p.snrDb / 10)); band[b].push_back(z); }
  }
  for (int b = 0; b < 8; b++) { auto& v = band[b]; if (v.empty()) continue; int c1 = 0, c2 = 0; for (double z : v) { c1 += z <= 1; c2 += z <= 2; }
    std::printf("snr %d-%d dB: n %zu 1s %.2f 2s %.2f\n", b * 10, b * 10 + 10, v.size(), double(c1) / v.size(), double(c2) / v.size()); }
}
TEST(Scratch, Piano) {
  const char* k = std::getenv("KEY"); int key = k ? atoi(k) : 60;
  char name[64]; std::snprintf(name, sizeof name, "/tmp/reading-piano/key_%02d.wav", key);
  std::vector<short> samples; std::string error; loadSoundFile(name, &samples, &error);
  short highest = 1; for (short v : samples) highest = std::max<short>(highest, std::abs(v));
  size_t onset = 0; while (std::abs(samples[onset]) < highest / 10) onset++;
  std::span<const int16_t> record(samples.data() + onset + 1000, 65536);
  auto r = readString(record, 44100.0);
  std::printf("key %s found %d %s f0 %.3f p1 %.3f B %.3g\n", readingKeyName(key).c_str(), r.found, r.key.c_str(), r.f0, r.partial1, r.B);
  for (auto& p : r.partials) std::printf("  n %d f %.3f amp %.1f snr %.1f u %.4f used %d\n", p.number, p.frequency, p.amplitudeDb, p.snrDb, p.uncertaintyCents, p.used);
}
