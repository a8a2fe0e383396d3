// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: arbitrary bytes as a sound file. They go through
// loadSoundFile (libsndfile's parsers, then our channel mixing, rate
// conversion and clipping) and, when the file loads, through the headless
// analysis of its first record, the same calls `piano-tuning analyze` makes.
// A load must either succeed with samples or fail with a message; nothing
// may read or write outside its arrays (ASan) or overflow (UBSan), and a
// partial that gets a key must have a finite frequency and cents value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/fundamental.h"
#include "analysis/marks.h"
#include "analysis/note_table.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "platform/sources/sound_file.h"
#include "platform/userint.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The analysis command's per-file reset, so each input is judged alone.
void clearResults() {
  for (int j = 0; j < kPartialSlots; j++) {
    fp[j] = ifp[j] = ap[j] = apmax[j] = cent[j] = 0.0;
    centStr[j][0] = '\0';
    namep[j] = nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzStartPanel();
  // The analysis command's defaults: the whole record, threshold 3.
  SetCtrlVal(panelHandle, PANEL_SHIFT, kDefaultShift);
  SetCtrlVal(panelHandle, PANEL_POINTS, kSpectrumBins);
  SetCtrlVal(panelHandle, PANEL_THRESHOLD, 3);
  SetCtrlVal(panelHandle, PANEL_FIRST_PEAK, 0);
  scaleArray();
  updateSensitivity();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratchFile file(".snd");
  file.write(data, size);

  std::vector<short> samples;
  std::string error;
  SoundFileInfo info;
  if (!loadSoundFile(file.path(), &samples, &error, &info)) {
    if (error.empty()) fuzzFail("a file was refused without a message");
    if (!samples.empty()) fuzzFail("a refused file left samples behind: " + error);
    return 0;
  }
  if (samples.empty()) fuzzFail("a file loaded without any sample");
  if (info.fileRate <= 0 || info.fileChannels <= 0 || info.fileFrames <= 0) {
    fuzzFail("a loaded file reports rate " + std::to_string(info.fileRate) + ", channels " +
             std::to_string(info.fileChannels) + ", frames " + std::to_string(info.fileFrames));
  }

  // The record at offset 0, silence after the file's end, as analyze reads it.
  for (size_t t = 0; t < static_cast<size_t>(kRecordSamples); t++) {
    waveIn[t] = t < samples.size() ? samples[t] : 0;
  }
  clearResults();
  pointsCallback(panelHandle, PANEL_POINTS, kEventCommit, nullptr, 0, 0);
  if (partial(afwaveIn, points, hamonics) >= 0) {
    for (int j = 0; j < hamonics; j++) {
      double zoomLow = 0.0;
      double zoomHigh = 0.0;
      zoomRange(j, &zoomLow, &zoomHigh);
      markDoubtful(j, zoomLow, zoomHigh);
    }
  }
  fuzzCheckMeasurement(false);
  return 0;
}
