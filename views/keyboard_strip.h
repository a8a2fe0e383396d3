// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The 88 keys drawn across a strip, for the views' own sources (a Qt
// header, not for the tuner): white keys sharing the width, black keys on
// the boundaries above them, each key filled as asked, the current key
// marked, and the C's labelled by octave (C1 .. C8) so a key is found at a
// glance rather than counted. A click on a key is handed to a callback.
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

namespace ui {

class KeyboardStrip : public QWidget {
 public:
  explicit KeyboardStrip(QWidget* parent = nullptr);

  static bool isBlack(int key);
  // Fills per key (88; missing ones plain ivory or black), keys drawn with
  // a bold outline, and the current key (-1 none), marked above its key.
  void setKeys(const std::vector<QColor>& fills, const std::vector<bool>& outlined, int current);
  void onKeyClicked(std::function<void(int)> clicked) { clicked_ = std::move(clicked); }
  // The key under `at`, or -1.
  int keyAt(const QPointF& at) const;
  // Where `key` is drawn.
  QRectF keyRect(int key) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  QRectF keysArea() const;

  std::vector<QColor> fills_;
  std::vector<bool> outlined_;
  int current_ = -1;
  std::function<void(int)> clicked_;
};

}  // namespace ui
