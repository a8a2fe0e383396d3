// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The beat view: the envelope of the incoming sound on the strip chart, fed
// from the ring of 32 beat buffers. One pass touches at most one buffer and
// obtains no memory; the loop calls it as fast as passes follow each other.
// The samples of each new point also go to the beat counter beside the chart.
#include <atomic>
#include <cstdint>

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "capture/capture.h"
#include "platform/userint.h"
#include "platform/wavein.h"

namespace {

int sampleIndex = 0;  // samples of the current buffer already turned into points
int newSamples = 0;   // recorded in the current buffer and not yet taken (this pass)
int newPoints = 0;    // points built this pass

}  // namespace

int beatViewing(int continuing) {
  SetCtrlAttribute(panelHandle, PANEL_LED, kAttrOnColor, kColorRed);

  if (continuing == 0) {
    sampleIndex = 0;
    bufferIndex = 0;
    ClearStripChart(panelHandle, PANEL_STRIPCHART);
    restartBeatRing();  // each buffer reports nothing until the device writes it
    beatRateRestart();
  }

  WAVEHDR& header = pwh_beat[bufferIndex];
  // Read once: the samples below this count are complete (acquire pairs
  // with the writer's release), and the same value decides retirement.
  uint32_t recorded = header.dwBytesRecorded.load(std::memory_order_acquire);
  if (recorded > header.dwBufferLength) {
    recorded = header.dwBufferLength;
  }
  newSamples = static_cast<int>(recorded / 2) - sampleIndex;
  newPoints = newSamples / beatAvg;

  for (int p = 0; p < newPoints; ++p) {
    beatWave[p] = 0.0;
  }
  if (newPoints > 0) {
    const short* samples = pwaveIn_beat[bufferIndex];
    const int end = sampleIndex + newPoints * beatAvg;
    int point = 0;
    for (int i = sampleIndex; i < end; ++i) {
      if (samples[i] >= 0) {
        beatWave[point] += samples[i];
      }
      if ((i + 1) % beatAvg == 0) {
        ++point;
      }
    }
    PlotStripChart(panelHandle, PANEL_STRIPCHART, beatWave, newPoints, 0, 0, kDataDouble);
    beatRateFeed(samples + sampleIndex, newPoints * beatAvg);
    sampleIndex += newPoints * beatAvg;
  }

  if (recorded == header.dwBufferLength) {
    retireBeatBuffer(bufferIndex);
    sampleIndex = 0;
    bufferIndex = (bufferIndex + 1) % kBeatBuffers;
  }
  return 0;
}
