// The panel's measuring area and the views that take its place, for the
// views' own sources (a Qt header, not for the tuner). The area is the
// measuring grid's rows above the status row; the first time a view asks,
// what those rows hold moves onto a page of its own in the same place, so
// a view shown hides one widget, the page, and every measuring control
// keeps its own visibility as the modes set it, under the view as without
// it. Nothing of the measurement can then show through a view, however
// the modes show and hide their controls meanwhile.
#pragma once

#include <QWidget>

#include "platform/ui/panel_registry.h"

namespace ui {

// Adds `view` to the panel's measuring area, hidden; a panel file without
// the measuring grid gives the view the whole panel.
void addToMeasuringArea(Panel* panel, QWidget* view);
// Shows `view` in place of the measurement (and of any other view), or,
// with null, the measurement again. The view gets the keyboard focus.
void showInMeasuringArea(Panel* panel, QWidget* view);
// The measuring area's widgets are hidden by a view (or by nothing else).
bool measurementCovered(Panel* panel);

}  // namespace ui
