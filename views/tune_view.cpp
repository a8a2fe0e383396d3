// The Tune view's widget: strobe bands, the cents in large type, the needle,
// the key with its lock, the origin line and the 88-key strip. It takes the
// place of the panel's measuring graphs while shown (the status row below
// them stays), and gives the area back as it found it.
//
// The strobe moves by its own timer at the screen's pace, each band
// advancing by its beat rate times the time since the last frame, so the
// drift stays smooth between the readings (43 a second) and stops when the
// reading does.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "platform/runtime.h"
#include "platform/ui/panel_registry.h"
#include "views/tune_view.h"

namespace ui {

namespace {

constexpr int kKeys = 88;

bool isBlack(int key) {
  const int pc = (key + 9) % 12;  // 0 = C; key 0 is A0
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

class TuneView : public QWidget {
 public:
  explicit TuneView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Opaque: every paint fills its own region, so Qt clears nothing first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(600, 360);
    frame_.start();
    connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
    timer_.setTimerType(Qt::PreciseTimer);
  }

  void setState(const TuneViewState& s) {
    const bool drifting = s.reading && !s.bands.empty();
    // Most readings change only the cents, the needle and the strobe's
    // colours; the key, the origin line and the keyboard strip are redrawn
    // only when they change.
    const bool whole = s.keyNumber != state_.keyNumber || s.locked != state_.locked ||
                       s.origin != state_.origin || s.tuned != state_.tuned || s.partial != state_.partial ||
                       s.bands.size() != state_.bands.size() || s.green != state_.green ||
                       s.reading != state_.reading;
    const double soundStep = s.time - state_.time;
    state_ = s;
    if (state_.tuned.size() != kKeys) state_.tuned.resize(kKeys, false);
    phases_.resize(state_.bands.size(), 0.0);
    if (simulatedClock()) {
      // On the simulated clock the bands move with the sound's own time, so
      // a scripted run draws the same strobe every time.
      for (size_t b = 0; b < phases_.size(); ++b) {
        if (!state_.bands[b].clear || soundStep <= 0.0) continue;
        phases_[b] += state_.bands[b].beatHz * std::min(soundStep, 0.1);
        phases_[b] -= std::floor(phases_[b]);
      }
    } else if (drifting && !timer_.isActive()) {
      frame_.restart();
      timer_.start(16);
    } else if (!drifting) {
      timer_.stop();
    }
    if (whole || headRect_.isEmpty() || simulatedClock()) {
      update();
    } else {
      update(headRect_);
    }
  }

  std::deque<TuneViewEvent>& events() { return events_; }
  const TuneViewState& state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.fillRect(e->rect(), kBackground);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRect all = rect().adjusted(8, 6, -8, -6);
    const int originH = 22;
    const int stripH = std::max(44, all.height() / 7);
    // The strobe takes at most 90 pixels a band and the head the rest above
    // it: a big strobe costs paint time at every frame and reads no better.
    const int bandCount = std::max<int>(1, static_cast<int>(state_.bands.size()));
    const int strobeH = std::min(std::max(40, all.height() / 3), bandCount * 90 + (bandCount - 1) * 4);
    const QRect origin(all.left(), all.top(), all.width(), originH);
    const QRect strip(all.left(), all.bottom() - stripH, all.width(), stripH);
    const QRect strobe(all.left(), strip.top() - 12 - strobeH, all.width(), strobeH);
    const QRect head(all.left(), origin.bottom() + 4, all.width(), strobe.top() - 12 - origin.bottom() - 4);
    strobeRect_ = strobe;
    stripRect_ = strip;
    headRect_ = head;

    p.setPen(QColor(0xc8, 0xc8, 0xc8));
    p.drawText(origin, Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(state_.origin.empty() ? std::string("Tune") : state_.origin));
    drawHead(p, head);
    drawStrobe(p, strobe);
    drawStrip(p, strip);
  }

