// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling pass's widget: the origin line, the key to strike in large
// type with how far the pass has come, what the last strike gave, the
// keyboard strip and the Skip / Again / Finish buttons. Light type on the
// Tune view's dark ground, every text at least 4.5:1 against it, so the key
// reads from the piano stool.
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <map>

#include "platform/ui/panel_registry.h"
#include "views/keyboard_strip.h"
#include "views/measuring_area.h"
#include "views/sampling_view.h"

namespace ui {

namespace {

const QColor kGround(0x20, 0x22, 0x26);
const QColor kText(0xf0, 0xf0, 0xf0);      // 15:1 on the ground
const QColor kQuiet(0xb8, 0xbc, 0xc4);     // 8.9:1
const QColor kDone(0x5f, 0xd3, 0x8a);      // 8.6:1
const QColor kRefused(0xff, 0xb4, 0x54);   // 9.4:1

// Sampled and Refused look the same on black and white keys, while Before and Skipped have a
// darker shade for black ones. Planned and None both fall through to the bare key colour, so a
// planned key differs from one outside the pass only by the outline setState gives it.
QColor markFill(SamplingMark mark, bool black) {
  switch (mark) {
    case SamplingMark::Sampled: return QColor(0x30, 0xb0, 0x50);
    case SamplingMark::Before: return black ? QColor(0x2c, 0x5a, 0x3a) : QColor(0xa8, 0xd8, 0xb4);
    case SamplingMark::Skipped: return black ? QColor(0x50, 0x50, 0x50) : QColor(0xa0, 0xa0, 0xa0);
    case SamplingMark::Refused: return QColor(0xe0, 0x80, 0x30);
    case SamplingMark::Planned:
    case SamplingMark::None: break;
  }
  return black ? QColor(0x18, 0x18, 0x18) : QColor(0xf4, 0xf4, 0xf0);
}

// State comes in through setState and the user's actions go out through events_, with no link
// between the two here: a click or key press changes nothing on screen until the owner answers
// with a new state.
class SamplingView : public QWidget {
 public:
  explicit SamplingView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kGround);
    pal.setColor(QPalette::WindowText, kText);
    setPalette(pal);
    setMinimumSize(600, 360);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    origin_ = label(16, false, kQuiet);
    origin_->setWordWrap(true);
    layout->addWidget(origin_);
    // This stretch and the one under heard_ share the spare height equally, which keeps the key
    // name and its lines centred between the origin line and the strip.
    layout->addStretch(1);
    next_ = label(72, true, kText);
    next_->setAlignment(Qt::AlignCenter);
    next_->setObjectName(QStringLiteral("samplingNext"));
    layout->addWidget(next_);
    progress_ = label(20, false, kQuiet);
    progress_->setAlignment(Qt::AlignCenter);
    layout->addWidget(progress_);
    layout->addSpacing(12);
    heard_ = label(24, true, kDone);
    heard_->setAlignment(Qt::AlignCenter);
    heard_->setWordWrap(true);
    heard_->setObjectName(QStringLiteral("samplingHeard"));
    layout->addWidget(heard_);
    layout->addStretch(1);
    strip_ = new KeyboardStrip(this);
    strip_->setMinimumHeight(70);
    // Toggle is the one action that carries a value, the clicked key; the buttons and letter keys
    // queue 0.
    strip_->onKeyClicked([this](int key) { events_.push_back({SamplingViewAction::Toggle, key}); });
    layout->addWidget(strip_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [&](const QString& text, const QString& name, SamplingViewAction action, const QString& tip) {
      auto* b = new QPushButton(text, this);
      b->setObjectName(name);
      b->setToolTip(tip);
      b->setFocusPolicy(Qt::NoFocus);  // the keys stay the view's
      QFont f = b->font();
      f.setPixelSize(18);
      b->setFont(f);
      b->setMinimumHeight(40);
      // `action` is captured by value because the slot runs long after the constructor's locals
      // are gone.
      connect(b, &QPushButton::clicked, this, [this, action] { events_.push_back({action, 0}); });
      buttons->addWidget(b);
    };
    button(QStringLiteral("Skip (S)"), QStringLiteral("samplingSkip"), SamplingViewAction::Skip,
           QStringLiteral("Leave this key and name the next one"));
    button(QStringLiteral("Again (A)"), QStringLiteral("samplingAgain"), SamplingViewAction::Again,
           QStringLiteral("Back to the key sampled last, to strike it again"));
    button(QStringLiteral("Finish (F)"), QStringLiteral("samplingFinish"), SamplingViewAction::Finish,
           QStringLiteral("End the pass and show the new curve in the Piano view"));
    buttons->addStretch(1);
    layout->addLayout(buttons);
  }

