// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The best real-input plan of one length for the benchmarks' yardsticks,
// made once per run from the wisdom kept in the user's cache folder (or
// measured there, the first time, in about a second).
#pragma once

#include <map>
#include <memory>

#include "platform/fft.h"

inline BestRealFft& bestRealFft(int length) {
  static std::map<int, std::unique_ptr<BestRealFft>> plans;
  auto& plan = plans[length];
  if (!plan) plan = std::make_unique<BestRealFft>(length, defaultFftWisdomFile());
  return *plan;
}
