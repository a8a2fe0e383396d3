// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/keyboard_strip.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ui {

namespace {
// Draws the strip and finds the key under a click from one shared geometry: keyRect places a key
// inside keysArea by counting the white keys before it. setKeys stores what to show and requests a
// repaint, and paintEvent draws from that stored state. mousePressEvent asks keyAt for the key and
// passes it to the callback. No positions are cached, so a resize needs no extra step.
constexpr int kKeys = 88;
constexpr int kWhiteKeys = 52;
constexpr int kLabelHeight = 18;  // the octave labels under the keys
constexpr int kMarkHeight = 8;    // the current key's mark above them
const QColor kLabel(0xd8, 0xdc, 0xe2);    // 12:1 on the views' dark ground
const QColor kCurrent(0xff, 0xc0, 0x40);  // 10:1
}  // namespace

KeyboardStrip::KeyboardStrip(QWidget* parent) : QWidget(parent) { setMinimumHeight(40 + kLabelHeight + kMarkHeight); }

bool KeyboardStrip::isBlack(int key) {
  // Key 1 gives 10, a black key; key 3 gives 0, the lowest C.
  const int pc = (key + 9) % 12;  // 0 = C; key 0 is A0
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

void KeyboardStrip::setKeys(const std::vector<QColor>& fills, const std::vector<bool>& outlined, int current) {
  fills_ = fills;
  outlined_ = outlined;
  current_ = current;
  update();
}

QRectF KeyboardStrip::keysArea() const {
  // The half pixel at each side keeps the one-pixel outline inside the widget, and the floor of 8
  // keeps the keys' height positive in a very low strip.
  return QRectF(0.5, kMarkHeight, width() - 1.0, std::max(8, height() - kMarkHeight - kLabelHeight));
}

QRectF KeyboardStrip::keyRect(int key) const {
  const QRectF r = keysArea();
  const double whiteW = r.width() / kWhiteKeys;
  int whitesBefore = 0;
  for (int k = 0; k < key; ++k) whitesBefore += !isBlack(k);
  if (!isBlack(key)) return QRectF(r.left() + whitesBefore * whiteW, r.top(), whiteW, r.height());
  const double w = whiteW * 0.6;
  // A black key is centred on the boundary after the whites before it. At width 521 a white key is
  // 10 wide, so key 1 has its centre at 10.5 and spans 7.5 to 13.5.
  return QRectF(r.left() + whitesBefore * whiteW - w / 2, r.top(), w, r.height() * 0.6);
}

int KeyboardStrip::keyAt(const QPointF& at) const {
  // Black keys are tried first because they overlap the whites; otherwise a click on one would
  // return the white key beneath.
  for (const bool black : {true, false}) {
    for (int k = 0; k < kKeys; ++k) {
      if (isBlack(k) == black && keyRect(k).contains(at)) return k;
    }
  }
  return -1;
}

void KeyboardStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Whites go down first so that the black keys cover them, the reverse of the order in keyAt.
  for (const bool black : {false, true}) {
    for (int k = 0; k < kKeys; ++k) {
      if (isBlack(k) != black) continue;
      const QRectF kr = keyRect(k);
      const QColor fill = k < static_cast<int>(fills_.size()) && fills_[static_cast<size_t>(k)].isValid()
                              ? fills_[static_cast<size_t>(k)]
                              : (black ? QColor(0x18, 0x18, 0x18) : QColor(0xf4, 0xf4, 0xf0));
      p.fillRect(kr, fill);
      p.setPen(QColor(0x50, 0x50, 0x50));
      p.drawRect(kr);
      if (k < static_cast<int>(outlined_.size()) && outlined_[static_cast<size_t>(k)]) {
        p.setPen(QPen(QColor(0x20, 0x60, 0xd0), 2));
        p.drawRect(kr.adjusted(1, 1, -1, -1));
      }
    }
  }
  // Drawn after all the keys, so no neighbour paints over the frame; -1 or an index out of range
  // marks nothing.
  if (current_ >= 0 && current_ < kKeys) {
    const QRectF kr = keyRect(current_);
    p.fillRect(QRectF(kr.left(), 0, kr.width(), kMarkHeight - 2), kCurrent);
    p.setPen(QPen(kCurrent, 3));
    p.drawRect(kr.adjusted(1.5, 1.5, -1.5, -1.5));
  }
  // C1 (key 3) .. C8 (key 87) under their keys, with A0 at the left end.
  QFont f = font();
  f.setPixelSize(kLabelHeight - 4);
  f.setBold(true);
  p.setFont(f);
  p.setPen(kLabel);
  const double labelTop = keysArea().bottom() + 1;
  const auto label = [&](int key, const QString& text) {
    const QRectF kr = keyRect(key);
    p.drawText(QRectF(kr.left() - 20, labelTop, kr.width() + 40, kLabelHeight), Qt::AlignHCenter | Qt::AlignTop,
               text);
  };
  label(0, QStringLiteral("A0"));
  for (int octave = 1; octave <= 8; ++octave) label(3 + 12 * (octave - 1), QStringLiteral("C%1").arg(octave));
}

void KeyboardStrip::mousePressEvent(QMouseEvent* e) {
  const int key = keyAt(e->position());
  if (key >= 0 && clicked_) clicked_(key);
  QWidget::mousePressEvent(e);
}

}  // namespace ui
