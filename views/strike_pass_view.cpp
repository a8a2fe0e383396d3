// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The strike pass's widget: a child of the Tune view covering it whole, so
// it goes wherever the Tune view goes and leaves it untouched underneath.
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

#include "platform/runtime.h"
#include "platform/ui/panel_registry.h"
#include "views/strike_pass_view.h"

namespace ui {

namespace {

constexpr int kKeyboard = 88;
const QColor kGround(0x20, 0x22, 0x26);
const QColor kPlain(0xf0, 0xf0, 0xf0);
const QColor kDim(0x90, 0x90, 0x90);
const QColor kPrompt(0xe8, 0xa0, 0x30);
const QColor kTaken(0x30, 0xd0, 0x60);
const QColor kTrouble(0xff, 0x70, 0x50);

// The pitch class of key 0 is A: black keys are the sharps.
bool sharpKey(int key) {
  static constexpr bool kSharp[12] = {false, true, false, false, true, false, true, false, false, true, false, true};
  // `key` must not be negative, as % would then give a negative index.
  return kSharp[key % 12];  // key 0 = A, 1 = A#, 2 = B, 3 = C, ...
}

// Octave numbers step at C, not at A, so the key is shifted by 9 before dividing: key 2 gives 11 /
// 12 = 0, "B0", key 3 gives 12 / 12 = 1, "C1", and key 87 gives 96 / 12 = 8, "C8".
QString keyText(int key) {
  static const char* kNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  return QString::fromLatin1(kNames[key % 12]) + QString::number((key + 9) / 12);
}

// The Tune view owns this widget as its parent and deletes it along with itself, which is why
// passViews() holds guarded pointers. It draws everything in paintEvent from state_ and queues key
// presses in events_.
class StrikePassView : public QWidget {
 public:
  explicit StrikePassView(QWidget* over) : QWidget(over) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt clears nothing before an opaque widget's paint, so paintEvent must fill the whole
    // rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // No layout manages this child, so it follows the Tune view's size by watching its resize
    // events; the geometry set next covers the size it already has.
    over->installEventFilter(this);
    setGeometry(over->rect());
  }

  void setState(const StrikePassState& s) {
    state_ = s;
    // Only schedules a paint, so several states given before Qt gets to it cost one paint, of the
    // newest.
    update();
  }
  const StrikePassState& state() const { return state_; }
  std::deque<StrikePassAction>& events() { return events_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == parent() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // False lets the Tune view handle its own events as usual, the resize included.
    return false;
  }

