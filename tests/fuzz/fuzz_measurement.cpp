// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: one pitch measurement and its display on the real panel
// (offscreen), from any record and any shift / points / threshold values.
//
// Input: bytes 0-3, 4-7 and 8-11 are shift, points and threshold (any int,
// little-endian), byte 12 holds flags (bit 0 first-peak box, bit 1 repeat the
// samples instead of padding with silence, bit 2 hold the first
// measurement as the reference before the second); the rest are the 16-bit
// samples of waveIn.
//
// Each input is measured twice: once the way the panel does it (the values
// go into the controls, which clamp, then pointsCallback clamps again), once
// with the raw values in `shift` / `points` brought inside the record by
// clampRecord alone. Nothing may touch memory outside the arrays (ASan), and
// no "nan" or "inf" may reach a display.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/fundamental.h"
#include "analysis/note_table.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/uitest.h"
#include "platform/userint.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kHeaderBytes = 13;

int32_t readInt(const uint8_t* bytes) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; b--) v = (v << 8) | bytes[b];
  int32_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

void fillRecord(const uint8_t* data, size_t size, bool repeat) {
  const size_t count = size / 2;
  for (size_t t = 0; t < static_cast<size_t>(kRecordSamples); t++) {
    if (count == 0 || (!repeat && t >= count)) {
      waveIn[t] = 0;
      continue;
    }
    const size_t s = t % count;
    const uint16_t u = static_cast<uint16_t>(data[2 * s] | (data[2 * s + 1] << 8));
    int16_t v;
    std::memcpy(&v, &u, sizeof v);
    waveIn[t] = v;
  }
}

void setReference(int on) {
  SetCtrlVal(panelHandle, PANEL_REF, on);
  refCheck();
}

// Every comparison bar on display must have a finite height.
void checkBars() {
  for (int handle : {beatHandle, beatHandle_blue}) {
    if (handle == 0) continue;
    for (const auto& [x, y] : uiPlotData(handle)) {
      if (!std::isfinite(x) || !std::isfinite(y)) {
        fuzzFail("comparison bar at " + std::to_string(x) + " has height " + std::to_string(y));
      }
    }
  }
}

// With TUNING_FUZZ_SHOW set, prints what the panel shows, to read a crash
// input's measurement by hand.
void printDisplays() {
  static const bool show = std::getenv("TUNING_FUZZ_SHOW") != nullptr;
  if (!show) return;
  std::string line = "shift " + std::to_string(shift) + " points " + std::to_string(points) +
                     " level " + uiControlText(panelHandle, PANEL_LEVEL) + " sensitivity " +
                     uiControlText(panelHandle, PANEL_SENSITIVITY) + " note " +
                     uiControlText(panelHandle, PANEL_NOTE) + " |";
  for (int j = 0; j < hamonics; j++) {
    line += " " + uiControlText(panelHandle, panelPartialName[j]) + " " +
            uiControlText(panelHandle, panelPartialCent[j]) + " |";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void showIfFound() {
  if (partial(afwaveIn, points, hamonics) >= 0) showMeasurement();
  printDisplays();
  fuzzCheckMeasurement(true);
  checkBars();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzStartPanel();
  scaleArray();
  // The threshold range the program's set-up gives the control.
  SetCtrlAttribute(panelHandle, PANEL_THRESHOLD, kAttrMaxValue, 10);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, data, size < kHeaderBytes ? size : kHeaderBytes);
  const int32_t rawShift = readInt(header);
  const int32_t rawPoints = readInt(header + 4);
  const int32_t rawThreshold = readInt(header + 8);
  const uint8_t flags = header[12];
  const uint8_t* samples = size > kHeaderBytes ? data + kHeaderBytes : data;
  const size_t sampleBytes = size > kHeaderBytes ? size - kHeaderBytes : 0;

  // Each input starts without a reference and without earlier results.
  setReference(0);
  for (int j = 0; j < kPartialSlots; j++) {
    fp[j] = ifp[j] = ap[j] = apmax[j] = cent[j] = 0.0;
    centStr[j][0] = '\0';
    namep[j] = nullptr;
  }
  fillRecord(samples, sampleBytes, (flags & 2) != 0);

  // As the panel does it: the controls take the values and clamp them.
  SetCtrlVal(panelHandle, PANEL_SHIFT, static_cast<int>(rawShift));
  SetCtrlVal(panelHandle, PANEL_POINTS, static_cast<int>(rawPoints));
  SetCtrlVal(panelHandle, PANEL_THRESHOLD, static_cast<int>(rawThreshold));
  SetCtrlVal(panelHandle, PANEL_FIRST_PEAK, flags & 1);
  updateSensitivity();
  pointsCallback(panelHandle, PANEL_POINTS, kEventCommit, nullptr, 0, 0);
  if (shift < 0 || points < 1 || points > kSpectrumBins || shift + points > kRecordSamples) {
    fuzzFail("pointsCallback let shift " + std::to_string(shift) + ", points " +
             std::to_string(points) + " through");
  }
  showIfFound();

  if ((flags & 4) != 0) setReference(1);

  // The raw values, kept inside the record only by clampRecord.
  shift = rawShift;
  points = rawPoints;
  clampRecord();
  if (shift < 0 || points < 1 || points > kSpectrumBins || shift + points > kRecordSamples) {
    fuzzFail("clampRecord let shift " + std::to_string(shift) + ", points " +
             std::to_string(points) + " through");
  }
  computeSpectrum();
  showIfFound();
  return 0;
}
