// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The note table: names, frequencies and the per-partial control tables.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>

#include "analysis/note_table.h"
#include "core/panel_ids.h"
#include "core/state.h"

namespace {

struct KeyName {
  int key;
  const char* name;
};
void PrintTo(const KeyName& c, std::ostream* os) { *os << "key " << c.key << " " << c.name; }

class KeyNameTest : public testing::TestWithParam<KeyName> {};

// Compares the characters; the addresses are the concern of AddressesStayTheSameWhenBuiltAgain.
TEST_P(KeyNameTest, NameOfKey) {
  scaleArray();
  EXPECT_STREQ(scale[GetParam().key], GetParam().name);
}

// Key 0 is A0, but the octave digit steps at C, not at A: B0 is followed by C1, and G#1 by A1 as
// the twelve names start over at key 12. Keys 0 and 87 are the two ends.
INSTANTIATE_TEST_SUITE_P(Keys, KeyNameTest,
                         testing::Values(KeyName{0, "A0"}, KeyName{2, "B0"}, KeyName{3, "C1"},
                                         KeyName{11, "G#1"}, KeyName{12, "A1"},
                                         KeyName{39, "C4"}, KeyName{48, "A4"},
                                         KeyName{85, "A#7"}, KeyName{87, "C8"}),
                         [](const auto& info) { return "key" + std::to_string(info.param.key); });

TEST(NoteTable, NamesAreDistinctAndFitFiveBytes) {
  scaleArray();
  std::set<std::string> names;
  for (int n = 0; n < kKeys; n++) {
    ASSERT_NE(scale[n], nullptr);
    // Four characters at most, leaving the fifth byte for the terminating zero.
    EXPECT_LT(std::string(scale[n]).size(), 5u) << n;
    names.insert(scale[n]);
  }
  // The set merges equal names, so a single duplicate makes it smaller than kKeys.
  EXPECT_EQ(names.size(), static_cast<size_t>(kKeys));
}

// Key 0 is the exact starting value. The others allow for rounding: key 48 is four octaves up,
// 27.5 * 16 = 440.
TEST(NoteTable, AnchorFrequencies) {
  scaleArray();
  EXPECT_EQ(scalef[0], 27.5);
  EXPECT_NEAR(scalef[48], 440.0, 1e-11);
  EXPECT_NEAR(scalef[60], 880.0, 1e-11);
  EXPECT_NEAR(scalef[87], 4186.009044809578, 1e-9);
}

TEST(NoteTable, NeighboursOneSemitoneApart) {
  scaleArray();
  for (int n = 1; n < kKeys; n++) {
    ASSERT_GT(scalef[n], scalef[n - 1]) << n;
    EXPECT_NEAR(scalef[n] / scalef[n - 1] / SEMITONE_RATIO, 1.0, 1e-14) << n;
  }
}

// Partial analysis stores these pointers in namep, and they are compared with scale by address, so
// a rebuild must not move the strings.
TEST(NoteTable, AddressesStayTheSameWhenBuiltAgain) {
  scaleArray();
  char* before[kKeys];
  for (int n = 0; n < kKeys; n++) before[n] = scale[n];
  scaleArray();
  for (int n = 0; n < kKeys; n++) EXPECT_EQ(scale[n], before[n]) << n;
}

TEST(NoteTable, ControlTables) {
  scaleArray();
  // Control ids by partial, written out because they follow no single step: the first partial's
  // name is control 24, the next 20.
  const int names[8] = {24, 20, 18, 16, 15, 14, 13, 12};
  const int cents[8] = {44, 37, 38, 39, 40, 41, 42, 43};
  for (int j = 0; j < 8; j++) {
    EXPECT_EQ(panelPartialName[j], names[j]) << j;
    EXPECT_EQ(panelPartialCent[j], cents[j]) << j;
    // Graph ids run downwards, from 9 for the first partial to 2 for the eighth.
    EXPECT_EQ(panelPartialGraph[j], 9 - j) << j;
  }
  // Slots past the eight partials have no controls and must hold 0.
  for (int j = 8; j < kPartialSlots; j++) {
    EXPECT_EQ(panelPartialName[j], 0);
    EXPECT_EQ(panelPartialCent[j], 0);
    EXPECT_EQ(panelPartialGraph[j], 0);
  }
}

}  // namespace
