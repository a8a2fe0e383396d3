// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The panel window's size and place on a real screen: it must fit, title
// bar and borders included, in the screen's available area, when first
// shown and whenever it is resized.
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/ui/panel_registry.h"

namespace ui {

QSize expectedFrame(QWidget* root) {
  const QStyle* style = root->style();
  const int border = std::max(2, style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, root));
  const int title = std::max(24, style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, root));
  return {2 * border, title + 2 * border};
}

namespace {
class FitOnResize : public QObject {
 public:
  FitOnResize(QObject* parent, std::function<void()> fit) : QObject(parent), fit_(std::move(fit)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && !pending_) {
      pending_ = true;
      QTimer::singleShot(0, this, [this] {
        pending_ = false;
        fit_();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> fit_;
  bool pending_ = false;
};
}  // namespace

void keepFrameOnScreen(QWidget* root) {
  if (!root || offscreenPlatform()) return;
  const QPointer<QWidget> window(root);
  const auto fit = [window] {
    if (!window || !window->isVisible() || window->isMaximized() || window->isFullScreen()) return;
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QSize decoration = frame.size() - window->size();
    const QSize size = window->size().boundedTo(area.size() - decoration);
    if (size != window->size()) window->resize(size);
    const QSize outer = size + decoration;
    const int x = std::clamp(frame.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y = std::clamp(frame.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != frame.topLeft()) window->move(x, y);  // a top-level's move places its frame
  };
  // The frame is known only after the window manager has put it around the
  // window, which takes a round trip or two; look again a little later.
  for (const int ms : {0, 200, 600}) QTimer::singleShot(ms, root, fit);
  // A window manager may grow the window when its minimum size grows (a
  // change of mode shows the pitch controls again): fit it back each time.
  if (!root->property("fitsOnResize").toBool()) {
    root->setProperty("fitsOnResize", true);
    root->installEventFilter(new FitOnResize(root, fit));
  }
}

}  // namespace ui
