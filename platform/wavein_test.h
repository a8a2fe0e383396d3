// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Test-only controls of the wave-input layer: faults that cannot be caused
// on demand on a test machine, injected where the real code would meet them
// so that the real detection and recovery paths run. The program never
// calls these.
#pragma once

// While `lost` is true every live capture device behaves as if unplugged:
// a running stream stops from its own device thread, and the device can be
// neither found nor opened, so each attempt to get it back fails as it
// would for a device that is gone (including a rescan of the device list).
// Setting it back to false is the device being plugged in again. Any thread.
void waveInSimulateDeviceLoss(bool lost);

// Attempts made so far to get a lost device back (one per retry period).
int waveInRecoveryAttempts();

// Clock-driven sources (the test tone, sound files) hand each sample over
// `seconds` after its time, as a sound server does with its latency; 0 is
// on time, and a lag longer than any wait is a device that has stalled.
// Main thread.
void waveInSimulateLag(double seconds);
