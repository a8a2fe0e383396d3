// The program's wave-input calls, in the order the measurement expects them.
// Plain procedural code over the device variables of core/state.h; results
// are stored, never acted on.
#include "capture/capture.h"

#include <cstdlib>

#include "core/state.h"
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
