// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Key names and equal-tempered frequencies of the 88 keys.
#include "piano/keys.h"

#include <array>
#include <cmath>

namespace {
// Turns key numbers into names and frequencies and names back into keys; naming in both directions
// reads this one table, whose index is the pitch class.
constexpr std::array<std::string_view, 12> kPitchClassNames = {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
}

std::string_view pitchClassName(int pitchClass) {
  return kPitchClassNames.at(static_cast<std::size_t>(pitchClass));
}

std::optional<int> pitchClassFromName(std::string_view name) {
  for (std::size_t pc = 0; pc < kPitchClassNames.size(); ++pc) {
    if (kPitchClassNames[pc] == name) return static_cast<int>(pc);
  }
  return std::nullopt;
}

std::string keyName(int key) {
  std::string name(pitchClassName(pitchClassOfKey(key)));
  // Adding 9 makes the octave digit change at C, not A: key 2 gives 11 / 12 = 0 (B0), key 3 gives
  // 1 (C1).
  name += static_cast<char>('0' + (key + 9) / 12);
  return name;
}

std::optional<int> keyFromName(std::string_view name) {
  if (name.size() < 2) return std::nullopt;
  const char digit = name.back();
  if (digit < '0' || digit > '8') return std::nullopt;
  const auto pc = pitchClassFromName(name.substr(0, name.size() - 1));
  if (!pc) return std::nullopt;
  const int key = (digit - '0') * 12 + *pc - 9;
  // The digit check alone lets through names off the keyboard: "C0" gives -9 and "C#8" gives 88.
  if (key < 0 || key >= kKeyCount) return std::nullopt;
  return key;
}

double equalTemperedFrequency(int key, double a4) {
  // Dividing by 12.0 keeps the fraction of an octave.
  return a4 * std::exp2((key - kKeyA4) / 12.0);
}
