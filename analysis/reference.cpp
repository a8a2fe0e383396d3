// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The reference snapshot: the reference box is polled, not watched, so a
// change takes effect at the next poll and only the value seen there counts.
#include <cstdio>
#include <cstring>

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/userint.h"

namespace {

int old_ref = 0;  // value of the box handled last; 0 whenever nothing is held
int refFlag = 0;  // 1 while the snapshot holds at least one named partial

}  // namespace

const char* heldReferenceName() {
  if (refFlag == 0) return nullptr;
  return namep_old[0] != nullptr ? namep_old[0] : "";
}

int refCheck() {
  char caption[100] = {};
  GetCtrlVal(panelHandle, PANEL_REF, &ref);

  if (ref != old_ref) {
    if (ref == 1) {
      for (int i = 0; i < hamonics; ++i) {
        namep_old[i] = namep[i];
        cent_old[i] = cent[i];
        std::memcpy(centStr_old[i], centStr[i], kCentTextSize);
        fp_old[i] = fp[i];
        ap_old[i] = ap[i];
        if (namep[i] != nullptr) {
          refFlag = 1;
        }
      }
      if (refFlag == 1) {
        // The fundamental is normally named whenever any partial is; an
        // unmeasurable fundamental leaves the caption without a name.
        std::snprintf(caption, sizeof caption, "Ref: %s", namep[0] != nullptr ? namep[0] : "");
        SetCtrlAttribute(panelHandle, PANEL_BEAT_GRAPH, kAttrXName, caption);
      }
    } else {
      for (int i = 0; i < hamonics; ++i) {
        namep_old[i] = nullptr;
      }
      refFlag = 0;
      SetCtrlAttribute(panelHandle, PANEL_BEAT_GRAPH, kAttrXName, "");
    }
    old_ref = ref;
  }

  if (refFlag == 0) {
    SetCtrlVal(panelHandle, PANEL_REF, 0);
    old_ref = 0;
  }
  return 0;
}
