// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's measuring area and the views that take its place, for the
// views' own sources (a Qt header, not for the tuner). The area is the
// measuring grid's rows above the status row; the first time a view asks,
// what those rows hold moves onto a page of its own in the same place, so
// a view shown hides one widget, the page, and every measuring control
// keeps its own visibility as the modes set it, under the view as without
// it. Nothing of the measurement can then show through a view, however
// the modes show and hide their controls meanwhile.
#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <string>

#include "platform/ui/panel_registry.h"
#include "platform/userint.h"

namespace ui {

// Adds `view` to the panel's measuring area, hidden; a panel file without
// the measuring grid gives the view the whole panel.
void addToMeasuringArea(Panel* panel, QWidget* view);
// Shows `view` in place of the measurement (and of any other view), or,
// with null, the measurement again. The view gets the keyboard focus.
void showInMeasuringArea(Panel* panel, QWidget* view);
// The measuring area's widgets are hidden by a view (or by nothing else).
bool measurementCovered(Panel* panel);

// The views of one kind, one per panel: made the first time the panel
// shows one (or, with `madeToHide`, hides one: the Tune view is there to
// lie under its strike pass) and shown in the measuring area in place of
// what it held. `call` names the operation in the call log.
template <class View>
class AreaViews {
 public:
  View* of(int panel) const {
    const auto it = views_.find(panel);
    return it == views_.end() ? nullptr : it->second.data();
  }
  bool shown(int panel) const {
    const View* v = of(panel);
    return v && !v->isHidden();
  }
  int show(int panel, bool shown, const char* call, bool madeToHide) {
    logCall(std::string(call) + " " + std::to_string(panel) + " " + std::to_string(shown));
    Panel* p = findPanel(panel);
    if (!p) return kUiErrBadValue;
    QPointer<View>& v = views_[panel];
    if (!v) {
      if (!shown && !madeToHide) return kUiOk;
      v = new View(p->root);
      addToMeasuringArea(p, v);
    }
    if (shown == !v->isHidden()) return kUiOk;
    showInMeasuringArea(p, shown ? v.data() : nullptr);
    return kUiOk;
  }

 private:
  std::map<int, QPointer<View>> views_;
};

}  // namespace ui
