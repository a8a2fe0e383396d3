// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Key names and numbers of the tuning library's own key table.
#include <gtest/gtest.h>

#include <set>

#include "piano/keys.h"

TEST(TuningKeys, NamesAndNumbersRoundTripOverAll88Keys) {
  std::set<std::string> names;
  for (int key = 0; key < kKeyCount; ++key) {
    const std::string name = keyName(key);
    names.insert(name);
    ASSERT_EQ(keyFromName(name), key) << name;
  }
  EXPECT_EQ(names.size(), 88u);
  // Octave numbers change at C and not at A: the lowest three keys belong to octave 0 and key 3
  // starts octave 1, so C4 is key 3 + 3 * 12 = 39.
  EXPECT_EQ(keyName(0), "A0");
  EXPECT_EQ(keyName(3), "C1");
  EXPECT_EQ(keyName(32), "F3");
  EXPECT_EQ(keyName(39), "C4");
  EXPECT_EQ(keyName(48), "A4");
  EXPECT_EQ(keyName(87), "C8");
}

TEST(TuningKeys, TextsThatAreNoKeyAreRefused) {
  for (const char* text : {"", "A", "H4", "C9", "G#8", "B8", "G#-1", "A#", "Bb4", "c4", "C44"}) {
    EXPECT_FALSE(keyFromName(text).has_value()) << text;
  }
}

TEST(TuningKeys, EqualTemperedAnchors) {
  EXPECT_DOUBLE_EQ(equalTemperedFrequency(48, 440.0), 440.0);
  // Key 0 lies 48 semitones, four octaves, below A4: 440 / 16 = 27.5. Key 36 is one octave below,
  // so 442 / 2 = 221.
  EXPECT_DOUBLE_EQ(equalTemperedFrequency(0, 440.0), 27.5);
  EXPECT_NEAR(equalTemperedFrequency(87, 440.0), 4186.009044809578, 1e-9);
  EXPECT_DOUBLE_EQ(equalTemperedFrequency(36, 442.0), 221.0);
}