  void keyPressEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_P: events_.push_back(StrikePassAction::Finish); break;
      case Qt::Key_Escape: events_.push_back(StrikePassAction::Cancel); break;
      case Qt::Key_Right: events_.push_back(StrikePassAction::Skip); break;
      // Keys not used here are ignored by the base class and so travel on to the Tune view, the
      // parent.
      default: QWidget::keyPressEvent(e);
    }
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kGround);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRect all = rect().adjusted(10, 6, -10, -6);
    QFont small = font();
    small.setPixelSize(14);
    p.setFont(small);
    const int line = QFontMetrics(small).height() + 4;
    p.setPen(kPlain);
    p.drawText(QRect(all.left(), all.top(), all.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(state_.title));
    p.setPen(kDim);
    p.drawText(QRect(all.left(), all.bottom() - line, all.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(state_.keysHelp));

    // The board is placed up from the help line and the prompt takes what remains. In a view 400
    // high with a line of 20, `all` covers rows 6 to 393, the board is 97 high at rows 268 to 364,
    // and the prompt gets rows 30 to 259, with 8 free rows on either side of the board.
    const int boardH = std::max(40, all.height() / 4);
    const QRect board(all.left(), all.bottom() - line - 8 - boardH, all.width(), boardH);
    const QRect middle(all.left(), all.top() + line + 4, all.width(), board.top() - 8 - all.top() - line - 4);
    drawPrompt(p, middle);
    drawBoard(p, board);
  }

 private:
  // The key name gets the upper 5/8 of the box, the prompt and the last result half of the rest
  // each. For a height of 230 that is 143 rows for the name, set in 115 pixel type, and 43 for
  // each line.
  void drawPrompt(QPainter& p, const QRect& r) {
    const int words = std::max(16, r.height() / 9);
    QFont big = font();
    big.setBold(true);
    big.setPixelSize(std::clamp(r.height() / 2, 20, 150));
    QFont plain = font();
    plain.setPixelSize(std::clamp(words, 14, 28));
    const QRect keyBox(r.left(), r.top(), r.width(), r.height() * 5 / 8);
    p.setFont(plain);
    p.setPen(kDim);
    if (state_.nextKey >= 0) {
      // The word ends 20 pixels left of the middle and the key name starts 10 left of it, so both
      // stay put whatever the name's width.
      p.drawText(keyBox.adjusted(0, 0, -keyBox.width() / 2 - 20, 0), Qt::AlignRight | Qt::AlignVCenter,
                 QStringLiteral("Strike"));
    }
    p.setFont(big);
    p.setPen(kPrompt);
    // With no key left the name is empty and "Strike" is left out, but the prompt and the last
    // result still appear.
    p.drawText(keyBox.adjusted(keyBox.width() / 2 - 10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               state_.nextKey >= 0 ? keyText(state_.nextKey) : QString());
    p.setFont(plain);
    p.setPen(kDim);
    const int rest = r.height() - keyBox.height();
    p.drawText(QRect(r.left(), keyBox.bottom(), r.width(), rest / 2), Qt::AlignCenter,
               QString::fromStdString(state_.prompt));
    p.setPen(state_.problem ? kTrouble : kPlain);
    p.drawText(QRect(r.left(), keyBox.bottom() + rest / 2, r.width(), rest / 2), Qt::AlignCenter,
               QString::fromStdString(state_.last));
  }

  // One column per key, as the Piano view's plots have: the pass's keys
  // marked, each taken one with its cents above it.
  void drawBoard(QPainter& p, const QRect& r) {
    // Column edges fall between pixels (1180 / 88 is about 13.4), and antialiasing would blend
    // them into visible seams.
    p.setRenderHint(QPainter::Antialiasing, false);
    const double w = r.width() / static_cast<double>(kKeyboard);
    const int labelH = r.height() / 3;
    const QRect keys(r.left(), r.top() + labelH, r.width(), r.height() - labelH);
    // The pointers lead into state_.keys and serve this one paint. If a key is listed twice the
    // later entry counts, and a key outside 0 to 87 is never looked up.
    std::map<int, const StrikePassKey*> pass;
    for (const StrikePassKey& k : state_.keys) pass[k.key] = &k;
    QFont tiny = font();
    tiny.setPixelSize(std::clamp(labelH / 2, 9, 13));
    p.setFont(tiny);
    for (int key = 0; key < kKeyboard; ++key) {
      const QRectF column(keys.left() + key * w, keys.top(), w, keys.height());
      const bool sharp = sharpKey(key);
      QColor fill = sharp ? QColor(0x30, 0x30, 0x30) : QColor(0xd8, 0xd8, 0xd4);
      const auto it = pass.find(key);
      // The order sets the precedence: a pass key's colour replaces the plain one, and the next
      // key's colour replaces both, even if that key is already taken.
      if (it != pass.end()) fill = it->second->taken ? kTaken : QColor(0x70, 0x78, 0x88);
      if (key == state_.nextKey) fill = kPrompt;
      p.fillRect(sharp ? QRectF(column.left(), column.top(), column.width(), column.height() * 0.65) : column, fill);
      if (it == pass.end() || !it->second->taken) continue;
      p.setPen(kPlain);
      // Six columns wide and centred on the key, because a text such as "-31" does not fit over a
      // single narrow column.
      const QRectF label(column.center().x() - 3 * w, r.top(), 6 * w, labelH);
      // Rounded before formatting so that -0.4, which becomes -0.0 and compares equal to zero,
      // reads "0" and not "-0". -31.4 reads "-31" and 12.6 reads "+13".
      const double shown = std::round(it->second->cents);
      p.drawText(label, Qt::AlignHCenter | Qt::AlignBottom,
                 shown == 0.0 ? QStringLiteral("0") : QString::asprintf("%+.0f", shown));
    }
    p.setPen(kDim);
    // A one pixel outline reaches one pixel past the rectangle's width and height, so it is shrunk
    // by one to stay on the board.
    p.drawRect(keys.adjusted(0, 0, -1, -1));
  }

  StrikePassState state_;
  std::deque<StrikePassAction> events_;
};

// An entry outlives its view: when a Tune view is deleted with its child, the QPointer turns null
// and StrikePassShow later puts a new view in its place.
std::map<int, QPointer<StrikePassView>>& passViews() {
  static std::map<int, QPointer<StrikePassView>> v;
  return v;
}

StrikePassView* passOf(int panel) {
  const auto it = passViews().find(panel);
  return it == passViews().end() ? nullptr : it->second.data();
}

}  // namespace

}  // namespace ui

using namespace ui;

// The view is made on the first call that shows it, and hiding one that was never made succeeds
// without effect. Later calls only show or hide it, so its state and untaken actions survive being
// hidden.
int StrikePassShow(int panel, bool shown) {
  logCall("StrikePassShow " + std::to_string(panel) + " " + std::to_string(shown));
  Panel* p = findPanel(panel);
  if (!p) return kUiErrBadValue;
  StrikePassView* view = passOf(panel);
  if (!view) {
    if (!shown) return kUiOk;
    // Found by the object name TuneView gives itself in its constructor; the two must stay the
    // same.
    auto* tune = p->root->findChild<QWidget*>(QStringLiteral("tuneView"));
    if (!tune) return kUiErrBadValue;
    view = new StrikePassView(tune);
    passViews()[panel] = view;
  }
  view->setVisible(shown);
  if (shown) {
    // Lifts it above the Tune view's other children, the strobe area and the buttons, which would
    // otherwise be able to cover it.
    view->raise();
    view->setFocus();
  } else if (view->parentWidget()) {
    view->parentWidget()->setFocus();  // the Tune view's keys work again at once
  }
  return kUiOk;
}

bool StrikePassShown(int panel) {
  const StrikePassView* v = passOf(panel);
  // isVisible also needs every parent to be visible, so this is false while the Tune view is
  // hidden, even if the pass was never hidden itself.
  return v && v->isVisible();
}

// A hidden view accepts the state too and paints it when next shown; before the first
// StrikePassShow there is no view and the call fails.
int StrikePassUpdate(int panel, const StrikePassState& state) {
  StrikePassView* v = passOf(panel);
  if (!v) return kUiErrBadValue;
  v->setState(state);
  return kUiOk;
}

std::vector<StrikePassAction> StrikePassTakeEvents(int panel) {
  StrikePassView* v = passOf(panel);
  if (!v) return {};
  std::vector<StrikePassAction> out(v->events().begin(), v->events().end());
  v->events().clear();
  return out;
}

StrikePassState StrikePassLastState(int panel) {
  const StrikePassView* v = passOf(panel);
  return v ? v->state() : StrikePassState{};
}

// Delivered before the call returns, so StrikePassTakeEvents can be asked at once for what the key
// did.
void StrikePassPressKey(int panel, int qtKey) {
  StrikePassView* v = passOf(panel);
  if (!v) return;
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
  QCoreApplication::sendEvent(v, &press);
}
