// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Sound capture of the measurement: the capture format, the one sample
// buffer seen as the pitch record and as the ring of 32 beat buffers, and
// every wave-input call the program makes. Results land in the device
// variables of core/state.h (mmrError, mmresult, pszText); nothing here shows
// or acts on a failure but a record the device did not fill (see
// awaitPitchRecord). Main thread only. Qt-free.
#pragma once

#include <string>

// Start-up, first part (inside initialization): counts the devices into
// dev_no, allocates the handle storage phwi (16 bytes) and the capture
// format pwfx (72 bytes) and fills the format: mono, 44100 Hz, PCM, 16 bit.
// The blocks are kept for the whole run; a second call reuses them.
void captureInitialize();

// Start-up, second part (after initialization): opens device 0 without a
// callback (result in mmrError, its text in pszText), queries its
// capabilities into pwic (240 bytes, size cbwic passed), lays out the pitch
// record pwh over waveIn and the 32 beat headers pwh_beat over
// pwaveIn_beat[], prepares all 33 headers, queues pwh and starts recording.
// Without a device every call fails silently and no buffer is ever filled.
void captureStart();

// Mode change: resets the device, giving back every queued buffer, and
// starts it again; the start's result goes to mmresult. Nothing is queued
// afterwards.
void captureRestart();

// Pitch cycle: queues the pitch record pwh on the running device (result in
// mmresult). The caller then waits for it with awaitPitchRecord.
void queuePitchRecord();

// Start-up and pitch cycle: waits for the pitch record queued last, on the
// program clock and with Delay (so user input is taken in as in any wait):
// the record's length, kRecordSeconds, then, while the device has not yet
// filled it (a sound server hands its sound over a little late), in short
// waits for as long as it goes on filling it. A device that adds nothing for
// kRecordStallSeconds has stalled: the wait ends there, the record is read as
// it stands (its end still holding older sound), and captureStatusText()
// says so until a record is filled again. A record that was never queued (no
// device) is waited for its length only. Returns whether it was filled.
inline constexpr double kRecordStallSeconds = 0.5;
bool awaitPitchRecord();

// "" while the records come whole; else one line for the status line.
const std::string& captureStatusText();

// Beat ring restart: bufferIndex = 0, then queues the 32 beat headers in
// order 0..31 (each result in mmresult); each reports 0 recorded bytes
// until the device writes into it. The caller resets its own taken count.
void restartBeatRing();

// Beat ring: hands the full buffer `index` back to the device: its count is
// set to 0 and it is queued again (result in mmresult). The caller moves
// bufferIndex on and resets its taken count.
void retireBeatBuffer(int index);

// Releases the device opened by captureStart (the program never does; tests
// do between cases). Queued buffers are given back.
void captureClose();
