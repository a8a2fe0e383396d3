// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Shared fixture of the capture tests: the real wave-input layer over a
// clock-driven source (test tone or sound file) on the simulated clock, with
// time advanced in whole samples and the layer pumped after each step, as
// the program's sleeps do.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"
#include "capture/capture.h"
#include "platform/runtime.h"
#include "platform/sources/tone.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"

// The sample grid of the clock-driven sources.
inline int64_t clockSampleNow() { return std::llround(clockNow() * 44100.0); }

class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override { setSimulatedClock(true); }

  void TearDown() override {
    captureClose();
    for (int b = 0; b < kBeatBuffers; ++b) {
      pwh_beat[b].dwBytesRecorded.store(0);
    }
    pwh.dwBytesRecorded.store(0);
    runtimeOptions() = RuntimeOptions{};
  }

  // Configures the layer for `input` and runs the program's start-up calls.
  // Records the source's origin on the clock's sample grid.
  void startCapture(const std::string& input) {
    runtimeOptions().input = input;
    std::string error;
    ASSERT_TRUE(waveInConfigure(runtimeOptions(), &error)) << error;
    captureInitialize();
    origin_ = clockSampleNow();
    captureStart();
    ASSERT_EQ(mmrError, kWaveOk) << pszText;
    ASSERT_EQ(mmresult, kWaveOk);
  }

  // Advances the simulated clock by `samples` and lets the layer deliver.
  void advanceSamples(int64_t samples) {
    clockSleep(static_cast<double>(samples) / 44100.0);
    waveInPump();
  }

  // Stream position (samples since the source opened) at this moment.
  int64_t streamPosition() const { return clockSampleNow() - origin_; }

  static uint32_t recorded(const WAVEHDR& h) { return h.dwBytesRecorded.load(std::memory_order_acquire); }
  static uint32_t flags(const WAVEHDR& h) { return h.dwFlags.load(std::memory_order_acquire); }

  int64_t origin_ = 0;
};

// The tone's own samples from stream position `from`, `n` of them.
inline std::vector<int16_t> toneSpan(const std::string& spec, int64_t from, size_t n) {
  ToneSpec parsed;
  std::string error;
  EXPECT_TRUE(parseToneSpec(spec, &parsed, &error)) << error;
  ToneGenerator generator(parsed, 44100.0);
  generator.skip(static_cast<uint64_t>(from));
  std::vector<int16_t> out(n);
  generator.render(out.data(), n);
  return out;
}
