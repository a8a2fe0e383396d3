// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Temperament tables. Each was worked out from its recipe of tempered
// fifths (the Pythagorean comma 531441/524288 = 23.460 cents, the syntonic
// comma 81/80 = 21.506 cents and their difference, the schisma, 1.954
// cents) and agrees with the published values; the tests derive every table
// again from its recipe and compare. Values in cents, rounded to 0.001.
#include "piano/temperament.h"

#include <stdexcept>

namespace {

constexpr std::array<Temperament, 6> kAll = {
    Temperament::Equal,    Temperament::Werckmeister3, Temperament::Kirnberger3,
    Temperament::Vallotti, Temperament::Young2,        Temperament::Meantone};

constexpr std::array<double, 12> kEqual = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Werckmeister III ("correct temperament no. 1"): the fifths C-G, G-D, D-A
// and B-F# narrowed by 1/4 Pythagorean comma, the other eight pure.
// A. Werckmeister, Musicalische Temperatur (1691); tabulated in cents in
// J. M. Barbour, Tuning and Temperament: A Historical Survey (1951).
constexpr std::array<double, 12> kWerckmeister3 = {
    0.000, -9.775, -7.820, -5.865, -9.775, -1.955, -11.730, -3.910, -7.820, -11.730, -3.910, -7.820};

// Kirnberger III: C-G, G-D, D-A, A-E narrowed by 1/4 syntonic comma (so
// C-E is a pure major third), F#-C# narrowed by a schisma, the others pure.
// J. P. Kirnberger (1779); tabulated in Barbour (1951).
constexpr std::array<double, 12> kKirnberger3 = {
    0.000, -9.775, -6.843, -5.865, -13.686, -1.955, -9.776, -3.422, -7.820, -10.265, -3.910, -11.731};

// Vallotti: the six fifths F-C-G-D-A-E-B each narrowed by 1/6 Pythagorean
// comma, the six from B round to F pure. F. A. Vallotti, Della scienza
// teorica e pratica della moderna musica (1779); tabulated in Barbour (1951)
// and O. Jorgensen, Tuning (1991).
constexpr std::array<double, 12> kVallotti = {
    0.000, -5.865, -3.910, -1.955, -7.820, 1.955, -7.820, -1.955, -3.910, -5.865, 0.000, -9.775};

// Young's second temperament: the six fifths C-G-D-A-E-B-F# each narrowed
// by 1/6 Pythagorean comma, the others pure (Vallotti's pattern one fifth
// higher). T. Young, Outlines of experiments and inquiries respecting sound
// and light, Phil. Trans. R. Soc. 90 (1800) 106-150; tabulated in Barbour
// (1951).
constexpr std::array<double, 12> kYoung2 = {
    0.000, -9.775, -3.910, -5.865, -7.820, -1.955, -11.730, -1.955, -7.820, -5.865, -3.910, -9.775};

// Quarter-comma meantone: eleven fifths Eb-Bb-F-C-G-D-A-E-B-F#-C#-G# each
// narrowed by 1/4 syntonic comma (pure major thirds), the wolf G#-Eb taking
// the rest. P. Aaron, Toscanello in musica (1523); tabulated in Barbour
// (1951).
constexpr std::array<double, 12> kMeantone = {
    0.000, -23.951, -6.843, 10.265, -13.686, 3.422, -20.529, -3.422, -27.373, -10.265, 6.843, -17.108};

}  // namespace

std::span<const Temperament> allTemperaments() { return kAll; }

std::string_view temperamentName(Temperament temperament) {
  switch (temperament) {
    case Temperament::Equal: return "equal";
    case Temperament::Werckmeister3: return "werckmeister3";
    case Temperament::Kirnberger3: return "kirnberger3";
    case Temperament::Vallotti: return "vallotti";
    case Temperament::Young2: return "young2";
    case Temperament::Meantone: return "meantone";
  }
  throw std::invalid_argument("unknown temperament");
}

std::optional<Temperament> temperamentFromName(std::string_view name) {
  for (const Temperament t : kAll) {
    if (temperamentName(t) == name) return t;
  }
  return std::nullopt;
}

const std::array<double, 12>& temperamentTable(Temperament temperament) {
  switch (temperament) {
    case Temperament::Equal: return kEqual;
    case Temperament::Werckmeister3: return kWerckmeister3;
    case Temperament::Kirnberger3: return kKirnberger3;
    case Temperament::Vallotti: return kVallotti;
    case Temperament::Young2: return kYoung2;
    case Temperament::Meantone: return kMeantone;
  }
  throw std::invalid_argument("unknown temperament");
}

double temperamentOffset(Temperament temperament, int tonic, int pitchClass) {
  const int degree = ((pitchClass - tonic) % 12 + 12) % 12;
  return temperamentTable(temperament)[static_cast<std::size_t>(degree)];
}
