// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Each temperament table against its recipe of tempered fifths (derived
// here from the comma definitions) and against its published whole-cent
// figures; the tonic moves the pattern.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "piano/keys.h"
#include "piano/temperament.h"

namespace {

const double kPureFifth = 1200.0 * std::log2(1.5);
const double kPythagoreanComma = 1200.0 * std::log2(531441.0 / 524288.0);
const double kSyntonicComma = 1200.0 * std::log2(81.0 / 80.0);
const double kSchisma = kPythagoreanComma - kSyntonicComma;

// The twelve fifths in circle order from C: C-G, G-D, D-A, A-E, E-B, B-F#,
// F#-C#, C#-G#, G#-D#, D#-A#, A#-F, F-C.
enum Fifth { CG, GD, DA, AE, EB, BFs, FsCs, CsGs, GsDs, DsAs, AsF, FC };

struct Case {
  Temperament temperament;
  std::array<double, 12> narrowing;  // cents each fifth is narrower than pure
  std::array<int, 12> published;     // cents above C, whole cents as tabulated
};

std::array<double, 12> narrowed(std::initializer_list<Fifth> fifths, double by) {
  std::array<double, 12> n{};
  for (const Fifth f : fifths) n[f] = by;
  return n;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({Temperament::Equal, narrowed({CG, GD, DA, AE, EB, BFs, FsCs, CsGs, GsDs, DsAs, AsF, FC},
                                            kPythagoreanComma / 12),
               {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}});
  c.push_back({Temperament::Werckmeister3, narrowed({CG, GD, DA, BFs}, kPythagoreanComma / 4),
               {0, 90, 192, 294, 390, 498, 588, 696, 792, 888, 996, 1092}});
  auto kirnberger = narrowed({CG, GD, DA, AE}, kSyntonicComma / 4);
  kirnberger[FsCs] = kSchisma;
  c.push_back({Temperament::Kirnberger3, kirnberger,
               {0, 90, 193, 294, 386, 498, 590, 697, 792, 890, 996, 1088}});
  c.push_back({Temperament::Vallotti, narrowed({FC, CG, GD, DA, AE, EB}, kPythagoreanComma / 6),
               {0, 94, 196, 298, 392, 502, 592, 698, 796, 894, 1000, 1090}});
  c.push_back({Temperament::Young2, narrowed({CG, GD, DA, AE, EB, BFs}, kPythagoreanComma / 6),
               {0, 90, 196, 294, 392, 498, 588, 698, 792, 894, 996, 1090}});
  auto meantone = narrowed({CG, GD, DA, AE, EB, BFs, FsCs, CsGs, DsAs, AsF, FC}, kSyntonicComma / 4);
  meantone[GsDs] = kPythagoreanComma - 11 * kSyntonicComma / 4;  // the wide wolf
  c.push_back({Temperament::Meantone, meantone,
               {0, 76, 193, 310, 386, 503, 579, 697, 773, 890, 1007, 1083}});
  return c;
}

// Walks the circle of fifths from C and returns cents from equal
// temperament per pitch class.
std::array<double, 12> derive(const std::array<double, 12>& narrowing) {
  std::array<double, 12> offsets{};
  double position = 0;
  int pitchClass = 0;
  for (int f = 0; f < 11; ++f) {
    position += kPureFifth - narrowing[f];
    pitchClass = (pitchClass + 7) % 12;
    double offset = std::fmod(position, 1200.0) - 100.0 * pitchClass;
    if (offset > 600) offset -= 1200;
    if (offset < -600) offset += 1200;
    offsets[pitchClass] = offset;
  }
  return offsets;
}

}  // namespace

void PrintTo(const Case& c, std::ostream* os) { *os << temperamentName(c.temperament); }

class TemperamentTable : public testing::TestWithParam<Case> {};

TEST_P(TemperamentTable, RecipeClosesTheCircle) {
  double sum = 0;
  for (const double n : GetParam().narrowing) sum += n;
  EXPECT_NEAR(sum, kPythagoreanComma, 1e-9);
}

TEST_P(TemperamentTable, TableEqualsItsRecipe) {
  const auto derived = derive(GetParam().narrowing);
  const auto& table = temperamentTable(GetParam().temperament);
  for (int pc = 0; pc < 12; ++pc) {
    // The tables are rounded to 0.001 cent.
    EXPECT_NEAR(table[pc], derived[pc], 0.0005 + 1e-9) << pitchClassName(pc);
  }
}

TEST_P(TemperamentTable, TableMatchesPublishedWholeCents) {
  const auto& table = temperamentTable(GetParam().temperament);
  for (int pc = 0; pc < 12; ++pc) {
    // Published to the nearest cent.
    EXPECT_NEAR(100.0 * pc + table[pc], GetParam().published[pc], 0.5) << pitchClassName(pc);
  }
}

TEST_P(TemperamentTable, TonicMovesThePattern) {
  const Temperament t = GetParam().temperament;
  for (int tonic = 0; tonic < 12; ++tonic) {
    for (int degree = 0; degree < 12; ++degree) {
      EXPECT_DOUBLE_EQ(temperamentOffset(t, tonic, (tonic + degree) % 12),
                       temperamentTable(t)[degree]);
    }
  }
}

TEST_P(TemperamentTable, NameRoundTrips) {
  const Temperament t = GetParam().temperament;
  EXPECT_EQ(temperamentFromName(temperamentName(t)), t);
}

INSTANTIATE_TEST_SUITE_P(All, TemperamentTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& tp) {
                           return std::string(temperamentName(tp.param.temperament));
                         });

TEST(Temperament, EveryTemperamentHasACase) {
  EXPECT_EQ(allTemperaments().size(), cases().size());
  EXPECT_FALSE(temperamentFromName("pythagorean").has_value());
  EXPECT_FALSE(temperamentFromName("").has_value());
}