  // Takes a whole state, not a change to the last one: every text, colour and key mark is set
  // again, so nothing of the earlier state lingers.
  void setState(const SamplingViewState& s) {
    state_ = s;
    origin_->setText(QString::fromStdString(s.origin));
    next_->setText(QString::fromStdString(s.nextName));
    QString progress;
    // `done` counts the keys behind the next one, hence the + 1: done 4 of count 12 reads "key 5
    // of 12". With nextKey at -1 it reads "12 keys", and with count 0 only the suffix below can
    // appear.
    if (s.count > 0 && s.nextKey >= 0) progress = QStringLiteral("key %1 of %2").arg(s.done + 1).arg(s.count);
    else if (s.count > 0) progress = QStringLiteral("%1 keys").arg(s.count);
    // Being stopped takes precedence: a state with listening false never shows the hearing text,
    // even if hearing is set.
    if (!s.listening) progress += QStringLiteral("   (stopped: press Run to listen)");
    else if (s.hearing) progress += QStringLiteral("   \u2013 hearing the strike\u2026");
    progress_->setText(progress);
    heard_->setText(QString::fromStdString(s.heard));
    // Set on each update, since an accepted strike after a refused one must turn the text green
    // again.
    QPalette pal = heard_->palette();
    pal.setColor(QPalette::WindowText, s.refused ? kRefused : kDone);
    heard_->setPalette(pal);
    std::vector<QColor> fills(88);
    std::vector<bool> outlined(88, false);
    for (int k = 0; k < 88; ++k) {
      // A marks list shorter than 88 is read as None for the keys it lacks, and entries past 88
      // are ignored, so a default state with no marks draws a bare keyboard.
      const SamplingMark m = k < static_cast<int>(s.marks.size()) ? s.marks[static_cast<size_t>(k)] : SamplingMark::None;
      fills[static_cast<size_t>(k)] = markFill(m, KeyboardStrip::isBlack(k));
      // Outlined are the keys that belong to this pass, whatever became of them; a key marked
      // Before keeps its pale green without an outline.
      outlined[static_cast<size_t>(k)] = m != SamplingMark::None && m != SamplingMark::Before;
    }
    strip_->setKeys(fills, outlined, s.nextKey);
  }

  const SamplingViewState& state() const { return state_; }
  // Handed out by reference so that SamplingViewTakeEvents can empty the queue after copying it.
  std::deque<SamplingViewEvent>& events() { return events_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_S: events_.push_back({SamplingViewAction::Skip, 0}); break;
      case Qt::Key_A: events_.push_back({SamplingViewAction::Again, 0}); break;
      case Qt::Key_F: events_.push_back({SamplingViewAction::Finish, 0}); break;
      // The base class ignores the event, so Qt offers other keys to the parent widgets.
      default: QWidget::keyPressEvent(e);
    }
  }
  // Brings the keyboard back to the view after focus went elsewhere, so S, A and F work again.
  void mousePressEvent(QMouseEvent*) override { setFocus(); }

 private:
  // The label belongs to the view as its parent, but the caller still has to place it in the
  // layout.
  QLabel* label(int pixels, bool bold, const QColor& color) {
    auto* l = new QLabel(this);
    QFont f = l->font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
  }

  // A full copy of the state given last, kept for SamplingViewLastState; drawing relies on the
  // child widgets' own contents.
  SamplingViewState state_;
  QLabel* origin_;
  QLabel* next_;
  QLabel* progress_;
  QLabel* heard_;
  KeyboardStrip* strip_;
  // Oldest at the front; it grows until the main loop takes it.
  std::deque<SamplingViewEvent> events_;
};

AreaViews<SamplingView>& views() {
  static AreaViews<SamplingView> v;
  return v;
}

// May be null, which each caller below checks before use.
SamplingView* viewOf(int panel) { return views().of(panel); }

}  // namespace

}  // namespace ui

using namespace ui;

int SamplingViewShow(int panel, bool shown) {
  return views().show(panel, shown, "SamplingViewShow", /*madeToHide=*/false);
}

bool SamplingViewShown(int panel) { return views().shown(panel); }

// Creates no view: without one for the panel the state is dropped and the caller gets
// kUiErrBadValue.
int SamplingViewUpdate(int panel, const SamplingViewState& state) {
  SamplingView* v = viewOf(panel);
  if (!v) return kUiErrBadValue;
  v->setState(state);
  return kUiOk;
}

// Copies, then clears, so each action is delivered once. Pressing S and then clicking key 40 gives
// {Skip, 0}, {Toggle, 40}; a second call right after gives an empty list. No lock is needed as
// Qt's events arrive on the same thread.
std::vector<SamplingViewEvent> SamplingViewTakeEvents(int panel) {
  SamplingView* v = viewOf(panel);
  if (!v) return {};
  std::vector<SamplingViewEvent> out(v->events().begin(), v->events().end());
  v->events().clear();
  return out;
}

SamplingViewState SamplingViewLastState(int panel) {
  SamplingView* v = viewOf(panel);
  return v ? v->state() : SamplingViewState{};
}

// sendEvent delivers before it returns, so the resulting action can be taken straight after this
// call. It goes to the view directly, whether or not the view has the focus.
void SamplingViewPressKey(int panel, int qtKey) {
  SamplingView* v = viewOf(panel);
  if (!v) return;
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
  QCoreApplication::sendEvent(v, &press);
}
