// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/measuring_area.h"

#include <QGridLayout>
#include <QPointer>

#include <algorithm>
#include <map>
#include <vector>

namespace ui {

namespace {

struct Area {
  QPointer<QWidget> page;  // the measurement's widgets, moved off the grid; null until a view comes
  std::vector<QPointer<QWidget>> views;
};

std::map<int, Area>& areas() {
  static std::map<int, Area> a;
  return a;
}

QGridLayout* measureGrid(Panel* panel) {
  return panel->root->findChild<QGridLayout*>(QStringLiteral("measureGrid"));
}

// Rows of the grid the measurement takes: all but the last (the status row).
int measuringRows(const QGridLayout* grid) { return std::max(1, grid->rowCount() - (grid->rowCount() > 1 ? 1 : 0)); }

void collectWidgets(QLayout* layout, std::vector<QWidget*>* out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) out->push_back(w);
    if (QLayout* l = item->layout()) collectWidgets(l, out);
  }
}

// Moves what the grid's measuring rows hold, in place, onto a page that
// then takes those rows. Each widget keeps its own visibility (a reparented
// widget would otherwise come out hidden until Qt shows it later).
QWidget* makePage(Panel* panel, QGridLayout* grid) {
  const int rows = measuringRows(grid);
  auto* page = new QWidget(panel->root);
  page->setObjectName(QStringLiteral("measurePage"));
  auto* inner = new QGridLayout(page);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setHorizontalSpacing(grid->horizontalSpacing());
  inner->setVerticalSpacing(grid->verticalSpacing());
  for (int r = 0; r < rows; ++r) {
    inner->setRowStretch(r, grid->rowStretch(r));
    inner->setRowMinimumHeight(r, grid->rowMinimumHeight(r));
  }
  for (int c = 0; c < grid->columnCount(); ++c) {
    inner->setColumnStretch(c, grid->columnStretch(c));
    inner->setColumnMinimumWidth(c, grid->columnMinimumWidth(c));
  }
  struct Placed {
    QLayoutItem* item;
    int row, column, rowSpan, columnSpan;
  };
  std::vector<Placed> moved;
  for (int i = grid->count() - 1; i >= 0; --i) {
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
    if (row >= rows) continue;
    moved.push_back({grid->takeAt(i), row, column, rowSpan, columnSpan});
  }
  std::reverse(moved.begin(), moved.end());  // the grid's order: the stacking of its widgets
  std::vector<std::pair<QWidget*, bool>> hidden;
  for (const Placed& p : moved) {
    std::vector<QWidget*> ws;
    if (QWidget* w = p.item->widget()) ws.push_back(w);
    if (QLayout* l = p.item->layout()) collectWidgets(l, &ws);
    for (QWidget* w : ws) hidden.emplace_back(w, w->isHidden());
  }
  for (const Placed& p : moved) {
    const Qt::Alignment alignment = p.item->alignment();
    if (QWidget* w = p.item->widget()) {
      delete p.item;
      inner->addWidget(w, p.row, p.column, p.rowSpan, p.columnSpan, alignment);
    } else if (QLayout* l = p.item->layout()) {
      l->setParent(nullptr);
      inner->addLayout(l, p.row, p.column, p.rowSpan, p.columnSpan, alignment);
    } else {
      inner->addItem(p.item, p.row, p.column, p.rowSpan, p.columnSpan, alignment);
    }
  }
  for (const auto& [w, wasHidden] : hidden) {
    if (w->parentWidget() != page) w->setParent(page);
    w->setVisible(!wasHidden);
  }
  grid->addWidget(page, 0, 0, rows, grid->columnCount());
  return page;
}

}  // namespace

void addToMeasuringArea(Panel* panel, QWidget* view) {
  Area& area = areas()[panel->handle];
  view->hide();
  area.views.emplace_back(view);
  QGridLayout* grid = measureGrid(panel);
  if (!grid) {
    view->setGeometry(panel->root->rect());
    return;
  }
  if (!area.page) area.page = makePage(panel, grid);
  grid->addWidget(view, 0, 0, measuringRows(grid), grid->columnCount());
}

void showInMeasuringArea(Panel* panel, QWidget* view) {
  Area& area = areas()[panel->handle];
  for (const QPointer<QWidget>& v : area.views) {
    if (v && v != view) v->hide();
  }
  if (area.page) area.page->setVisible(view == nullptr);
  if (!view) return;
  if (!area.page) {
    // No measuring grid: the view lies over the whole panel.
    view->setGeometry(panel->root->rect());
    view->raise();
  }
  view->show();
  view->setFocus();
}

bool measurementCovered(Panel* panel) {
  const auto it = areas().find(panel->handle);
  if (it == areas().end()) return false;
  for (const QPointer<QWidget>& v : it->second.views) {
    if (v && !v->isHidden()) return true;
  }
  return false;
}

}  // namespace ui
