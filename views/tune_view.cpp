// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view's widget: strobe bands, the cents in large type, the needle,
// the key with its lock, the origin line and the 88-key strip. It takes the
// place of the panel's measuring graphs while shown (the status row below
// them stays), and gives the area back as it found it.
//
// The strobe moves by its own timer at the screen's pace, each band
// advancing by its beat rate times the time since the last frame, so the
// drift stays smooth between the readings (43 a second) and stops when the
// reading does.
//
// Only what changed is painted: each part (the origin line, the key, the
// cents, the needle, each band and its number, the keyboard strip) is
// painted anew when, and only when, what it shows changes, and the needle
// alone when only it moved. What the screen then shows is exactly what a
// whole repaint shows (a test compares them): every part draws inside a
// cell of its own and is painted whole; where only the needle moved, the
// dial around it is copied from an image of it, as a clip that cuts the
// dial's strokes would blend their edges a shade apart.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <list>
#include <map>

#include "platform/runtime.h"
#include "platform/ui/panel_registry.h"
#include "views/measuring_area.h"
#include "views/tune_view.h"

namespace ui {

namespace {

constexpr int kKeys = 88;

bool isBlack(int key) {
  const int pc = (key + 9) % 12;  // 0 = C; key 0 is A0
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// The strobe's row of the view in a widget of its own, painted by the view:
// a frame of the strobe is then a paint of the bands alone, whatever else
// the view paints in that frame.
class StrobeArea : public QWidget {
 public:
  using Paint = std::function<void(QPainter&, const QRegion&)>;
  StrobeArea(QWidget* parent, Paint paint, std::function<void()> clicked)
      : QWidget(parent), paint_(std::move(paint)), clicked_(std::move(clicked)) {
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  // In the view's coordinates, as the view draws the strobe.
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.translate(-pos());
    paint_(p, e->region().translated(pos()));
  }
  void mousePressEvent(QMouseEvent*) override { clicked_(); }

 private:
  Paint paint_;
  std::function<void()> clicked_;
};

class TuneView : public QWidget {
 public:
  explicit TuneView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Opaque: every paint fills its own region, so Qt clears nothing first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMinimumSize(600, 360);
    state_.tuned.assign(kKeys, false);  // a paint before the first state draws the bare strip
    shown_ = state_;
    strobe_ = new StrobeArea(
        this, [this](QPainter& p, const QRegion& dirty) { paintStrobe(p, dirty); },
        [this] {
          setFocus();
          events_.push_back({TuneViewAction::Bands, 0});
        });
    setObjectName(QStringLiteral("tuneView"));
    makeButtons();
    frame_.start();
    connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
    timer_.setTimerType(Qt::PreciseTimer);
  }

  void setState(const TuneViewState& s) {
    const bool drifting = s.reading && !s.bands.empty();
    const double soundStep = s.time - state_.time;
    state_ = s;
    if (state_.tuned.size() != kKeys) state_.tuned.resize(kKeys, false);
    showTone();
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
    // While the strobe's timer runs, its next frame (within 16 ms) shows
    // the reading too: one paint a frame, not one for each.
    if (!timer_.isActive()) refresh();
  }

  // A whole repaint with the cents' texts drawn anew; the images kept of
  // them stay kept. (A whole repaint draws the dial anew anyway.)
  void repaintAfresh() {
    std::list<CentsImage> kept;
    std::swap(kept, centsImages_);
    repaint();
    centsImages_ = std::move(kept);
  }

  std::deque<TuneViewEvent>& events() { return events_; }
  const TuneViewState& state() const { return state_; }

 protected:
  // Paints the parts the region touches, each as a whole paint would (Qt
  // clips each to the region): every part draws inside its own cell, so one
  // whose cell the region misses has no pixel in it.
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    const Layout& l = layout_;
    const QRegion& dirty = e->region();
    p.fillRect(e->rect(), kBackground);
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto touches = [&dirty](const QRect& cell) { return dirty.intersects(cell); };
    if (touches(l.cells.origin)) {
      p.setPen(QColor(0xc8, 0xc8, 0xc8));
      p.drawText(l.origin, Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(shown_.origin.empty() ? std::string("Tune") : shown_.origin));
    }
    if (touches(l.cells.key)) drawKey(p, l);
    if (touches(l.cells.cents)) drawCents(p, l);
    const QRect needle = dirty.boundingRect().intersected(l.cells.needle);
    if (needle == l.cells.needle) {
      drawNeedle(p, l);
    } else if (!needle.isEmpty()) {
      // Only the needle moved (the region holds both its strokes whole): the
      // dial as a whole paint draws it, and the needle on it.
      p.drawImage(needle.topLeft(), dial(l), QRectF(needle.translated(-l.cells.needle.topLeft())));
      drawNeedleLine(p, l);
    }
    if (touches(l.cells.strip)) drawStrip(p, l.strip);
  }

