// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's wave-input calls, in the order the measurement expects them.
// Plain procedural code over the device variables of core/state.h; results
// are stored, never acted on. The one wait on the device is for the pitch
// record to be filled.
#include "capture/capture.h"

#include <algorithm>
#include <cstdlib>

#include "core/state.h"
#include "platform/runtime.h"
#include "platform/utility.h"
#include "platform/wavein.h"

namespace {

constexpr size_t kHandleBlockBytes = 16;
constexpr size_t kFormatBlockBytes = 72;
constexpr size_t kCapsBlockBytes = 240;
constexpr uint32_t kPitchRecordBytes = kRecordSamples * sizeof(short);        // 133072
constexpr uint32_t kBeatBufferBytes = kBeatBufferSamples * sizeof(short);     // 4096
static_assert(sizeof(WAVEFORMATEX) <= kFormatBlockBytes);
static_assert(sizeof(HWAVEIN) <= kHandleBlockBytes);
static_assert(sizeof(WAVEINCAPS) <= kCapsBlockBytes);

// Zeroed heap block, kept until the process ends. Allocation failure is
// not expected at start-up; a null block then makes the device calls fail.
template <typename T>
T* keptBlock(T* existing, size_t bytes) {
  return existing != nullptr ? existing : static_cast<T*>(std::calloc(1, bytes));
}

HWAVEIN handle() { return phwi != nullptr ? *phwi : nullptr; }

void setUpHeader(WAVEHDR& header, short* data, uint32_t bytes) {
  header.lpData = reinterpret_cast<char*>(data);
  header.dwBufferLength = bytes;
  header.dwFlags.store(0, std::memory_order_release);
}

}  // namespace

void captureInitialize() {
  dev_no = waveInGetNumDevs();
  phwi = keptBlock(phwi, kHandleBlockBytes);
  pwfx = keptBlock(pwfx, kFormatBlockBytes);
  if (pwfx == nullptr) {
    return;
  }
  pwfx->nChannels = 1;
  pwfx->nSamplesPerSec = 44100;
  pwfx->wFormatTag = kWaveFormatPcm;
  pwfx->wBitsPerSample = 16;
  pwfx->nBlockAlign = pwfx->wBitsPerSample * pwfx->nChannels / 8;
  pwfx->nAvgBytesPerSec = pwfx->nBlockAlign * pwfx->nSamplesPerSec;
  pwfx->cbSize = 0;
}

void captureStart() {
  mmrError = waveInOpen(phwi, uDeviceID, pwfx, dwCallback, dwCallbackInstance, 0);
  waveInGetErrorTextA(mmrError, pszText, cchText);

  pwic = keptBlock(pwic, kCapsBlockBytes);
  mmresult = waveInGetDevCapsA(uDeviceID, pwic, cbwic);
  waveInGetErrorTextA(mmresult, pszText, cchText);

  pwaveIn = waveIn + kDefaultShift;
  setUpHeader(pwh, waveIn, kPitchRecordBytes);

  for (int b = 0; b < kBeatBuffers; ++b) {
    pwaveIn_beat[b] = waveIn + kBeatBufferSamples * b;
    setUpHeader(pwh_beat[b], pwaveIn_beat[b], kBeatBufferBytes);
    mmresult = waveInPrepareHeader(handle(), &pwh_beat[b], kWaveHdrSize);
    waveInGetErrorTextA(mmresult, pszText, cchText);
  }

  mmresult = waveInPrepareHeader(handle(), &pwh, kWaveHdrSize);
  mmresult = waveInAddBuffer(handle(), &pwh, kWaveHdrSize);
  mmresult = waveInStart(handle());
}

void captureRestart() {
  waveInReset(handle());
  mmresult = waveInStart(handle());
}

void queuePitchRecord() { mmresult = waveInAddBuffer(handle(), &pwh, kWaveHdrSize); }

namespace {
std::string gStatus;  // why the last record was not filled, "" when it was

uint32_t recordedBytes() { return pwh.dwBytesRecorded.load(std::memory_order_acquire); }
bool recordPending() {
  const uint32_t flags = pwh.dwFlags.load(std::memory_order_acquire);
  return (flags & kWaveHdrInQueue) != 0 && (flags & kWaveHdrDone) == 0;
}
}  // namespace

bool awaitPitchRecord() {
  Delay(kRecordSeconds);
  uint32_t seen = recordedBytes();
  double lastGrowth = clockNow();
  while (recordPending()) {
    // The user left the measurement for a view that takes the capture: the
    // record is no longer wanted.
    if (DelaysCut()) return false;
    const uint32_t now = recordedBytes();
    if (now != seen) {
      seen = now;
      lastGrowth = clockNow();
    } else if (clockNow() - lastGrowth >= kRecordStallSeconds) {
      gStatus = "Sound input stalled: a record stopped " + std::to_string((pwh.dwBufferLength - now) / sizeof(short)) +
                " samples short of its " + std::to_string(kRecordSamples) + " (read with older sound at its end)";
      return false;
    }
    // About as long as the missing samples take, so a device a little late
    // is read as soon as it is done.
    const double missingSeconds = (pwh.dwBufferLength - now) / sizeof(short) * (kRecordSeconds / kRecordSamples);
    Delay(std::clamp(missingSeconds, 0.001, 0.02));
  }
  const bool filled = (pwh.dwFlags.load(std::memory_order_acquire) & kWaveHdrDone) != 0 &&
                      recordedBytes() == pwh.dwBufferLength;
  if (filled) gStatus.clear();
  return filled;
}

const std::string& captureStatusText() { return gStatus; }

void restartBeatRing() {
  bufferIndex = 0;
  for (int b = 0; b < kBeatBuffers; ++b) {
    pwh_beat[b].dwBytesRecorded.store(0, std::memory_order_release);
    mmresult = waveInAddBuffer(handle(), &pwh_beat[b], kWaveHdrSize);
  }
}

void retireBeatBuffer(int index) {
  if (index < 0 || index >= kBeatBuffers) {
    return;
  }
  pwh_beat[index].dwBytesRecorded.store(0, std::memory_order_release);
  mmresult = waveInAddBuffer(handle(), &pwh_beat[index], kWaveHdrSize);
}

void captureClose() {
  if (phwi != nullptr && *phwi != nullptr) {
    waveInClose(*phwi);
    *phwi = nullptr;
  }
}
