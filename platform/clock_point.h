// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// One delivery of frames by a capture device, as its calibration counts
// them: the monotonic clock when the delivery came, in seconds, and the
// frames delivered so far, that delivery's included.
#pragma once

#include <cstdint>

struct ClockPoint {
  double seconds = 0.0;
  int64_t frames = 0;
};
