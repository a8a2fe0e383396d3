// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/state.h"

// Gives storage and starting values to the variables the program shares by name. Arrays have fixed
// extents that no index may pass. The device pointers start null, so captureInitialize has to run
// before captureStart opens the device.
int panelHandle = 0;
int waveformHandle = 0;
int spectrumHandle = 0;
int plotPartialHandle[kPartialSlots] = {};
int beatHandle = 0;
int beatHandle_blue = 0;

int mode = 0;
int old_mode = 0;
int led = 0;
int quit = 0;
int quitFlag = 0;
int ref = 0;
int threshold = 3;
double sensitivity0 = 1.0;
double sensitivity = 0.0;
int shift = 0;
int points = 0;

// Used as a loop bound over the partial arrays, so it must not exceed kPartialSlots (10).
int hamonics = 8;
int beatAvg = 512;

// The pitch record and the beat buffers share this memory, so each recording overwrites the other;
// the ring covers 32 * 2048 = 65536 of the 66536 samples.
short waveIn[kRecordSamples] = {};
short* pwaveIn = nullptr;
short* pwaveIn_beat[kBeatBuffers] = {};
WAVEHDR pwh{};
WAVEHDR pwh_beat[kBeatBuffers]{};
WAVEFORMATEX* pwfx = nullptr;
HWAVEIN* phwi = nullptr;
WAVEINCAPS* pwic = nullptr;
uint32_t cbwic = 48;
uint32_t uDeviceID = 0;
uint32_t dwCallback = 0;
uint32_t dwCallbackInstance = 0;
MMRESULT mmrError = 0;
MMRESULT mmresult = 0;
char pszText[200] = {};
// Passed as the capacity of pszText, so both sizes must change together.
uint32_t cchText = 200;
uint32_t dev_no = 0;
int bufferIndex = 0;

double fwaveIn[kSpectrumBins] = {};
double ifwaveIn[kSpectrumBins] = {};
double powerfwaveIn[kSpectrumBins] = {};
double afwaveIn[kSpectrumBins] = {};
double f[kSpectrumBins] = {};

double fp[kPartialSlots] = {};
double ifp[kPartialSlots] = {};
double ap[kPartialSlots] = {};
double apmax[kPartialSlots] = {};
double cent[kPartialSlots] = {};
char centStr[kPartialSlots][kCentTextSize] = {};
const char* namep[kPartialSlots] = {};

double fp_old[kPartialSlots] = {};
double ap_old[kPartialSlots] = {};
double cent_old[kPartialSlots] = {};
char centStr_old[kPartialSlots][kCentTextSize] = {};
const char* namep_old[kPartialSlots] = {};

double beatf[kPartialSlots] = {};
double beatf_blue[kPartialSlots] = {};
char beatName[kPartialSlots][kBeatNameSize] = {};

double beatWave[kBeatWavePoints] = {};

char* scale[kKeys] = {};
double scalef[kKeys] = {};

int panelPartialName[kPartialSlots] = {};
int panelPartialCent[kPartialSlots] = {};
int panelPartialGraph[kPartialSlots] = {};

int err = 0;
