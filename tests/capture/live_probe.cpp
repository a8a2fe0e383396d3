// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Helper process for the live-device tests: PortAudio reads the ALSA
// configuration once per process, so each configuration (set through HOME or
// ALSA_CONFIG_PATH by the test) gets a fresh process. Starts capture the way
// the program does, pumps on the real clock until the pitch record is full
// or a bounded wait runs out, and reports on stdout; the record's bytes go
// to the file named by the first argument.
//
//   capture_live_probe OUT.raw [DEVICE]
//   capture_live_probe --loss
//
// --loss: the device is unplugged (simulated) once sound arrives, stays
// away for 5 s of the simulated program clock and comes back; reports what
// the status line said and how often the layer tried to get it back.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/state.h"
#include "capture/capture.h"
#include "platform/runtime.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"
#include "platform/wavein_test.h"

namespace {

// One main-loop pass: the program clock moves on 0.25 s (exact in binary,
// so the retry times fall on passes), the device thread gets real time to
// run, and the layer is pumped.
void pass() {
  clockSleep(0.25);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  waveInPump();
}

uint32_t recordedNow() { return pwh.dwBytesRecorded.load(std::memory_order_acquire); }

// Bounded waits: a device that never answers leaves the report short.
template <typename Done>
bool passUntil(Done done, int passes = 400) {
  for (int p = 0; p < passes; ++p) {
    if (done()) {
      return true;
    }
    pass();
  }
  return done();
}

int lossRun() {
  setSimulatedClock(true);
  runtimeOptions().input.clear();
  std::string error;
  if (!waveInConfigure(runtimeOptions(), &error)) {
    std::printf("configure-error=%s\n", error.c_str());
    return 3;
  }
  captureInitialize();
  captureStart();
  std::printf("dev_no=%u\nmmrError=%u\n", dev_no, mmrError);
  if (mmrError != kWaveOk) {
    return 0;
  }
  // The start-up record full first, so that the record queued below is a
  // fresh one that only the device's return can fill.
  const auto recordDone = [] { return (pwh.dwFlags.load(std::memory_order_acquire) & kWaveHdrDone) != 0; };
  std::printf("sound-before=%d\n", passUntil(recordDone) ? 1 : 0);

  waveInSimulateDeviceLoss(true);
  const bool noticed = passUntil([] { return !waveInStatusText().empty(); });
  std::printf("lost-noticed=%d\nlost-status=%s\n", noticed ? 1 : 0, waveInStatusText().c_str());
  const int attemptsAtLoss = waveInRecoveryAttempts();
  queuePitchRecord();  // the program's next cycle: it must stay empty while the device is away
  std::printf("queued=%u\n", mmresult);
  // 5 s away: retries fall 2 s and 4 s after the loss was noticed.
  for (int p = 0; p < 19; ++p) {
    pass();
  }
  std::printf("attempts-while-lost=%d\nrecorded-while-lost=%u\nstatus-while-lost=%s\n",
              waveInRecoveryAttempts() - attemptsAtLoss, recordedNow(), waveInStatusText().c_str());

  waveInSimulateDeviceLoss(false);
  const bool back = passUntil([] { return waveInStatusText().empty(); }, 12);
  std::printf("recovered=%d\nstatus-after=%s\n", back ? 1 : 0, waveInStatusText().c_str());
  const bool filled = passUntil(recordDone);
  std::printf("record-after=%d\nrecorded-after=%u\n", filled ? 1 : 0, recordedNow());
  captureClose();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--loss") {
    return lossRun();
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: capture_live_probe OUT.raw [DEVICE]\n");
    return 2;
  }
  runtimeOptions().input.clear();
  runtimeOptions().device = argc > 2 ? argv[2] : "";
  std::string error;
  if (!waveInConfigure(runtimeOptions(), &error)) {
    std::printf("configure-error=%s\n", error.c_str());
    return 3;
  }
  captureInitialize();
  captureStart();
  std::printf("dev_no=%u\nmmrError=%u\n", dev_no, mmrError);
  // Bounded: a device that delivers nothing leaves the record short.
  for (int pass = 0; mmrError == kWaveOk && pass < 1000; ++pass) {
    waveInPump();
    if ((pwh.dwFlags.load(std::memory_order_acquire) & kWaveHdrDone) != 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const uint32_t recorded = pwh.dwBytesRecorded.load(std::memory_order_acquire);
  std::printf("recorded=%u\nstatus=%s\n", recorded, waveInStatusText().c_str());
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(waveIn, 1, recorded, out) != recorded || std::fclose(out) != 0) {
    std::printf("write-error=%s\n", argv[1]);
    return 1;
  }
  captureClose();
  return 0;
}
