// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Keys of the 88-key piano by number (0 = A0 .. 87 = C8) and their names
// ("A0", "C#4", sharps only). A table of its own so the tuning library needs
// none of the measurement state's note table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr int kKeyCount = 88;
inline constexpr int kKeyA4 = 48;

// Pitch class of a key, 0 = C .. 11 = B.
constexpr int pitchClassOfKey(int key) { return (key + 9) % 12; }

// "C", "C#", .. "B"; pitchClass 0..11.
std::string_view pitchClassName(int pitchClass);
// The pitch class named "C" .. "B" (sharps only), or nothing.
std::optional<int> pitchClassFromName(std::string_view name);

// "A0" .. "C8"; key 0..87.
std::string keyName(int key);
// The key named "A0" .. "C8", or nothing for any other text.
std::optional<int> keyFromName(std::string_view name);

// Equal-tempered frequency of `key` in Hz with A4 at `a4` Hz.
double equalTemperedFrequency(int key, double a4);
