// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Temperaments as cent offsets from equal temperament per pitch class. The
// tables are the published ones with C as the tonic and C at 0 cents; a
// different tonic moves the whole pattern (the offset C had goes to the
// tonic). Pure data and arithmetic: no state.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

enum class Temperament { Equal, Werckmeister3, Kirnberger3, Vallotti, Young2, Meantone };

// Every temperament, in the order above.
std::span<const Temperament> allTemperaments();

// The name used in piano files and on the command line: "equal",
// "werckmeister3", "kirnberger3", "vallotti", "young2", "meantone".
std::string_view temperamentName(Temperament temperament);
std::optional<Temperament> temperamentFromName(std::string_view name);

// The published table: cents from equal temperament for pitch classes
// C, C#, .. B with the tonic C (C itself 0).
const std::array<double, 12>& temperamentTable(Temperament temperament);

// Cents from equal temperament of `pitchClass` (0 = C .. 11 = B) when the
// temperament is laid on `tonic` (0..11), relative to the tonic.
double temperamentOffset(Temperament temperament, int tonic, int pitchClass);
