// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ring_sound.h"

#include <atomic>

#include "capture/capture.h"
#include "core/state.h"
#include "platform/wavein.h"

void RingSound::restart() {
  taken_ = 0;
  restartBeatRing();
}

const int16_t* RingSound::take(size_t* count) {
  *count = 0;
  WAVEHDR& header = pwh_beat[bufferIndex];
  uint32_t recorded = header.dwBytesRecorded.load(std::memory_order_acquire);
  if (recorded > header.dwBufferLength) recorded = header.dwBufferLength;
  const int fresh = static_cast<int>(recorded / 2) - taken_;
  const int16_t* samples = nullptr;
  if (fresh > 0) {
    samples = pwaveIn_beat[bufferIndex] + taken_;
    *count = static_cast<size_t>(fresh);
    taken_ += fresh;
  }
  if (recorded == header.dwBufferLength) {
    // Re-queued only once the caller has the samples: they stay until the
    // device comes round the ring again, 32 buffers later.
    retireBeatBuffer(bufferIndex);
    taken_ = 0;
    bufferIndex = (bufferIndex + 1) % kBeatBuffers;
  }
  return samples;
}
