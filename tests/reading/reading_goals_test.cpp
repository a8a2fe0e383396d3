// Scratch
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include "reading/string_reading.h"
#include "tests/reading/string_synth.h"

TEST(Scratch, Errors) {
  std::vector<double> errs;
  for (int key = 0; key < 88; key += 3) {
    SynthString s = keyString(key, 3.7 * ((key % 7) - 3));
    auto x = synthRecord({s}, 65536, 44100, kNoNoise, key);
    auto r = readString(std::span<const double>(x), 44100.0);
    double e = r.found ? 1200 * std::log2(r.partial1 / s.partial1()) : 999;
    double eb = r.found ? (r.B - s.B) / s.B : 999;
    std::printf("key %2d %-4s found %d %-4s p1err %+.4f c (u %.4f) B %.3g err %+.3f%% (u %.3g) used %zu meas %d\n", key,
                readingKeyName(key).c_str(), r.found, r.key.c_str(), e, r.centsUncertainty, r.B, 100 * eb,
                r.BUncertainty / s.B, r.partials.size(), r.partial1Measured);
    errs.push_back(std::fabs(e));
  }
}
