// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/panel_check.h"

#include <cstring>
#include <initializer_list>

#include "core/panel_ids.h"
#include "platform/userint.h"

namespace {

// Compares a loaded panel with a table of control numbers and the kinds each may be, stopping at
// the first row that fails, so the reported problem follows table order. Each row is looked up
// with GetCtrlKindName(), and the message is put together from the row's name and kinds. The
// search for the quit callback comes last and runs only when the whole table fits. A control is
// checked by number only if it has a row here.
struct Need {
  int control;
  // Used only in the messages, so it may be a plain description, as the status line's is.
  const char* name;
  std::initializer_list<const char*> kinds;  // empty: any kind will do
};

// Kinds as the program's use of each control fixes them.
const Need kNeeded[] = {
    {PANEL_PARTIAL_GRAPH_8, "PANEL_PARTIAL_GRAPH_8", {"graph"}},
    {PANEL_PARTIAL_GRAPH_7, "PANEL_PARTIAL_GRAPH_7", {"graph"}},
    {PANEL_PARTIAL_GRAPH_6, "PANEL_PARTIAL_GRAPH_6", {"graph"}},
    {PANEL_PARTIAL_GRAPH_5, "PANEL_PARTIAL_GRAPH_5", {"graph"}},
    {PANEL_PARTIAL_GRAPH_4, "PANEL_PARTIAL_GRAPH_4", {"graph"}},
    {PANEL_PARTIAL_GRAPH_3, "PANEL_PARTIAL_GRAPH_3", {"graph"}},
    {PANEL_PARTIAL_GRAPH_2, "PANEL_PARTIAL_GRAPH_2", {"graph"}},
    {PANEL_PARTIAL_GRAPH_1, "PANEL_PARTIAL_GRAPH_1", {"graph"}},
    {PANEL_SPECTRUM, "PANEL_SPECTRUM", {"graph"}},
    {PANEL_REFRESH, "PANEL_REFRESH", {"command button"}},
    {PANEL_PARTIAL_NAME_8, "PANEL_PARTIAL_NAME_8", {"text display"}},
    {PANEL_PARTIAL_NAME_7, "PANEL_PARTIAL_NAME_7", {"text display"}},
    {PANEL_PARTIAL_NAME_6, "PANEL_PARTIAL_NAME_6", {"text display"}},
    {PANEL_PARTIAL_NAME_5, "PANEL_PARTIAL_NAME_5", {"text display"}},
    {PANEL_PARTIAL_NAME_4, "PANEL_PARTIAL_NAME_4", {"text display"}},
    {PANEL_SHIFT, "PANEL_SHIFT", {"integer input"}},
    {PANEL_PARTIAL_NAME_3, "PANEL_PARTIAL_NAME_3", {"text display"}},
    {PANEL_POINTS, "PANEL_POINTS", {"integer input"}},
    {PANEL_PARTIAL_NAME_2, "PANEL_PARTIAL_NAME_2", {"text display"}},
    {PANEL_BEAT_GRAPH, "PANEL_BEAT_GRAPH", {"graph"}},
    {PANEL_WAVEFORM, "PANEL_WAVEFORM", {"graph"}},
    {PANEL_NOTE, "PANEL_NOTE", {"text display"}},
    {PANEL_PARTIAL_NAME_1, "PANEL_PARTIAL_NAME_1", {"text display"}},
    {PANEL_SENSITIVITY, "PANEL_SENSITIVITY", {"numeric display"}},
    {PANEL_REF, "PANEL_REF", {"check box"}},
    {PANEL_LED, "PANEL_LED", {"lamp toggle"}},
    {PANEL_QUIT, "PANEL_QUIT", {"check box", "lamp toggle"}},
    {PANEL_MODE, "PANEL_MODE", {"switch"}},
    {PANEL_LEVEL, "PANEL_LEVEL", {"meter"}},
    {PANEL_THRESHOLD, "PANEL_THRESHOLD", {"integer input"}},
    {PANEL_STRIPCHART, "PANEL_STRIPCHART", {"strip chart"}},
    {PANEL_FRAME_1, "PANEL_FRAME_1", {}},
    {PANEL_FRAME_2, "PANEL_FRAME_2", {}},
    {PANEL_FIRST_PEAK, "PANEL_FIRST_PEAK", {"check box"}},
    {PANEL_PARTIAL_CENT_2, "PANEL_PARTIAL_CENT_2", {"text display"}},
    {PANEL_PARTIAL_CENT_3, "PANEL_PARTIAL_CENT_3", {"text display"}},
    {PANEL_PARTIAL_CENT_4, "PANEL_PARTIAL_CENT_4", {"text display"}},
    {PANEL_PARTIAL_CENT_5, "PANEL_PARTIAL_CENT_5", {"text display"}},
    {PANEL_PARTIAL_CENT_6, "PANEL_PARTIAL_CENT_6", {"text display"}},
    {PANEL_PARTIAL_CENT_7, "PANEL_PARTIAL_CENT_7", {"text display"}},
    {PANEL_PARTIAL_CENT_8, "PANEL_PARTIAL_CENT_8", {"text display"}},
    {PANEL_PARTIAL_CENT_1, "PANEL_PARTIAL_CENT_1", {"text display"}},
    {PANEL_STATUS, "the status line", {"text display"}},
};

// Joins the kinds for a message: "check box" and "lamp toggle" give "a check box or a lamp
// toggle".
std::string kindsText(std::initializer_list<const char*> kinds) {
  std::string out;
  for (const char* k : kinds) {
    if (!out.empty()) out += " or ";
    out += std::string("a ") + k;
  }
  return out;
}

}  // namespace

// The caller may pass a null `why` to get the answer alone; on success the string is left
// untouched.
bool panelHasNeededControls(int panel, std::string* why) {
  for (const Need& need : kNeeded) {
    const char* kind = GetCtrlKindName(panel, need.control);
    const std::string what = "control " + std::to_string(need.control) + " (" + need.name + ")";
    // A null kind is taken to mean that the panel has no control of this number. This has to come
    // before the comparison, since strcmp needs a real string.
    if (kind == nullptr) {
      if (why) *why = "the panel has no " + what;
      return false;
    }
    // An empty list starts out as fitting, so such a control only has to exist. With kinds listed,
    // one match is enough: PANEL_QUIT passes as a "lamp toggle" although "check box" did not
    // match.
    bool fits = need.kinds.size() == 0;
    for (const char* k : need.kinds) fits = fits || std::strcmp(k, kind) == 0;
    if (!fits) {
      if (why) *why = "the panel's " + what + " is a " + kind + ", not " + kindsText(need.kinds);
      return false;
    }
  }
  // The table checks the number and kind of PANEL_QUIT but not what it calls, so the binding is
  // looked for by callback name, on whichever control holds it.
  if (GetCtrlWithCallback(panel, "quitCallback") == 0) {
    if (why) *why = "the panel has no control bound to quitCallback, so it could never quit";
    return false;
  }
  return true;
}
