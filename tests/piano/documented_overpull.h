// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The pitch raise's rule as the help page words it, written out apart from
// the code, for the tests to hold the overpull to: per cent of the deficit
// 20 in the bass (A0..D#2), 25 in the middle (F3..E5), 30 in the treble
// (A6..C8), straight lines between.
#pragma once

inline double documentedShare(int key) {
  if (key <= 18) return 0.20;
  if (key < 32) return 0.20 + 0.05 * (key - 18) / 14.0;
  if (key <= 55) return 0.25;
  if (key < 72) return 0.25 + 0.05 * (key - 55) / 17.0;
  return 0.30;
}
