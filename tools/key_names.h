// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Key names of the keyboard for the material tools, which stand apart from
// the program's libraries: key number 0 = A0 ... 87 = C8, sharps as "C#4".
#pragma once

#include <string>

inline std::string materialKeyName(int key) {
  static const char* const kLetters[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const int midi = key + 21;
  return std::string(kLetters[midi % 12]) + std::to_string(midi / 12 - 1);
}

// -1 for anything but a key name A0..C8.
inline int materialKeyNumber(const std::string& name) {
  for (int key = 0; key < 88; ++key) {
    if (materialKeyName(key) == name) return key;
  }
  return -1;
}
