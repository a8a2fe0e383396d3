// Helper process for the live-device tests: PortAudio reads the ALSA
// configuration once per process, so each configuration (set through HOME or
// ALSA_CONFIG_PATH by the test) gets a fresh process. Starts capture the way
// the program does, pumps on the real clock until the pitch record is full
// or a bounded wait runs out, and reports on stdout; the record's bytes go
// to the file named by the first argument.
//
//   capture_live_probe OUT.raw [DEVICE]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/state.h"
#include "capture/capture.h"
#include "platform/runtime.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"

int main(int argc, char** argv) {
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
