// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Our own wave-input layer: the few operations of a classic wave-input API
// that the capture code uses, over interchangeable sound sources (a live
// PortAudio device, a sound file, a synthetic test tone).
//
// Contract the capture code relies on:
//  - buffers are owned by the caller; queued buffers are filled one after
//    another in queue order, and each reports the bytes written so far in
//    `dwBytesRecorded`;
//  - sound is kept only while a buffer is queued; a full buffer leaves the
//    queue by itself;
//  - `waveInReset` stops recording and gives every queued buffer back;
//  - queuing a buffer on a running device starts recording into it at once.
//
// Threads: all calls come from the program's main thread. Samples are copied
// into the buffers on that thread too, by `waveInPump` (called from the
// event-processing and sleep operations of platform/userint.h); a live
// device's own thread only feeds a locked FIFO. The counts and flags are
// atomic all the same, written with release and read with acquire, so a
// reader that sees a count also sees the samples below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

using MMRESULT = uint32_t;

// Result codes of the wave-input operations.
inline constexpr MMRESULT kWaveOk = 0;
inline constexpr MMRESULT kWaveErrBadDevice = 2;
inline constexpr MMRESULT kWaveErrAllocated = 4;
inline constexpr MMRESULT kWaveErrInvalidHandle = 5;
inline constexpr MMRESULT kWaveErrNoDriver = 6;
inline constexpr MMRESULT kWaveErrInvalidParam = 11;
inline constexpr MMRESULT kWaveErrBadFormat = 32;
inline constexpr MMRESULT kWaveErrUnprepared = 34;
inline constexpr MMRESULT kWaveErrStillPlaying = 33;

inline constexpr uint16_t kWaveFormatPcm = 1;

// Header size the capture code passes with every header (the size of the
// classic 32-bit header record). The layer also accepts sizeof(WAVEHDR).
inline constexpr uint32_t kWaveHdrSize = 32;

// Capability bit for 44100 Hz mono 16-bit, reported in WAVEINCAPS::dwFormats.
inline constexpr uint32_t kWaveFormat44M16 = 0x400;

// Header flags.
inline constexpr uint32_t kWaveHdrDone = 0x1;
inline constexpr uint32_t kWaveHdrPrepared = 0x2;
inline constexpr uint32_t kWaveHdrInQueue = 0x10;

struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

struct WAVEHDR {
  char* lpData;
  uint32_t dwBufferLength;
  std::atomic<uint32_t> dwBytesRecorded;
  uint32_t dwUser;
  std::atomic<uint32_t> dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  uintptr_t reserved;
};

struct WaveInDevice;  // opaque, owned by the wave-input layer
using HWAVEIN = WaveInDevice*;

// Device capabilities as reported by `waveInGetDevCapsA` (48 bytes: the
// size the capture code passes).
struct WAVEINCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[32];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
};
static_assert(sizeof(WAVEINCAPS) == 48);

uint32_t waveInGetNumDevs();
MMRESULT waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WAVEFORMATEX* pwfx,
                    uintptr_t dwCallback, uintptr_t dwInstance, uint32_t fdwOpen);
MMRESULT waveInGetDevCapsA(uintptr_t uDeviceID, WAVEINCAPS* pwic, uint32_t cbwic);
MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, uint32_t cchText);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);
// Resets the device (giving back queued buffers) and releases it; the handle
// is invalid afterwards. The program itself never closes its device; tests
// and shutdown paths do.
MMRESULT waveInClose(HWAVEIN hwi);

// Copies whatever the source has delivered since the last call into the
// queued buffers (and drops it when none is queued). Called by the platform's
// event-processing and sleep operations; cheap when there is nothing new.
void waveInPump();

// Capture problems for the panel's status line: empty while all is well,
// else one line naming the source and the reason ("No sound input: ...").
// Read on the main thread; the backends report from any thread.
std::string waveInStatusText();
