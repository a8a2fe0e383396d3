// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Builds the note table and the per-partial control tables. The key names
// live in one static block so each pointer in `scale` stays valid and
// unique for the whole run: partials are paired by comparing these pointers.
#include "analysis/note_table.h"

#include <cmath>
#include <cstring>

#include "core/panel_ids.h"
#include "core/state.h"

namespace {

constexpr int kNameSize = 5;  // longest name "A#7" plus terminator, with a spare byte
char keyNames[kKeys][kNameSize];

constexpr const char* kFirstOctave[12] = {"A0",  "A#0", "B0", "C1", "C#1", "D1",
                                          "D#1", "E1",  "F1", "F#1", "G1", "G#1"};

}  // namespace

void scaleArray() {
  for (int n = 0; n < kKeys; n++) {
    scale[n] = keyNames[n];
    // One power per key, not a running product, so rounding does not pile up.
    scalef[n] = 27.5 * std::pow(SEMITONE_RATIO, static_cast<double>(n));
  }
  for (int n = 0; n < 12; n++) {
    std::strcpy(scale[n], kFirstOctave[n]);
  }
  // Each key is the key an octave below with its octave digit raised; the
  // octave below is already final when it is copied.
  for (int n = 12; n < kKeys; n++) {
    std::strcpy(scale[n], scale[n - 12]);
    scale[n][std::strlen(scale[n]) - 1]++;
  }

  constexpr int names[8] = {PANEL_PARTIAL_NAME_1, PANEL_PARTIAL_NAME_2, PANEL_PARTIAL_NAME_3,
                            PANEL_PARTIAL_NAME_4, PANEL_PARTIAL_NAME_5, PANEL_PARTIAL_NAME_6,
                            PANEL_PARTIAL_NAME_7, PANEL_PARTIAL_NAME_8};
  constexpr int cents[8] = {PANEL_PARTIAL_CENT_1, PANEL_PARTIAL_CENT_2, PANEL_PARTIAL_CENT_3,
                            PANEL_PARTIAL_CENT_4, PANEL_PARTIAL_CENT_5, PANEL_PARTIAL_CENT_6,
                            PANEL_PARTIAL_CENT_7, PANEL_PARTIAL_CENT_8};
  constexpr int graphs[8] = {PANEL_PARTIAL_GRAPH_1, PANEL_PARTIAL_GRAPH_2, PANEL_PARTIAL_GRAPH_3,
                             PANEL_PARTIAL_GRAPH_4, PANEL_PARTIAL_GRAPH_5, PANEL_PARTIAL_GRAPH_6,
                             PANEL_PARTIAL_GRAPH_7, PANEL_PARTIAL_GRAPH_8};
  for (int j = 0; j < 8; j++) {
    panelPartialName[j] = names[j];
    panelPartialCent[j] = cents[j];
    panelPartialGraph[j] = graphs[j];
  }
}