  void mousePressEvent(QMouseEvent* e) override {
    setFocus();
    const QPoint at = e->position().toPoint();
    if (lockRect_.contains(at)) {
      if (state_.locked) events_.push_back({TuneViewAction::Unlock, 0});
      else if (state_.keyNumber >= 0) events_.push_back({TuneViewAction::LockKey, state_.keyNumber});
      return;
    }
    if (stripRect_.contains(at)) {
      const int key = keyAt(at);
      if (key >= 0) events_.push_back({TuneViewAction::LockKey, key});
    } else if (strobeRect_.contains(at)) {
      events_.push_back({TuneViewAction::Bands, 0});
    }
  }

  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Left || e->key() == Qt::Key_Down) {
      events_.push_back({TuneViewAction::Step, -1});
    } else if (e->key() == Qt::Key_Right || e->key() == Qt::Key_Up) {
      events_.push_back({TuneViewAction::Step, +1});
    } else if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9) {
      events_.push_back({TuneViewAction::Partial, e->key() - Qt::Key_0});
    } else if (e->key() == Qt::Key_B) {
      events_.push_back({TuneViewAction::Bands, 0});
    } else if (e->key() == Qt::Key_O) {
      events_.push_back({TuneViewAction::Order, 0});
    } else {
      QWidget::keyPressEvent(e);
    }
  }

 private:
  // Moves each band by its beat rate times the time since the last frame;
  // repaints only when some band moved by a pixel.
  void advance() {
    const double dt = std::min(frame_.restart() / 1000.0, 0.1);
    bool moved = false;
    shown_.resize(phases_.size(), 0);
    for (size_t b = 0; b < phases_.size() && b < state_.bands.size(); ++b) {
      if (!state_.bands[b].clear) continue;
      phases_[b] = phases_[b] + state_.bands[b].beatHz * dt;
      phases_[b] -= std::floor(phases_[b]);
      const int shift = static_cast<int>(std::lround(phases_[b] * kStripePeriod)) % kStripePeriod;
      moved |= shift != shown_[b];
    }
    if (moved) update(strobeRect_);
  }

  // A bold font as large as lets `widest` fit inside `box`.
  QFont fitted(const QString& widest, const QRect& box) const {
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(100);
    const QFontMetrics m(f);
    const double scale = std::min(box.width() / std::max(1.0, double(m.horizontalAdvance(widest))),
                                  box.height() / std::max(1.0, double(m.height())));
    f.setPixelSize(std::clamp(static_cast<int>(100 * scale), 14, 160));
    return f;
  }

  void drawHead(QPainter& p, const QRect& r) {
    const QColor green(0x30, 0xd0, 0x60);
    const QColor plain(0xf0, 0xf0, 0xf0);
    const QColor dim(0x70, 0x70, 0x70);
    // Key name and its lock. The large type is sized so the widest text it
    // shows ("C#8", "-50.0 c") fits its box.
    const QRect keyRect(r.left(), r.top(), r.width() / 4, r.height());
    const QRect centsRect(r.left() + r.width() / 4, r.top(), r.width() * 3 / 8, r.height());
    const QFont big = fitted(QStringLiteral("-50.0 c"), centsRect.adjusted(8, 24, -8, -24));
    p.setFont(fitted(QStringLiteral("C#8"), keyRect.adjusted(0, 24, -8, -24)));
    p.setPen(state_.keyNumber >= 0 ? plain : dim);
    p.drawText(keyRect, Qt::AlignLeft | Qt::AlignVCenter,
               state_.keyNumber >= 0 ? QString::fromStdString(state_.keyName) : QStringLiteral("--"));
    QFont small = font();
    small.setPixelSize(13);
    p.setFont(small);
    lockRect_ = QRect(keyRect.left(), r.bottom() - 20, 120, 20);
    p.setPen(state_.locked ? QColor(0xff, 0xc0, 0x40) : dim);
    p.drawRoundedRect(lockRect_.adjusted(0, 0, -1, -1), 4, 4);
    p.drawText(lockRect_, Qt::AlignCenter,
               state_.locked ? QStringLiteral("Locked (click)") : QStringLiteral("Following"));
    p.setPen(dim);
    p.drawText(QRect(keyRect.left(), r.top(), keyRect.width(), 16), Qt::AlignLeft,
               QStringLiteral("partial %1").arg(state_.partial));

    // Cents in large type, one decimal.
    p.setFont(big);
    p.setPen(!state_.reading ? dim : state_.green ? green : plain);
    // One decimal, signed; what rounds to zero shows no sign ("-0.0" would
    // send the technician's hand the wrong way).
    const double shown = std::round(state_.cents * 10.0) / 10.0;
    const QString cents = !state_.reading ? QString()
                          : shown == 0.0  ? QStringLiteral("0.0 c")
                                          : QString::asprintf("%+.1f c", shown);
    p.drawText(centsRect, Qt::AlignCenter, cents);
    // The key's own strings beating: said beside the cents (which are then
    // their mean over whole beat periods), so an unsteady unison is seen
    // for what it is.
    if (state_.reading && state_.unisonBeat > 0.0) {
      p.setFont(small);
      p.setPen(QColor(0xe8, 0xa0, 0x30));
      p.drawText(QRect(centsRect.left(), centsRect.bottom() - 22, centsRect.width(), 20), Qt::AlignCenter,
                 QString::asprintf("unison beating %.1f/s", state_.unisonBeat));
    }

    // Needle over +/-50 cents.
    const QRect needle(r.left() + r.width() * 5 / 8, r.top(), r.width() * 3 / 8, r.height());
    const QPointF pivot(needle.center().x(), needle.bottom() - 4);
    const double radius = std::min(needle.width() / 2.0, static_cast<double>(needle.height())) - 10;
    p.setFont(small);
    for (int c = -50; c <= 50; c += 10) {
      const double a = (90.0 - c * 1.2) * M_PI / 180.0;
      const QPointF outer(pivot.x() + radius * std::cos(a), pivot.y() - radius * std::sin(a));
      const QPointF inner(pivot.x() + (radius - (c % 50 == 0 ? 12 : 7)) * std::cos(a),
                          pivot.y() - (radius - (c % 50 == 0 ? 12 : 7)) * std::sin(a));
      p.setPen(QPen(c == 0 ? green : dim, 2));
      p.drawLine(inner, outer);
    }
    const double tol = std::clamp(state_.tolerance, 0.0, 50.0);
    p.setPen(QPen(green, 6, Qt::SolidLine, Qt::FlatCap));
    const QRectF arc(pivot.x() - radius, pivot.y() - radius, 2 * radius, 2 * radius);
    p.drawArc(arc, static_cast<int>((90.0 - tol * 1.2) * 16), static_cast<int>(tol * 2.4 * 16));
    if (state_.reading) {
      const double c = std::clamp(state_.cents, -50.0, 50.0);
      const double a = (90.0 - c * 1.2) * M_PI / 180.0;
      p.setPen(QPen(state_.green ? green : QColor(0xff, 0x60, 0x40), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(pivot, QPointF(pivot.x() + (radius - 4) * std::cos(a), pivot.y() - (radius - 4) * std::sin(a)));
    }
  }

  void drawStrobe(QPainter& p, const QRect& r) {
    p.setRenderHint(QPainter::Antialiasing, false);
    const int bands = std::max<int>(1, static_cast<int>(state_.bands.size()));
    const int gap = 4;
    const int h = std::max(8, (r.height() - gap * (bands - 1)) / bands);
    const int period = kStripePeriod;
    for (int b = 0; b < bands; ++b) {
      const QRect band(r.left() + 36, r.top() + b * (h + gap), r.width() - 36, h);
      const bool has = b < static_cast<int>(state_.bands.size());
      const bool clear = state_.reading && has && state_.bands[b].clear;
      p.fillRect(band, QColor(0x10, 0x10, 0x10));
      const QColor stripe = clear ? (state_.green ? QColor(0x30, 0xd0, 0x60) : QColor(0xe8, 0xa0, 0x30))
                                  : QColor(0x40, 0x40, 0x40);
      const double phase = has && b < static_cast<int>(phases_.size()) ? phases_[b] : 0.0;
      const int shift = static_cast<int>(std::lround(phase * period)) % period;
      if (has && b < static_cast<int>(shown_.size())) shown_[b] = shift;
      p.setClipRect(band);
      for (int x = band.left() - period + shift; x < band.right(); x += period) {
        p.fillRect(QRect(x, band.top(), period / 2, band.height()), stripe);
      }
      p.setClipping(false);
      p.setPen(QColor(0xa0, 0xa0, 0xa0));
      p.drawText(QRect(r.left(), band.top(), 32, band.height()), Qt::AlignRight | Qt::AlignVCenter,
                 has ? QString::number(state_.bands[b].partial) : QString());
    }
    p.setRenderHint(QPainter::Antialiasing, true);
  }

  // White keys share the width; black keys sit on the boundary above.
  QRectF keyRect(int key, const QRect& r) const {
    const double whiteW = r.width() / 52.0;
    int whitesBefore = 0;
    for (int k = 0; k < key; ++k) whitesBefore += !isBlack(k);
    if (!isBlack(key)) return QRectF(r.left() + whitesBefore * whiteW, r.top(), whiteW, r.height());
    const double w = whiteW * 0.6;
    return QRectF(r.left() + whitesBefore * whiteW - w / 2, r.top(), w, r.height() * 0.6);
  }

  int keyAt(const QPoint& at) const {
    for (int k = 0; k < kKeys; ++k) {
      if (isBlack(k) && keyRect(k, stripRect_).contains(at)) return k;
    }
    for (int k = 0; k < kKeys; ++k) {
      if (!isBlack(k) && keyRect(k, stripRect_).contains(at)) return k;
    }
    return -1;
  }

  void drawStrip(QPainter& p, const QRect& r) {
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor done(0x30, 0xb0, 0x50);
    const QColor current(0xe8, 0xa0, 0x30);
    for (const bool black : {false, true}) {
      for (int k = 0; k < kKeys; ++k) {
        if (isBlack(k) != black) continue;
        const QRectF kr = keyRect(k, r);
        QColor fill = black ? QColor(0x18, 0x18, 0x18) : QColor(0xf4, 0xf4, 0xf0);
        if (state_.tuned[k]) fill = black ? done.darker(150) : done.lighter(130);
        if (k == state_.keyNumber) fill = current;
        p.fillRect(kr, fill);
        p.setPen(QColor(0x50, 0x50, 0x50));
        p.drawRect(kr);
      }
    }
  }

  TuneViewState state_;
  static constexpr int kStripePeriod = 48;  // pixels of one dark-and-light pair
  static inline const QColor kBackground{0x20, 0x22, 0x26};
  std::vector<double> phases_;  // band phases, pattern periods (0..1)
  std::vector<int> shown_;      // each band's shift as last painted, pixels
  QTimer timer_;
  QElapsedTimer frame_;
  QRect headRect_;
  QRect strobeRect_;
  QRect stripRect_;
  QRect lockRect_;
  std::deque<TuneViewEvent> events_;
};

// The widgets a layout item holds, through nested layouts.
void collectWidgets(QLayoutItem* item, std::vector<QWidget*>* out) {
  if (QWidget* w = item->widget()) out->push_back(w);
  if (QLayout* l = item->layout()) {
    for (int i = 0; i < l->count(); ++i) collectWidgets(l->itemAt(i), out);
  }
}

struct Shown {
  QPointer<TuneView> view;
  std::vector<QPointer<QWidget>> hidden;  // measuring widgets the view stands in for
};

std::map<int, Shown>& views() {
  static std::map<int, Shown> v;
  return v;
}

TuneView* viewOf(int panel) {
  auto it = views().find(panel);
  return it == views().end() ? nullptr : it->second.view.data();
}

}  // namespace

}  // namespace ui