  // The strobe's row, which the strobe area paints in the view's coordinates.
  void paintStrobe(QPainter& p, const QRegion& dirty) {
    const Layout& l = layout_;
    // The background wherever a part leaves it showing: the bands cover
    // their boxes whole.
    QRegion open = dirty;
    for (const QRect& band : l.bands) open -= band;
    for (const QRect& r : open) p.fillRect(r, kBackground);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (size_t b = 0; b < l.bands.size(); ++b) {
      if (dirty.intersects(l.cells.bands[b])) drawBand(p, l, b);
      if (dirty.intersects(l.cells.labels[b])) drawLabel(p, l, b);
    }
  }

  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    buttons_->move(width() - 8 - buttons_->width(), 4);
    drawn_ = false;  // Qt paints a resized widget whole
    refresh();
  }

  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::FontChange) {
      fitted_.clear();
      dial_ = QImage();
      centsImages_.clear();
      drawn_ = false;
      refresh();
    }
    QWidget::changeEvent(e);
  }

  void mousePressEvent(QMouseEvent* e) override {
    setFocus();
    const QPoint at = e->position().toPoint();
    if (layout_.lock.contains(at)) {
      if (shown_.locked) events_.push_back({TuneViewAction::Unlock, 0});
      else if (shown_.keyNumber >= 0) events_.push_back({TuneViewAction::LockKey, shown_.keyNumber});
      return;
    }
    if (layout_.strip.contains(at)) {
      const int key = keyAt(at);
      if (key >= 0) events_.push_back({TuneViewAction::LockKey, key});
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
    } else if (e->key() == Qt::Key_R) {
      if (state_.toneBlocked.empty()) events_.push_back({TuneViewAction::Tone, e->modifiers() & Qt::ShiftModifier ? 1 : 0});
    } else if (e->key() == Qt::Key_P) {
      events_.push_back({TuneViewAction::PitchRaise, 0});
    } else {
      QWidget::keyPressEvent(e);
    }
  }

 private:
  // The reference tone's and the pitch raise's buttons, at the right end of
  // the top line.
  void makeButtons() {
    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    tone_ = new QToolButton(buttons_);
    tone_->setText(QStringLiteral("Tone (r)"));
    tone_->setCheckable(true);
    tone_->setPopupMode(QToolButton::MenuButtonPopup);
    auto* kinds = new QMenu(tone_);
    kinds->addAction(QStringLiteral("Partial 1 on its target (r)"), this,
                     [this] { events_.push_back({TuneViewAction::Tone, 0}); });
    kinds->addAction(QStringLiteral("The string's tone, the listened partial on its target (Shift+R)"), this,
                     [this] { events_.push_back({TuneViewAction::Tone, 1}); });
    tone_->setMenu(kinds);
    connect(tone_, &QToolButton::clicked, this, [this] {
      tone_->setChecked(state_.tonePlaying);  // the cycle says whether it plays
      events_.push_back({TuneViewAction::Tone, 0});
    });
    auto* raise = new QToolButton(buttons_);
    raise->setText(QStringLiteral("Pitch raise (p)"));
    raise->setToolTip(QStringLiteral("Measure the piano's pitch at C, E and G of every octave, then tune every key "
                                     "above its target by its overpull"));
    connect(raise, &QToolButton::clicked, this, [this] { events_.push_back({TuneViewAction::PitchRaise, 0}); });
    for (QToolButton* b : {tone_, raise}) {
      b->setFocusPolicy(Qt::NoFocus);  // the view keeps the keys
      row->addWidget(b);
    }
    buttons_->adjustSize();
    showTone();
  }

  void showTone() {
    const bool blocked = !state_.toneBlocked.empty();
    tone_->setEnabled(!blocked);
    tone_->setChecked(state_.tonePlaying);
    tone_->setToolTip(blocked ? QString::fromStdString(state_.toneBlocked)
                              : QStringLiteral("Play the key's target (r), or the string's tone (Shift+R); again to "
                                               "stop"));
  }

  // Where each part lies, from the widget's size, the number of bands and
  // the width of the buttons at the origin line's right end; and each part's
  // cell: its box with the margins and half the gaps beside it, where its
  // antialiased edges may reach and no other part draws.
  struct Layout {
    QRect origin, head, key, lock, cents, needle, strobe, strip;
    std::vector<QRect> labels, bands;  // per band shown (at least one)
    struct Cells {
      QRect origin, key, cents, needle, strobe, strip;  // strobe: the bands' and labels' row
      std::vector<QRect> labels, bands;
      bool operator==(const Cells&) const = default;
    } cells;
    bool operator==(const Layout&) const = default;
  };

  static Layout layoutFor(const QRect& widget, int bandsGiven, int buttonsWidth) {
    Layout l;
    const QRect all = widget.adjusted(8, 6, -8, -6);
    const int originH = 22;
    const int stripH = std::max(44, all.height() / 7);
    // The strobe takes at most 90 pixels a band and the head the rest above
    // it: a big strobe costs paint time at every frame and reads no better.
    const int bandCount = std::max(1, bandsGiven);
    const int strobeH = std::min(std::max(40, all.height() / 3), bandCount * 90 + (bandCount - 1) * 4);
    l.origin = QRect(all.left(), all.top(), all.width() - buttonsWidth - 8, originH);
    l.strip = QRect(all.left(), all.bottom() - stripH, all.width(), stripH);
    l.strobe = QRect(all.left(), l.strip.top() - 12 - strobeH, all.width(), strobeH);
    l.head = QRect(all.left(), l.origin.bottom() + 4, all.width(), l.strobe.top() - 12 - l.origin.bottom() - 4);
    const QRect& r = l.head;
    l.key = QRect(r.left(), r.top(), r.width() / 4, r.height());
    l.lock = QRect(l.key.left(), r.bottom() - 20, 120, 20);
    l.cents = QRect(r.left() + r.width() / 4, r.top(), r.width() * 3 / 8, r.height());
    l.needle = QRect(r.left() + r.width() * 5 / 8, r.top(), r.width() * 3 / 8, r.height());
    const int gap = 4;
    const int h = std::max(8, (l.strobe.height() - gap * (bandCount - 1)) / bandCount);
    for (int b = 0; b < bandCount; ++b) {
      const int top = l.strobe.top() + b * (h + gap);
      l.bands.emplace_back(l.strobe.left() + 36, top, l.strobe.width() - 36, h);
      l.labels.emplace_back(l.strobe.left(), top, 32, h);
    }
    // The cells, row by row: the left and right margins go to the row's
    // outer parts, the gaps between rows are split.
    const int width = widget.width();
    const auto cell = [](int left, int top, int right, int bottom) { return QRect(QPoint(left, top), QPoint(right, bottom)); };
    const int originEnd = l.origin.bottom() + (l.head.top() - l.origin.bottom()) / 2;
    const int headEnd = l.head.bottom() + (l.strobe.top() - l.head.bottom()) / 2;
    const int strobeEnd = l.strobe.bottom() + (l.strip.top() - l.strobe.bottom()) / 2;
    l.cells.origin = cell(0, 0, width - 1, originEnd);
    l.cells.key = cell(0, originEnd + 1, l.cents.left() - 1, headEnd);
    l.cells.cents = cell(l.cents.left(), originEnd + 1, l.needle.left() - 1, headEnd);
    l.cells.needle = cell(l.needle.left(), originEnd + 1, width - 1, headEnd);
    l.cells.strobe = cell(0, headEnd + 1, width - 1, strobeEnd);
    const int split = l.labels.front().right() + (l.bands.front().left() - l.labels.front().right()) / 2;
    for (int b = 0; b < bandCount; ++b) {
      const int top = b == 0 ? headEnd + 1 : l.bands[b].top() - gap / 2;
      const int bottom = b + 1 == bandCount ? strobeEnd : l.bands[b].bottom() + gap / 2;
      l.cells.labels.push_back(cell(0, top, split, bottom));
      l.cells.bands.push_back(cell(split + 1, top, width - 1, bottom));
    }
    l.cells.strip = cell(0, strobeEnd + 1, width - 1, widget.height() - 1);
    return l;
  }

  // What each part shows: a part is drawn anew when, and only when, its
  // look changes.
  struct Needle {
    QPointF pivot;
    double radius = 0;
    QPointF tip;  // of the needle, when there is a reading
  };
  struct Band {
    QColor stripe;
    int shift = 0;
    QString label;
  };
  struct Look {
    std::string origin;
    int keyNumber = -1;
    std::string keyName;
    bool locked = false;
    int partial = 0;
    QString cents;
    QColor centsColor;
    QString unison;
    double tolerance = 0;
    bool reading = false;
    QPointF tip;
    QColor needleColor;
    std::vector<Band> bands;
    std::vector<bool> tuned;
  };

  static constexpr QColor kGreen{0x30, 0xd0, 0x60};
  static constexpr QColor kPlain{0xf0, 0xf0, 0xf0};
  static constexpr QColor kDim{0x70, 0x70, 0x70};

  // One decimal, signed; what rounds to zero shows no sign ("-0.0" would
  // send the technician's hand the wrong way).
  static QString centsText(const TuneViewState& s) {
    const double shown = std::round(s.cents * 10.0) / 10.0;
    return !s.reading ? QString() : shown == 0.0 ? QStringLiteral("0.0 c") : QString::asprintf("%+.1f c", shown);
  }
  static QString unisonText(const TuneViewState& s) {
    return s.reading && s.unisonBeat > 0.0 ? QString::asprintf("unison beating %.1f/s", s.unisonBeat) : QString();
  }
  static QColor centsColor(const TuneViewState& s) { return !s.reading ? kDim : s.green ? kGreen : kPlain; }
  static QColor needleColor(const TuneViewState& s) { return s.green ? kGreen : QColor(0xff, 0x60, 0x40); }

  static Needle needleOf(const TuneViewState& s, const QRect& needle) {
    Needle n;
    n.pivot = QPointF(needle.center().x(), needle.bottom() - 4);
    n.radius = std::min(needle.width() / 2.0, static_cast<double>(needle.height())) - 10;
    if (s.reading) {
      const double c = std::clamp(s.cents, -50.0, 50.0);
      const double a = (90.0 - c * 1.2) * M_PI / 180.0;
      n.tip = QPointF(n.pivot.x() + (n.radius - 4) * std::cos(a), n.pivot.y() - (n.radius - 4) * std::sin(a));
    }
    return n;
  }

  // The band's stripe colour and its shift in pixels, as drawBand draws them.
  static Band bandOf(const TuneViewState& s, const std::vector<double>& phases, size_t b) {
    const bool has = b < s.bands.size();
    const bool clear = s.reading && has && s.bands[b].clear;
    Band band;
    band.stripe = clear ? (s.green ? QColor(0x30, 0xd0, 0x60) : QColor(0xe8, 0xa0, 0x30)) : QColor(0x40, 0x40, 0x40);
    const double phase = has && b < phases.size() ? phases[b] : 0.0;
    band.shift = static_cast<int>(std::lround(phase * kStripePeriod)) % kStripePeriod;
    band.label = has ? QString::number(s.bands[b].partial) : QString();
    return band;
  }

  Look lookOf(const Layout& l) const {
    Look k;
    k.origin = state_.origin;
    k.keyNumber = state_.keyNumber;
    k.keyName = state_.keyNumber >= 0 ? state_.keyName : std::string();
    k.locked = state_.locked;
    k.partial = state_.partial;
    k.cents = centsText(state_);
    k.centsColor = centsColor(state_);
    k.unison = unisonText(state_);
    k.tolerance = std::clamp(state_.tolerance, 0.0, 50.0);
    k.reading = state_.reading;
    k.tip = needleOf(state_, l.needle).tip;
    k.needleColor = needleColor(state_);
    for (size_t b = 0; b < l.bands.size(); ++b) k.bands.push_back(bandOf(state_, phases_, b));
    k.tuned = state_.tuned;
    return k;
  }

  // Shows the state given last: asks Qt to paint the parts whose look
  // changed since the last refresh (nothing when none did), and from then on
  // paints that state. The boxes asked for since the last paint are merged
  // into one for the head and one for the strobe, with every part in them
  // whole but the needle's cell, which may hold only the needle's strokes.
  void refresh() {
    const Layout l = layoutFor(rect(), static_cast<int>(state_.bands.size()), buttons_->width());
    Look now = lookOf(l);
    const bool whole = !drawn_ || !(l == layout_) || now.origin != look_.origin || now.tuned != look_.tuned ||
                       now.keyNumber != look_.keyNumber;
    if (whole) {
      strobe_->setGeometry(l.cells.strobe);
      update();
      strobe_->update();
    } else {
      const Layout::Cells& c = l.cells;
      QRect head;
      QRect needle;
      if (now.keyName != look_.keyName || now.locked != look_.locked || now.partial != look_.partial) head |= c.key;
      if (now.cents != look_.cents || now.centsColor != look_.centsColor || now.unison != look_.unison) {
        head |= c.cents;
      }
      if (now.tolerance != look_.tolerance || now.reading != look_.reading || now.needleColor != look_.needleColor) {
        head |= c.needle;
      } else if (now.reading && now.tip != look_.tip) {
        // Only the needle moved: what its old and new strokes cover.
        const QPointF pivot = needleOf(state_, l.needle).pivot;
        needle = strokeBox(pivot, look_.tip).united(strokeBox(pivot, now.tip)).intersected(c.needle);
      }
      if (!head.isEmpty()) update(head);
      if (!needle.isEmpty()) update(needle);
      QRect strobe;
      for (size_t b = 0; b < l.bands.size(); ++b) {
        if (now.bands[b].stripe != look_.bands[b].stripe || now.bands[b].shift != look_.bands[b].shift) {
          strobe |= c.bands[b];
        }
        if (now.bands[b].label != look_.bands[b].label) strobe |= c.labels[b];
      }
      if (!strobe.isEmpty()) strobe_->update(strobe.translated(-strobe_->pos()));
    }
    layout_ = l;
    look_ = std::move(now);
    shown_ = state_;
    shownPhases_ = phases_;
    drawn_ = true;
  }

  // The pixels a needle stroke from `from` to `to` can touch: its width and
  // round caps, and the antialiasing around them.
  static QRect strokeBox(const QPointF& from, const QPointF& to) {
    constexpr double kReach = 3.0;
    return QRectF(QPointF(std::min(from.x(), to.x()) - kReach, std::min(from.y(), to.y()) - kReach),
                  QPointF(std::max(from.x(), to.x()) + kReach, std::max(from.y(), to.y()) + kReach))
        .toAlignedRect();
  }

  // Moves each band by its beat rate times the time since the last frame,
  // and shows the newest state.
  void advance() {
    const double dt = std::min(frame_.restart() / 1000.0, 0.1);
    for (size_t b = 0; b < phases_.size() && b < state_.bands.size(); ++b) {
      if (!state_.bands[b].clear) continue;
      phases_[b] = phases_[b] + state_.bands[b].beatHz * dt;
      phases_[b] -= std::floor(phases_[b]);
    }
    refresh();
  }

  // A bold font as large as lets `widest` fit inside `box`; kept per text
  // and box, as measuring it lays the text out.
  QFont fitted(const QString& widest, const QRect& box) {
    const QString key = widest + QLatin1Char(' ') + QString::number(box.width()) + QLatin1Char('x') +
                        QString::number(box.height());
    if (const auto it = fitted_.find(key); it != fitted_.end()) return it->second;
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(100);
    const QFontMetrics m(f);
    const double scale = std::min(box.width() / std::max(1.0, double(m.horizontalAdvance(widest))),
                                  box.height() / std::max(1.0, double(m.height())));
    f.setPixelSize(std::clamp(static_cast<int>(100 * scale), 14, 160));
    fitted_.emplace(key, f);
    return f;
  }

  // The small type of the lock, the partial and the bands' numbers.
  QFont smallFont() const {
    QFont small = font();
    small.setPixelSize(13);
    return small;
  }

  // Key name and its lock. The large type is sized so the widest text it
  // shows ("C#8", "-50.0 c") fits its box.
  void drawKey(QPainter& p, const Layout& l) {
    const QRect& keyRect = l.key;
    const QRect& r = l.head;
    p.setFont(fitted(QStringLiteral("C#8"), keyRect.adjusted(0, 24, -8, -24)));
    p.setPen(shown_.keyNumber >= 0 ? kPlain : kDim);
    p.drawText(keyRect, Qt::AlignLeft | Qt::AlignVCenter,
               shown_.keyNumber >= 0 ? QString::fromStdString(shown_.keyName) : QStringLiteral("--"));
    p.setFont(smallFont());
    p.setPen(shown_.locked ? QColor(0xff, 0xc0, 0x40) : kDim);
    p.drawRoundedRect(l.lock.adjusted(0, 0, -1, -1), 4, 4);
    p.drawText(l.lock, Qt::AlignCenter, shown_.locked ? QStringLiteral("Locked (click)") : QStringLiteral("Following"));
    p.setPen(kDim);
    p.drawText(QRect(keyRect.left(), r.top(), keyRect.width(), 16), Qt::AlignLeft,
               QStringLiteral("partial %1").arg(shown_.partial));
  }

  // Cents in large type, one decimal, from an image of it: type this large
  // is drawn from its outlines, each glyph hinted, filled and blended anew,
  // which costs more than all the rest of a reading's paint. The key's own
  // strings beating is said under them (the cents are then their mean over
  // whole beat periods), so an unsteady unison is seen for what it is.
  void drawCents(QPainter& p, const Layout& l) {
    const CentsImage& c = centsImage(l, centsText(shown_), centsColor(shown_));
    if (!c.image.isNull()) p.drawImage(c.at, c.image);
    const QString unison = unisonText(shown_);
    if (unison.isEmpty()) return;
    p.setFont(smallFont());
    p.setPen(QColor(0xe8, 0xa0, 0x30));
    p.drawText(QRect(l.cents.left(), l.cents.bottom() - 22, l.cents.width(), 20), Qt::AlignCenter, unison);
  }

  // The cents text as drawn in its cell, cut to the pixels it covers. The
  // last few are kept: a steady note comes back to the same few texts, and
  // a glide shows each for several readings.
  struct CentsImage {
    QString text;
    QColor color;
    QPoint at;     // where the image's top left goes in the view
    QImage image;  // null: nothing drawn (no reading)
  };
  const CentsImage& centsImage(const Layout& l, const QString& text, const QColor& color) {
    const qreal ratio = devicePixelRatioF();
    if (centsCell_ != l.cells.cents || centsRatio_ != ratio) {
      centsImages_.clear();
      centsCell_ = l.cells.cents;
      centsRatio_ = ratio;
    }
    for (auto it = centsImages_.begin(); it != centsImages_.end(); ++it) {
      if (it->text == text && it->color == color) {
        if (it != centsImages_.begin()) centsImages_.splice(centsImages_.begin(), centsImages_, it);
        return centsImages_.front();
      }
    }
    // Drawn over the whole cell, as a whole paint draws it, then cut to the
    // rows and columns that differ from the background.
    QImage cell(l.cells.cents.size() * ratio, QImage::Format_RGB32);
    cell.setDevicePixelRatio(ratio);
    cell.fill(kBackground);
    {
      QPainter q(&cell);
      q.translate(-l.cells.cents.topLeft());
      q.setRenderHint(QPainter::Antialiasing, true);
      q.setFont(fitted(QStringLiteral("-50.0 c"), l.cents.adjusted(8, 24, -8, -24)));
      q.setPen(color);
      q.drawText(l.cents, Qt::AlignCenter, text);
    }
    const QRgb back = kBackground.rgb();
    const int width = cell.width();
    const int height = cell.height();
    int top = height, bottom = -1, left = width, right = -1;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(cell.constScanLine(y));
      const auto* first = std::find_if(row, row + width, [back](QRgb c) { return c != back; });
      if (first == row + width) continue;
      int last = width - 1;
      while (row[last] == back) --last;
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, static_cast<int>(first - row));
      right = std::max(right, last);
    }
    CentsImage made{text, color, l.cells.cents.topLeft(), QImage()};
    if (bottom >= 0 && ratio != std::floor(ratio)) {
      made.image = std::move(cell);  // a cut could not fall on whole pixels of the view
    } else if (bottom >= 0) {
      // On whole pixels of the view, so the cut lands where the cell's own
      // pixels would.
      const int step = static_cast<int>(ratio);
      left -= left % step;
      top -= top % step;
      right += step - 1 - right % step;
      bottom += step - 1 - bottom % step;
      made.image = cell.copy(left, top, right + 1 - left, bottom + 1 - top);
      made.image.setDevicePixelRatio(ratio);
      made.at += QPoint(left / step, top / step);
    }
    centsImages_.push_front(std::move(made));
    if (centsImages_.size() > kCentsImagesKept) centsImages_.pop_back();
    return centsImages_.front();
  }

  // Needle over +/-50 cents.
  void drawNeedle(QPainter& p, const Layout& l) {
    drawDial(p, l);
    drawNeedleLine(p, l);
  }

  void drawDial(QPainter& p, const Layout& l) const {
    const Needle n = needleOf(shown_, l.needle);
    const QPointF& pivot = n.pivot;
    const double radius = n.radius;
    for (int c = -50; c <= 50; c += 10) {
      const double a = (90.0 - c * 1.2) * M_PI / 180.0;
      const QPointF outer(pivot.x() + radius * std::cos(a), pivot.y() - radius * std::sin(a));
      const QPointF inner(pivot.x() + (radius - (c % 50 == 0 ? 12 : 7)) * std::cos(a),
                          pivot.y() - (radius - (c % 50 == 0 ? 12 : 7)) * std::sin(a));
      p.setPen(QPen(c == 0 ? kGreen : kDim, 2));
      p.drawLine(inner, outer);
    }
    const double tol = std::clamp(shown_.tolerance, 0.0, 50.0);
    p.setPen(QPen(kGreen, 6, Qt::SolidLine, Qt::FlatCap));
    const QRectF arc(pivot.x() - radius, pivot.y() - radius, 2 * radius, 2 * radius);
    p.drawArc(arc, static_cast<int>((90.0 - tol * 1.2) * 16), static_cast<int>(tol * 2.4 * 16));
  }

  void drawNeedleLine(QPainter& p, const Layout& l) const {
    if (!shown_.reading) return;
    const Needle n = needleOf(shown_, l.needle);
    p.setPen(QPen(needleColor(shown_), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(n.pivot, n.tip);
  }

  // The needle's cell without the needle, as a whole paint draws it: kept
  // while its size and the tolerance stay.
  const QImage& dial(const Layout& l) {
    const double tolerance = std::clamp(shown_.tolerance, 0.0, 50.0);
    const qreal ratio = devicePixelRatioF();
    if (dial_.isNull() || dialCell_ != l.cells.needle || dialTolerance_ != tolerance ||
        dial_.devicePixelRatio() != ratio) {
      dial_ = QImage(l.cells.needle.size() * ratio, QImage::Format_RGB32);
      dial_.setDevicePixelRatio(ratio);
      dial_.fill(kBackground);
      QPainter q(&dial_);
      q.translate(-l.cells.needle.topLeft());
      q.setRenderHint(QPainter::Antialiasing, true);
      drawDial(q, l);
      dialCell_ = l.cells.needle;
      dialTolerance_ = tolerance;
    }
    return dial_;
  }

  void drawBand(QPainter& p, const Layout& l, size_t b) const {
    p.setRenderHint(QPainter::Antialiasing, false);
    const int period = kStripePeriod;
    const QRect& band = l.bands[b];
    const Band look = bandOf(shown_, shownPhases_, b);
    // Light and dark stripes side by side, each pixel filled once: light
    // from each x left of the band's last column, dark between and after.
    const QColor dark(0x10, 0x10, 0x10);
    int x = band.left() - period + look.shift;
    for (; x < band.right(); x += period) {
      const QRect stripe = QRect(x, band.top(), period / 2, band.height()).intersected(band);
      const QRect gap = QRect(x + period / 2, band.top(), period - period / 2, band.height()).intersected(band);
      if (!stripe.isEmpty()) p.fillRect(stripe, look.stripe);
      if (!gap.isEmpty()) p.fillRect(gap, dark);
    }
    if (x <= band.right()) p.fillRect(QRect(QPoint(x, band.top()), band.bottomRight()), dark);
    p.setRenderHint(QPainter::Antialiasing, true);
  }

  void drawLabel(QPainter& p, const Layout& l, size_t b) const {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(smallFont());
    p.setPen(QColor(0xa0, 0xa0, 0xa0));
    p.drawText(QRect(l.strobe.left(), l.bands[b].top(), 32, l.bands[b].height()), Qt::AlignRight | Qt::AlignVCenter,
               bandOf(shown_, shownPhases_, b).label);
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
      if (isBlack(k) && keyRect(k, layout_.strip).contains(at)) return k;
    }
    for (int k = 0; k < kKeys; ++k) {
      if (!isBlack(k) && keyRect(k, layout_.strip).contains(at)) return k;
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
        if (shown_.tuned[k]) fill = black ? done.darker(150) : done.lighter(130);
        if (k == shown_.keyNumber) fill = current;
        p.fillRect(kr, fill);
        p.setPen(QColor(0x50, 0x50, 0x50));
        p.drawRect(kr);
      }
    }
  }

  TuneViewState state_;         // the state given last
  std::vector<double> phases_;  // band phases, pattern periods (0..1)
  TuneViewState shown_;         // the state painted: as of the last refresh
  std::vector<double> shownPhases_;
  static constexpr int kStripePeriod = 48;  // pixels of one dark-and-light pair
  static inline const QColor kBackground{0x20, 0x22, 0x26};
  Layout layout_;               // of the last refresh
  Look look_;                   // what the last refresh shows
  bool drawn_ = false;          // false: the next refresh paints the whole view
  std::map<QString, QFont> fitted_;
  QImage dial_;                 // the needle's cell without the needle
  static constexpr size_t kCentsImagesKept = 16;
  std::list<CentsImage> centsImages_;  // newest first
  QRect centsCell_;
  qreal centsRatio_ = 0.0;
  QRect dialCell_;
  double dialTolerance_ = -1.0;
  StrobeArea* strobe_ = nullptr;
  QTimer timer_;
  QElapsedTimer frame_;
  QWidget* buttons_ = nullptr;  // the Tone and Pitch raise buttons, right of the origin line
  QToolButton* tone_ = nullptr;
  std::deque<TuneViewEvent> events_;
};

AreaViews<TuneView>& views() {
  static AreaViews<TuneView> v;
  return v;
}

TuneView* viewOf(int panel) { return views().of(panel); }

}  // namespace

}  // namespace ui

using namespace ui;

int TuneViewShow(int panel, bool shown) { return views().show(panel, shown, "TuneViewShow", /*madeToHide=*/true); }

bool TuneViewShown(int panel) { return views().shown(panel); }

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

void TuneViewPressKey(int panel, int qtKey, int qtModifiers) {
  TuneView* v = viewOf(panel);
  if (!v) return;
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(qtModifiers));
  QCoreApplication::sendEvent(v, &press);
}

long long TuneViewScreenDifference(int panel, bool afresh) {
  TuneView* v = viewOf(panel);
  if (!v || !v->isVisible()) return -1;
  // The same place on the screen before and after a whole repaint: text
  // drawn elsewhere (a grab, at another offset) may differ by a shade.
  const QImage shown = onScreen(v);
  if (afresh) {
    v->repaintAfresh();
  } else {
    v->repaint();
  }
  return pixelsDiffering(shown, onScreen(v));
}
