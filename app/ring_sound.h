// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live sound for the views that own the capture (the Tune view, the
// sampling pass): what the device wrote into the ring of beat buffers since
// the last look. The view restarts the ring when it takes the capture.
#pragma once

#include <cstddef>
#include <cstdint>

class RingSound {
 public:
  // Queues the ring afresh (after captureRestart) and forgets the sound.
  void restart();
  // The new samples of the current buffer, or null with *count 0; a full
  // buffer is queued again and the ring moves on, so at most one buffer's
  // sound comes at a time. The samples stay valid until the next call.
  const int16_t* take(size_t* count);

 private:
  int taken_ = 0;  // samples of the current beat buffer already taken
};