using namespace ui;

int TuneViewShow(int panel, bool shown) {
  logCall("TuneViewShow " + std::to_string(panel) + " " + std::to_string(shown));
  Panel* p = findPanel(panel);
  if (!p) return kUiErrBadValue;
  Shown& s = views()[panel];
  auto* grid = p->root->findChild<QGridLayout*>(QStringLiteral("measureGrid"));
  // The view takes every row but the last (the status row) of the measuring
  // grid, or the whole panel when the file has no such grid.
  const int rows = grid ? std::max(1, grid->rowCount() - (grid->rowCount() > 1 ? 1 : 0)) : 0;
  if (!s.view) {
    s.view = new TuneView(p->root);
    s.view->hide();
    if (grid) grid->addWidget(s.view, 0, 0, rows, grid->columnCount());
  }
  if (shown == s.view->isVisible()) return kUiOk;
  if (shown) {
    s.hidden.clear();
    if (grid) {
      for (int i = 0; i < grid->count(); ++i) {
        int row = 0, col = 0, rowSpan = 0, colSpan = 0;
        grid->getItemPosition(i, &row, &col, &rowSpan, &colSpan);
        if (row >= rows) continue;
        std::vector<QWidget*> ws;
        collectWidgets(grid->itemAt(i), &ws);
        for (QWidget* w : ws) {
          if (w == s.view || !w->isVisible()) continue;
          s.hidden.emplace_back(w);
          w->hide();
        }
      }
    } else {
      s.view->setGeometry(p->root->rect());
      s.view->raise();
    }
    s.view->show();
    s.view->setFocus();
  } else {
    s.view->hide();
    for (const auto& w : s.hidden) {
      if (w) w->show();
    }
    s.hidden.clear();
  }
  return kUiOk;
}

bool TuneViewShown(int panel) {
  TuneView* v = viewOf(panel);
  return v && v->isVisible();
}

int TuneViewUpdate(int panel, const TuneViewState& state) {
  TuneView* v = viewOf(panel);
  if (!v) return kUiErrBadValue;
  v->setState(state);
  return kUiOk;
}

std::vector<TuneViewEvent> TuneViewTakeEvents(int panel) {
  TuneView* v = viewOf(panel);
  if (!v) return {};
  std::vector<TuneViewEvent> out(v->events().begin(), v->events().end());
  v->events().clear();
  return out;
}

TuneViewState TuneViewLastState(int panel) {
  TuneView* v = viewOf(panel);
  return v ? v->state() : TuneViewState{};
}

void TuneViewPressKey(int panel, int qtKey) {
  TuneView* v = viewOf(panel);
  if (!v) return;
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
  QCoreApplication::sendEvent(v, &press);
}
