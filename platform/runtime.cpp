// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program clock and the run-time options store.
#include "platform/runtime.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> gSimulated{false};
// Virtual time in nanoseconds; only the main thread advances it.
std::atomic<long long> gVirtualNs{0};

std::chrono::steady_clock::time_point startTime() {
  static const auto start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

RuntimeOptions& runtimeOptions() {
  static RuntimeOptions options;
  return options;
}

void setSimulatedClock(bool simulated) {
  startTime();
  gSimulated.store(simulated);
}

bool simulatedClock() { return gSimulated.load(); }

double clockNow() {
  if (gSimulated.load()) {
    return static_cast<double>(gVirtualNs.load()) * 1e-9;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime()).count();
}

void clockSleep(double seconds) {
  if (!(seconds > 0.0)) {
    return;
  }
  if (gSimulated.load()) {
    gVirtualNs.fetch_add(static_cast<long long>(seconds * 1e9 + 0.5));
    return;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
