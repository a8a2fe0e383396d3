// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The order of a visit: every key once, the technician's from A4 through
// the temperament octave, up to C8 and down to A0; chromatic from A0.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "piano/visit_order.h"

// Keys are numbered from 0 at A0 to 87 at C8, with A4 at 48. The checks in the loop run for both
// temperament octaves, while the fixed numbers after it hold for F3F4, whose lowest key is 32.
TEST(VisitOrder, TheTechniciansGoesFromA4ThroughTheTemperamentOctaveUpThenDown) {
  for (const TemperamentOctave octave : {TemperamentOctave::F3F4, TemperamentOctave::A3A4}) {
    const std::vector<int> keys = visitKeys(VisitOrder::Technician, octave);
    std::vector<int> sorted = keys;
    // Sorting a copy keeps the visit order intact for the position checks below. Equality with
    // 0..87 catches a missing key as well as a repeated one.
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(kKeyCount);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(sorted, all) << "every key once";
    const int lo = temperamentOctaveFirstKey(octave);
    ASSERT_EQ(keys.size(), 88u);
    EXPECT_EQ(keys[0], kKeyA4);
    EXPECT_EQ(keys[1], kKeyA4 - 12);
    // The temperament octave before anything outside it; then up to C8,
    // then down from below it to A0.
    const auto at = [&](int key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    // The octave has 13 keys. For F3F4 they are 32..44, and A4 (48) is visited before them from
    // outside, so they fill positions 1 to 13 and the bound is 14.
    for (int key = lo; key <= lo + 12; ++key) EXPECT_LT(at(key), 14) << keyName(key);
    EXPECT_EQ(nextInVisit(VisitOrder::Technician, octave, 87), lo - 1);
    EXPECT_EQ(keys.back(), 0);
    EXPECT_EQ(nextInVisit(VisitOrder::Technician, octave, 0), -1);
  }
  EXPECT_EQ(nextInVisit(VisitOrder::Technician, TemperamentOctave::F3F4, 48), 36);
  EXPECT_EQ(nextInVisit(VisitOrder::Technician, TemperamentOctave::F3F4, 36), 32);
  // Key 36 was visited second, straight after A4, so the climb from 35 steps over it to 37.
  EXPECT_EQ(nextInVisit(VisitOrder::Technician, TemperamentOctave::F3F4, 35), 37) << "A3 was already tuned";
  EXPECT_EQ(nextInVisit(VisitOrder::Technician, TemperamentOctave::F3F4, 44), 45);
  EXPECT_EQ(nextInVisit(VisitOrder::Technician, TemperamentOctave::F3F4, 47), 49) << "A4 was the first";
}

TEST(VisitOrder, ChromaticFromA0AndNone) {
  const std::vector<int> keys = visitKeys(VisitOrder::Chromatic, TemperamentOctave::F3F4);
  ASSERT_EQ(keys.size(), 88u);
  for (int key = 0; key < kKeyCount; ++key) EXPECT_EQ(keys[static_cast<size_t>(key)], key);
  EXPECT_EQ(nextInVisit(VisitOrder::Chromatic, TemperamentOctave::F3F4, 10), 11);
  EXPECT_EQ(nextInVisit(VisitOrder::Chromatic, TemperamentOctave::F3F4, 87), -1);
  EXPECT_TRUE(visitKeys(VisitOrder::None, TemperamentOctave::F3F4).empty());
  EXPECT_EQ(nextInVisit(VisitOrder::None, TemperamentOctave::F3F4, 10), -1);
  // Key 88 lies one past C8 and gets the same -1 as the end of the visit.
  EXPECT_EQ(nextInVisit(VisitOrder::Chromatic, TemperamentOctave::F3F4, 88), -1);
  EXPECT_EQ(nextVisitOrder(VisitOrder::None), VisitOrder::Technician);
  EXPECT_EQ(nextVisitOrder(VisitOrder::Technician), VisitOrder::Chromatic);
  EXPECT_EQ(nextVisitOrder(VisitOrder::Chromatic), VisitOrder::None);
  EXPECT_EQ(visitOrderName(VisitOrder::Technician), "technician's order");
}
