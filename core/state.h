// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide measurement state: every value the measurement cycle, the
// beat view and the panel callbacks share. All of it lives for the whole run,
// starts at the values given in state.cpp and is read and written by name on
// the program's one thread. The only values another thread touches are the
// recorded-byte counts and flags inside the wave headers, which are atomic
// (see platform/wavein.h).
//
// Loop counters are local to each operation; nothing here carries a counter
// from one operation to the next.
#pragma once

#include <cstdint>

#include "platform/wavein.h"

// Array extents. Spectrum arrays hold the longest transform; per-partial
// arrays have two spare entries beyond the `hamonics` used.
inline constexpr int kRecordSamples = 66536;      // 1000 + 65536
inline constexpr int kSpectrumBins = 65536;
inline constexpr int kPartialSlots = 10;
inline constexpr int kCentTextSize = 100;
inline constexpr int kBeatNameSize = 10;
inline constexpr int kKeys = 88;
inline constexpr int kBeatBuffers = 32;
inline constexpr int kBeatBufferSamples = 2048;
inline constexpr int kBeatWavePoints = 32768;
inline constexpr int kDefaultShift = 1000;
// 66536 samples at 44100 Hz: the pitch record's length in seconds.
inline constexpr double kRecordSeconds = 1.5087528344671202;

// Panel and plot handles (0 = no plot).
extern int panelHandle;
extern int waveformHandle;
extern int spectrumHandle;
extern int plotPartialHandle[kPartialSlots];
extern int beatHandle;
extern int beatHandle_blue;

// Settings mirrored from the panel.
extern int mode;        // 0 pitch, anything else beat
extern int old_mode;
extern int led;         // 0 stopped, non-zero running
extern int quit;
extern int quitFlag;
extern int ref;
extern int threshold;
extern double sensitivity0;
extern double sensitivity;  // smallest magnitude the fundamental search takes as a peak
extern int shift;       // samples skipped at the start of the record
extern int points;      // samples transformed = spectrum length

// Fixed parameters kept in variables.
extern int hamonics;    // partials analysed, shown and compared (8)
extern int beatAvg;     // samples summed into one strip-chart point (512)

// Sound buffers and device variables.
extern short waveIn[kRecordSamples];
extern short* pwaveIn;
extern short* pwaveIn_beat[kBeatBuffers];
extern WAVEHDR pwh;
extern WAVEHDR pwh_beat[kBeatBuffers];
extern WAVEFORMATEX* pwfx;
extern HWAVEIN* phwi;
extern WAVEINCAPS* pwic;
extern uint32_t cbwic;
extern uint32_t uDeviceID;
extern uint32_t dwCallback;
extern uint32_t dwCallbackInstance;
extern MMRESULT mmrError;
extern MMRESULT mmresult;
extern char pszText[200];
extern uint32_t cchText;
extern uint32_t dev_no;
extern int bufferIndex;

// Spectrum arrays; only the first `points` entries describe the current record.
extern double fwaveIn[kSpectrumBins];       // samples, then real parts
extern double ifwaveIn[kSpectrumBins];      // zeros, then imaginary parts
extern double powerfwaveIn[kSpectrumBins];  // (re^2 + im^2) / 1e12
extern double afwaveIn[kSpectrumBins];      // magnitude
extern double f[kSpectrumBins];             // bin frequency in Hz

// Per-partial results; entry j is partial j + 1.
extern double fp[kPartialSlots];            // frequency, Hz
extern double ifp[kPartialSlots];           // spectrum bin
extern double ap[kPartialSlots];
extern double apmax[kPartialSlots];
extern double cent[kPartialSlots];
extern char centStr[kPartialSlots][kCentTextSize];
extern const char* namep[kPartialSlots];    // points into `scale`, or null

// Reference copies.
extern double fp_old[kPartialSlots];
extern double ap_old[kPartialSlots];
extern double cent_old[kPartialSlots];
extern char centStr_old[kPartialSlots][kCentTextSize];
extern const char* namep_old[kPartialSlots];

// Comparison graph data.
extern double beatf[kPartialSlots];
extern double beatf_blue[kPartialSlots];
extern char beatName[kPartialSlots][kBeatNameSize];

// Beat view data.
extern double beatWave[kBeatWavePoints];

// Note table.
extern char* scale[kKeys];
extern double scalef[kKeys];

// Control-number tables.
extern int panelPartialName[kPartialSlots];
extern int panelPartialCent[kPartialSlots];
extern int panelPartialGraph[kPartialSlots];

extern int err;  // result of the last help launch
