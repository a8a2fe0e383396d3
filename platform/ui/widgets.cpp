// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing and data handling of the tuner's own control classes.
#include "platform/ui/widgets.h"

#include <QBackingStore>
#include <QFontMetricsF>
#include <QTimer>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "platform/userint.h"

namespace ui {

QColor colorFromRgb(int rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
int rgbFromColor(const QColor& c) { return (c.red() << 16) | (c.green() << 8) | c.blue(); }

// ---------------------------------------------------------------- LampToggle

LampToggle::LampToggle(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setChecked(true);
  setFocusPolicy(Qt::StrongFocus);
}

// Beat mode sets the lamp on every pass; repaint only when it changes.
void LampToggle::setOnColor(int rgb) {
  if (on_ == (rgb & 0xFFFFFF)) return;
  on_ = rgb & 0xFFFFFF;
  update();
}

void LampToggle::setOffColor(int rgb) {
  if (off_ == (rgb & 0xFFFFFF)) return;
  off_ = rgb & 0xFFFFFF;
  update();
}

QSize LampToggle::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + fm.height() * 3, fm.height() * 2 + 8};
}

void LampToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(QPen(hasFocus() ? palette().highlight().color() : QColor(0x70, 0x70, 0x70), 1.5));
  p.setBrush(isDown() ? QColor(0xD0, 0xD0, 0xD0) : QColor(0xEC, 0xEC, 0xEC));
  p.drawRoundedRect(r, 6, 6);
  const double d = std::min(r.height() - 10, 26.0);
  const QRectF lamp(r.left() + 8, r.center().y() - d / 2, d, d);
  QRadialGradient glow(lamp.center() - QPointF(d / 6, d / 6), d / 1.2);
  const QColor c = colorFromRgb(currentColor());
  glow.setColorAt(0, c.lighter(isChecked() ? 160 : 115));
  glow.setColorAt(1, isChecked() ? c : c.darker(140));
  p.setBrush(glow);
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
  p.drawEllipse(lamp);
  p.setPen(palette().buttonText().color());
  p.drawText(QRectF(lamp.right() + 8, r.top(), r.right() - lamp.right() - 10, r.height()),
             Qt::AlignVCenter | Qt::AlignLeft, text());
}

// -------------------------------------------------------------- TuningSwitch

TuningSwitch::TuningSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
}

void TuningSwitch::setCaptions(const QString& left, const QString& right) {
  left_ = left;
  right_ = right;
  updateGeometry();
  update();
}

void TuningSwitch::setFrameColor(int rgb) {
  frame_ = rgb & 0xFFFFFF;
  update();
}

QSize TuningSwitch::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(left_) + fm.horizontalAdvance(right_) + 70, fm.height() + 14};
}

void TuningSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFontMetrics fm(font());
  const int lw = fm.horizontalAdvance(left_) + 6;
  const int rw = fm.horizontalAdvance(right_) + 6;
  const QRectF track(lw + 4, 4, std::max(24, width() - lw - rw - 8), height() - 8);
  p.setPen(QPen(colorFromRgb(frame_).darker(hasFocus() ? 160 : 120), 1.5));
  p.setBrush(QColor(0x50, 0x58, 0x60));
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double k = track.height() - 4;
  const double x = isChecked() ? track.right() - k - 2 : track.left() + 2;
  p.setBrush(QColor(0xF4, 0xF4, 0xF4));
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
  p.drawEllipse(QRectF(x, track.top() + 2, k, k));
  QFont bold = font();
  bold.setBold(true);
  QFont plain = font();
  p.setPen(palette().windowText().color());
  p.setFont(isChecked() ? plain : bold);
  p.drawText(QRectF(0, 0, lw, height()), Qt::AlignVCenter | Qt::AlignLeft, left_);
  p.setFont(isChecked() ? bold : plain);
  p.drawText(QRectF(width() - rw, 0, rw, height()), Qt::AlignVCenter | Qt::AlignRight, right_);
}

// --------------------------------------------------------------- TuningMeter

TuningMeter::TuningMeter(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TuningMeter::setValue(double v) {
  value_ = v;
  update();
}

void TuningMeter::setFillColor(int rgb) {
  fill_ = rgb & 0xFFFFFF;
  update();
}

void TuningMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  p.fillRect(r, QColor(0x20, 0x24, 0x28));
  const double frac = std::clamp(value_ / 100.0, 0.0, 1.0);
  p.fillRect(QRectF(r.left() + 1, r.top() + 1, (r.width() - 1) * frac, r.height() - 1),
             colorFromRgb(fill_));
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawRect(r);
  p.setPen(Qt::white);
  p.drawText(r, Qt::AlignCenter, QString::number(value_, 'f', 1) + QStringLiteral(" %"));
}

// --------------------------------------------------------------- TuningGraph

namespace {

void styleAxes(QCustomPlot* plot) {
  QFont tick = plot->font();
  tick.setPointSizeF(std::max(7.0, tick.pointSizeF() - 1.5));
  for (QCPAxis* a : {plot->xAxis, plot->yAxis}) {
    a->setTickLabelFont(tick);
    a->setLabelFont(tick);
    a->setTickLabelPadding(2);
    a->setLabelPadding(2);
  }
  // The legend is never shown, yet each of its items would measure its
  // text at every layout.
  plot->setAutoAddPlottableToLegend(false);
  plot->setBackground(QColor(0xFB, 0xFB, 0xF8));
  plot->axisRect()->setBackground(Qt::white);
}

// Chooses the tick step from the space the labels need: QCustomPlot's own
// choice aims at a tick count whatever the width, so the labels of a narrow
// zoom graph ran together ("17501775"). Starting from that choice, the step
// grows through the readable steps (1, 2, 2.5, 5 times a power of ten)
// until every label has its width, and a gap, between it and the next.
class FittingTicker : public QCPAxisTicker {
 public:
  explicit FittingTicker(QCPAxis* axis) : axis_(axis) {}

  void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override {
    locale_ = locale;
    format_ = formatChar;
    precision_ = precision;
    QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
  }

 protected:
  double getTickStep(const QCPRange& range) override {
    double step = QCPAxisTicker::getTickStep(range);
    const double pixels = axisPixels();
    if (!(step > 0.0) || !(pixels > 0.0) || !(range.size() > 0.0)) return step;
    for (int grown = 0; grown < 64 && !fits(step, range, pixels); ++grown) step = nextReadableStep(step);
    return step;
  }

 private:
  // The axis length as the coming layout gives it: the viewport is already
  // the widget's new size, the margins are those of the last layout.
  double axisPixels() const {
    QCPAxisRect* rect = axis_->axisRect();
    const QRect view = axis_->parentPlot()->viewport();
    const QMargins m = rect->margins();
    return axis_->orientation() == Qt::Horizontal ? view.width() - m.left() - m.right()
                                                  : view.height() - m.top() - m.bottom();
  }

  bool fits(double step, const QCPRange& range, double pixels) {
    constexpr double kGapPixels = 8.0;  // white space that keeps two numbers apart
    const double spacing = step / range.size() * pixels;
    const QFontMetricsF fm(axis_->tickLabelFont());
    if (axis_->orientation() == Qt::Vertical) return spacing >= fm.height() + 2.0;
    if (spacing < 2.0 * fm.horizontalAdvance(QLatin1Char('0'))) return false;  // not even two digits
    double widest = 0.0;
    for (double tick : createTickVector(step, range)) {
      widest = std::max(widest, fm.horizontalAdvance(getTickLabel(tick, locale_, format_, precision_)));
    }
    return spacing >= widest + kGapPixels;
  }

  static double nextReadableStep(double step) {
    const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
    const double mantissa = step / magnitude;
    for (double m : {2.0, 2.5, 5.0, 10.0}) {
      if (m > mantissa * (1.0 + 1e-9)) return m * magnitude;
    }
    return 20.0 * magnitude;
  }

  QCPAxis* axis_;
  QLocale locale_;
  QChar format_ = QLatin1Char('g');
  int precision_ = 6;
};

}  // namespace

TuningGraph::TuningGraph(QWidget* parent) : QCustomPlot(parent) {
  styleAxes(this);
  for (QCPAxis* a : {xAxis, yAxis}) a->setTicker(QSharedPointer<QCPAxisTicker>(new FittingTicker(a)));
  setNotAntialiasedElements(QCP::aeAll);  // thousands of impulses: crisp and fast
  // One paint buffer per graph: nothing is drawn on the overlay layer.
  if (QCPLayer* overlay = layer(QStringLiteral("overlay"))) overlay->setMode(QCPLayer::lmLogical);
  setMinimumSize(60, 60);
  connect(this, &QCustomPlot::beforeReplot, this, [this] { fitAutoAxes(); });
}

void TuningGraph::addPlot(int handle, int style, int color,
                          const QSharedPointer<QCPGraphDataContainer>& data) {
  const QColor c = colorFromRgb(color);
  QCPAbstractPlottable* item = nullptr;
  if (style == kPlotBarsOnZero) {
    auto* bars = new QCPBars(xAxis, yAxis);
    QVector<QCPBarsData> v;
    v.reserve(data->size());
    for (const auto& d : *data) v.append(QCPBarsData(d.key, d.value));
    bars->data()->set(v, true);
    bars->setWidth(0.55);
    bars->setPen(QPen(c.darker(130)));
    bars->setBrush(c);
    bars->setBaseValue(0.0);
    item = bars;
  } else {
    auto* graph = addGraph(xAxis, yAxis);
    graph->setData(data);  // shared, not copied
    graph->setAdaptiveSampling(true);
    graph->setLineStyle(style == kPlotVerticalBars ? QCPGraph::lsImpulse : QCPGraph::lsLine);
    graph->setPen(QPen(c, 1));
    item = graph;
  }
  plots_.push_back({handle, style, color & 0xFFFFFF, item});
}

bool TuningGraph::removePlot(int handle) {
  auto it = std::find_if(plots_.begin(), plots_.end(),
                         [handle](const Plot& p) { return p.handle == handle; });
  if (it == plots_.end()) return false;
  removePlottable(it->item);
  plots_.erase(it);
  return true;
}

void TuningGraph::setScaling(int axis, int scaling, double min, double max) {
  const int i = axis == kAxisX ? 0 : 1;
  scaling_[i] = scaling;
  if (scaling == kScaleManual) {
    (i == 0 ? xAxis : yAxis)->setRange(min, max);
  }
}

QCPRange TuningGraph::range(int axis) {
  fitAutoAxes();
  return (axis == kAxisX ? xAxis : yAxis)->range();
}

// A manual x axis with an auto y axis fits y to what is visible: the zoom
// and spectrum graphs then show their peaks at full height.
void TuningGraph::fitAutoAxes() {
  if (plots_.empty()) return;
  if (scaling_[0] == kScaleAuto) {
    bool found = false;
    QCPRange all;
    for (const Plot& p : plots_) {
      bool ok = false;
      const QCPRange r = p.item->getKeyRange(ok);
      if (!ok) continue;
      all = found ? QCPRange(std::min(all.lower, r.lower), std::max(all.upper, r.upper)) : r;
      found = true;
    }
    if (found) {
      if (useLabels_ || all.size() <= 0) all = QCPRange(all.lower - 0.5, all.upper + 0.5);
      xAxis->setRange(all);
    }
  }
  if (scaling_[1] == kScaleAuto) {
    bool found = false;
    QCPRange all(0, 0);
    const bool inKey = scaling_[0] == kScaleManual;
    for (const Plot& p : plots_) {
      bool ok = false;
      const QCPRange r = p.item->getValueRange(ok, QCP::sdBoth, inKey ? xAxis->range() : QCPRange());
      if (!ok) continue;
      all = found ? QCPRange(std::min(all.lower, r.lower), std::max(all.upper, r.upper)) : r;
      found = true;
    }
    if (found) {
      if (plots_.front().style != kPlotThinLine) {
        all.lower = std::min(all.lower, 0.0);  // bars and impulses stand on zero
        all.upper = std::max(all.upper, 0.0);
      }
      if (all.size() <= 0) all = QCPRange(all.lower - 1, all.upper + 1);
      const double pad = all.size() * 0.05;
      yAxis->setRange(all.lower < 0 ? all.lower - pad : all.lower, all.upper + pad);
    }
  }
}

void TuningGraph::setUseLabels(bool on) {
  useLabels_ = on;
  applyTicker();
}

void TuningGraph::insertAxisItem(int position, const QString& text, double value) {
  if (position < 0 || position > static_cast<int>(items_.size())) position = static_cast<int>(items_.size());
  items_.insert(items_.begin() + position, AxisItem{text, value});
  applyTicker();
}

void TuningGraph::clearAxisItems() {
  items_.clear();
  applyTicker();
}

void TuningGraph::applyTicker() {
  if (!useLabels_) {
    if (qSharedPointerDynamicCast<QCPAxisTickerText>(xAxis->ticker())) {
      xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new FittingTicker(xAxis)));
    }
    return;
  }
  auto ticker = qSharedPointerDynamicCast<QCPAxisTickerText>(xAxis->ticker());
  if (!ticker) {
    ticker = QSharedPointer<QCPAxisTickerText>(new QCPAxisTickerText);
    xAxis->setTicker(ticker);
  }
  ticker->clear();
  for (const AxisItem& item : items_) ticker->addTick(item.value, item.text);
  xAxis->setSubTicks(false);
}

void TuningGraph::setCompact(bool compact) {
  if (!compact) return;
  xAxis->ticker()->setTickCount(2);
  yAxis->ticker()->setTickCount(3);
  yAxis->setTickLabels(false);
  axisRect()->setAutoMargins(QCP::msLeft | QCP::msBottom);
  axisRect()->setMargins(QMargins(0, 4, 6, 0));
}

void TuningGraph::setCaption(const QString& text) {
  if (!title_) {
    plotLayout()->insertRow(0);
    QFont f = font();
    f.setBold(true);
    title_ = new QCPTextElement(this, text, f);
    plotLayout()->addElement(0, 0, title_);
    plotLayout()->setRowSpacing(0);
  }
  title_->setText(text);
}

QString TuningGraph::caption() const { return title_ ? title_->text() : QString(); }

// ---------------------------------------------------------- TuningStripChart

namespace {
// A point sums up to 512 non-negative 16-bit samples, 0 .. 16776704. A
// struck string at a normal playing level gives a few million, so the chart
// starts at 0 .. 4e6 where beats of moderate notes show as clear swings. A
// louder point grows the top to fit (never shrinking until the chart is
// cleared), so the scale does not jump while the technician watches a decay.
constexpr double kStripInitialTop = 4e6;
constexpr double kStripFullScale = 512.0 * 32767.0;
// Points older than this many screens are dropped: memory stays bounded
// however long beat mode runs.
constexpr int kStripScreensKept = 3;

}  // namespace

TuningStripChart::TuningStripChart(QWidget* parent)
    : QCustomPlot(parent), rect_(axisRect()), yMax_(kStripInitialTop) {
  styleAxes(this);
  trace_ = addGraph();
  trace_->setPen(QPen(QColor(0x00, 0x60, 0xC0), 1));
  // The chart redraws 25 times a second in beat mode: no antialiasing, so
  // a laptop's core stays nearly idle.
  setNotAntialiasedElements(QCP::aeAll);
  setPlottingHint(QCP::phFastPolylines, false);
  // One paint buffer instead of two: the overlay layer would get its own
  // full-size transparent buffer, blended over the chart at every redraw.
  if (QCPLayer* overlay = layer(QStringLiteral("overlay"))) overlay->setMode(QCPLayer::lmLogical);
  // Frames are painted straight onto the window's opaque backing store (see
  // paintEvent): the axis rect's white is filled there with the margins in
  // one pass, so neither the axis rect nor Qt paints a background of its own.
  plotBackground_ = mBackgroundBrush.color();
  rectBackground_ = rect_->backgroundBrush().color();
  rect_->setBackground(Qt::NoBrush);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Solid grid lines: the raster engine strokes dotted ones far slower.
  for (QCPAxis* a : {xAxis, yAxis}) {
    a->grid()->setPen(QPen(QColor(0xE4, 0xE4, 0xE4), 0));
    a->grid()->setSubGridVisible(false);
  }
  yAxis->setTickLength(0, 5);
  yAxis->setSubTickLength(0, 2);
  // A plain line: Qt's rasteriser strokes or fills the jagged envelope of a
  // bass note (block sums that swing with the string's period) antialiased
  // or filled a thousand times slower. Every point is drawn (a screen holds
  // a few hundred): thinning them by pixel columns would thin them
  // differently as the screen moves, and a moved frame would no longer match
  // the part drawn new beside it.
  trace_->setBrush(Qt::NoBrush);
  trace_->setAntialiased(false);
  trace_->setAdaptiveSampling(false);
  axisPadding_[0] = xAxis->padding();
  axisPadding_[1] = yAxis->padding();
  setAxisName(0, QStringLiteral("s"));
  yAxis->setNumberFormat(QStringLiteral("gb"));
  setMinimumSize(120, 80);
  // A replot from outside (a snapshot, a resize) draws the newest points
  // whole.
  connect(this, &QCustomPlot::beforeReplot, this, [this] { setFrameRanges(); });
  frameTimer_.setSingleShot(true);
  connect(&frameTimer_, &QTimer::timeout, this, [this] {
    sinceRedraw_.start();
    requestFrame();
  });
  setFrameRanges();
}

void TuningStripChart::append(const double* values, int count) {
  // Nothing new, nothing to draw: the chart looks exactly as it did.
  if (count <= 0) return;
  for (int i = 0; i < count; ++i) {
    const double v = values[i];
    trace_->addData(static_cast<double>(total_) * gain_, v);
    ++total_;
    if (v > yMax_) yMax_ = std::min(kStripFullScale * 1.05, std::max(v * 1.1, yMax_ * 1.25));
  }
  const long long keepFrom = total_ - static_cast<long long>(perScreen_) * kStripScreensKept;
  if (keepFrom > 0) trace_->data()->removeBefore((static_cast<double>(keepFrom) - 0.5) * gain_);
  replotSoon();
}

void TuningStripChart::setAxisName(int axis, const QString& name) {
  const int i = axis == 0 ? 0 : 1;
  QCPAxis* a = i == 0 ? xAxis : yAxis;
  names_[i] = name;
  namePictures_[i] = QPixmap();
  a->setLabel(QString());
  a->setPadding(axisPadding_[i] + (name.isEmpty() ? 0 : a->labelPadding() + captionSize(i).height()));
  requestWholeFrame();
}

// The caption's text laid flat: its advance with a pixel either side, and
// the height the axes give a caption.
QSize TuningStripChart::captionSize(int axis) const {
  const QCPAxis* a = axis == 0 ? xAxis : yAxis;
  const QString& name = names_[axis == 0 ? 0 : 1];
  const QFontMetrics metrics(a->labelFont());
  return {metrics.horizontalAdvance(name) + 2,
          metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter | Qt::AlignVCenter, name).height()};
}

// Each name lies outermost in its axis's margin, inside the axis's own
// padding: the x name centred under the axis rect, the y name turned a
// quarter left and centred beside it.
void TuningStripChart::drawAxisNames(QPainter& painter) {
  const QRect all = viewport();
  const QRect inner = rect_->rect();
  const qreal ratio = devicePixelRatioF();
  for (int i = 0; i < 2; ++i) {
    if (names_[i].isEmpty()) continue;
    QCPAxis* a = i == 0 ? xAxis : yAxis;
    QPixmap& picture = namePictures_[i];
    if (picture.isNull() || picture.devicePixelRatio() != ratio) {
      const QSize text = captionSize(i);
      const QSize size = i == 0 ? text : text.transposed();
      picture = QPixmap((QSizeF(size) * ratio).toSize());
      picture.setDevicePixelRatio(ratio);
      picture.fill(Qt::transparent);
      QPainter p(&picture);
      p.setFont(a->labelFont());
      p.setPen(a->labelColor());
      if (i == 1) {
        p.translate(0, size.height());
        p.rotate(-90);
      }
      p.drawText(QRect(QPoint(0, 0), text), Qt::TextDontClip | Qt::AlignCenter, names_[i]);
    }
    const QSize size = picture.deviceIndependentSize().toSize();
    // Where the axes drew their captions, within a pixel.
    if (i == 0) {
      painter.drawPixmap(inner.left() + (inner.width() - size.width()) / 2,
                         all.bottom() - 1 - axisPadding_[0] - size.height(), picture);
    } else {
      painter.drawPixmap(all.left() + axisPadding_[1], inner.bottom() - 1 - (inner.height() + size.height()) / 2,
                         picture);
    }
  }
}

// Blocks complete every 11.6 ms; drawing each one would cost a laptop's
// core for nothing the eye can follow. Redraw at most every 40 ms, which
// keeps every point on screen within one beat buffer (46.4 ms) of its sound.
void TuningStripChart::replotSoon() {
  constexpr int kMinRedrawMs = 40;
  if (frameTimer_.isActive()) return;
  const qint64 since = sinceRedraw_.isValid() ? sinceRedraw_.elapsed() : kMinRedrawMs;
  if (since >= kMinRedrawMs) {
    sinceRedraw_.start();
    requestFrame();
    return;
  }
  frameTimer_.start(static_cast<int>(kMinRedrawMs - since));
}

double TuningStripChart::pixelsPerPoint(const QRect& inner) const {
  return inner.width() / (perScreen_ - 1.0);
}

// The axes take the newest screen, its left edge snapped up to a whole
// pixel: point n then lies n * pitch - leftPixel from the axis rect's left
// for every frame, so a frame is the one before moved by whole pixels, with
// the newest points drawn in at the right.
void TuningStripChart::setFrameRanges() {
  const QRect inner = rect_->rect();
  const double pitch = pixelsPerPoint(inner);
  const double first = static_cast<double>(std::max<long long>(0, total_ - perScreen_));
  next_.leftPixel = pitch > 0.0 ? static_cast<long long>(std::ceil(first * pitch)) : 0;
  next_.top = yMax_;
  next_.axisRect = inner;
  next_.points = total_;
  const double lower = pitch > 0.0 ? static_cast<double>(next_.leftPixel) / pitch * gain_ : first * gain_;
  xAxis->setRange(lower, lower + (perScreen_ - 1) * gain_);
  yAxis->setRange(0, yMax_);
}

// While the y range and the layout stay as last shown, the curve, the grid
// and the time ticks move left by whole pixels (a copy within the backing
// store, or on the X server) and two bands are drawn anew: the newest points
// at the right, and the time labels with the unit below, whose texts change
// as they move. The y axis line stays put in the column left of what moves;
// its ticks point outwards, so nothing of it lies on the moving curve.
// What moves starts a row above the axis rect: QCustomPlot lets the
// plottables draw there (the beat marks, which reach past the top, do).
// Anything else draws the whole chart.
void TuningStripChart::requestFrame() {
  const Frame before = shown_;
  setFrameRanges();
  const QRect inner = next_.axisRect;
  const long long dx = next_.leftPixel - before.leftPixel;
  const bool whole = wholePending_ || paintPending_ || !isVisible() || inner.width() < 4 || inner.height() < 1 ||
                     inner != before.axisRect || next_.top != before.top || next_.points < before.points || dx < 0 ||
                     dx >= inner.width() - 1;
  paintPending_ = true;
  if (whole) {
    wholePending_ = false;
    update();
    return;
  }
  const int tickBottom =
      inner.bottom() + 1 + xAxis->offset() + std::max({0, xAxis->tickLengthOut(), xAxis->subTickLengthOut()});
  const int top = inner.top() - 1;
  ++movedFrames_;
  if (dx > 0) {
    const QRect moving(inner.left() + 1, top, width() - inner.left() - 1, tickBottom - top);
    QWidget::scroll(-static_cast<int>(dx), 0, moving);
  }
  // From the last point shown, where the line goes on, to the newest; to
  // the right edge once the screen moves.
  const double pitch = pixelsPerPoint(inner);
  const auto column = [&](long long point) {
    const double x = static_cast<double>(point) * pitch - static_cast<double>(next_.leftPixel);
    return inner.left() + static_cast<int>(std::floor(std::clamp(x, -2.0, inner.width() + 2.0)));
  };
  const int from = std::max(inner.left() + 1, column(before.points - 1) - 1);
  const int to = dx > 0 ? width() - 1 : std::min(width() - 1, column(next_.points - 1) + 2);
  update(QRect(QPoint(from, top), QPoint(to, tickBottom - 1)));
  update(QRect(0, tickBottom, width(), height() - tickBottom));
}

void TuningStripChart::requestWholeFrame() {
  wholePending_ = true;
  requestFrame();
}

// A frame is drawn straight onto the painter Qt gives (the window's opaque
// backing store), not into QCustomPlot's transparent buffer that would be
// cleared and copied over at every frame. replot() still works (it fills
// that buffer, unused here, and asks for this paint).
//
// The bands of a moved frame are each drawn into an image of their own, a
// little larger than the band, then the band is copied: the chart draws
// every layer into each, and only an image's edge cuts a line short before
// it is stroked. A clip of several bands would stroke every line of the
// chart and then throw most of it away, as its bounds span the whole chart.
// The margin keeps the image's edge off whatever the band shows: a line or
// a label cut by an image's edge is drawn a pixel off where the whole chart
// has it (the curve's segment that enters the newest points' band, the y
// axis's "0" whose lower rows lie among the time labels).
void TuningStripChart::paintEvent(QPaintEvent* event) {
  QCPPainter painter(this);
  if (!painter.isActive()) return;
  const QRegion region = event->region();
  if (region.rectCount() < 2) {
    framePainter_ = &painter;
    draw(&painter);  // lays out, then calls updateLayout() below, then draws every layer
    drawAxisNames(painter);
  } else {
    // The layout is the one last shown (a moved frame keeps the y range and
    // the size): only the ticks follow the new time range.
    rect_->update(QCPLayoutElement::upPreparation);
    laidOut_ = true;
    const qreal ratio = devicePixelRatioF();
    const QRect inner = rect_->rect();
    // Wider than a segment of the curve, taller than half a tick label.
    const int margin = static_cast<int>(std::ceil(pixelsPerPoint(inner))) + 2 +
                       QFontMetrics(yAxis->tickLabelFont()).height();
    size_t index = 0;
    for (const QRect& band : region) {
      const QRect drawn = band.adjusted(-margin, -margin, margin, margin).intersected(rect());
      const QPoint at = band.topLeft() - drawn.topLeft();
      const QSize size = (QSizeF(drawn.size()) * ratio).toSize();
      // Kept from frame to frame, a little larger than asked: the newest
      // points' band changes its width by a pixel or two.
      const QSize kept((size.width() + 15) / 16 * 16, (size.height() + 15) / 16 * 16);
      if (bands_.size() <= index) bands_.emplace_back();
      QPixmap& image = bands_[index++];
      if (image.size() != kept || image.devicePixelRatio() != ratio) {
        image = QPixmap(kept);
        image.setDevicePixelRatio(ratio);
      }
      showFor(drawn, inner);
      {
        QCPPainter bandPainter(&image);
        bandPainter.translate(-drawn.topLeft());
        framePainter_ = &bandPainter;
        draw(&bandPainter);
        drawAxisNames(bandPainter);
      }
      // In strips of a few dozen lines: Qt hands a taller copy to its
      // thread pool, whose start-up costs more than these few kilobytes.
      constexpr int kStripLines = 48;
      for (int y = 0; y < band.height(); y += kStripLines) {
        const int lines = std::min(kStripLines, band.height() - y);
        painter.drawPixmap(QRect(band.left(), band.top() + y, band.width(), lines), image,
                           QRectF(at.x() * ratio, (at.y() + y) * ratio, band.width() * ratio, lines * ratio));
      }
    }
    showFor(rect(), inner);
    laidOut_ = false;
  }
  framePainter_ = nullptr;
  // A grab or a render drew elsewhere: the screen still shows what it did.
  QBackingStore* store = backingStore();
  if (store == nullptr || redirected(nullptr) != store->paintDevice()) return;
  shown_ = next_;
  paintPending_ = false;
  // Laid out anew (a resize, wider y labels): snap to the new width and
  // draw it whole.
  if (rect_->rect() != next_.axisRect) {
    setFrameRanges();
    wholePending_ = false;
    paintPending_ = true;
    update();
  }
}

// The grid, the marks and the curve lie in the axis rect: a band outside it
// (the time labels) is drawn without them.
void TuningStripChart::showFor(const QRect& band, const QRect& inner) {
  const bool curves = band.intersects(inner);
  if (QCPLayer* grid = layer(QStringLiteral("grid"))) grid->setVisible(curves);
  trace_->setVisible(curves);
  if (beatMarks_) beatMarks_->setVisible(curves);
}

void TuningStripChart::updateLayout() {
  if (!laidOut_) QCustomPlot::updateLayout();
  if (framePainter_ == nullptr) return;
  // The margins in the chart's background, the axis rect in its own: every
  // pixel once.
  const QRect all = viewport();
  const QRect inner = rect_->rect().intersected(all);
  QPainter& p = *framePainter_;
  p.fillRect(QRect(all.left(), all.top(), all.width(), inner.top() - all.top()), plotBackground_);
  p.fillRect(QRect(all.left(), inner.bottom() + 1, all.width(), all.bottom() - inner.bottom()), plotBackground_);
  p.fillRect(QRect(all.left(), inner.top(), inner.left() - all.left(), inner.height()), plotBackground_);
  p.fillRect(QRect(inner.right() + 1, inner.top(), all.right() - inner.right(), inner.height()), plotBackground_);
  p.fillRect(inner, rectBackground_);
}

void TuningStripChart::clear() {
  clearBeatMarks();
  trace_->data()->clear();
  total_ = 0;
  yMax_ = kStripInitialTop;
  requestWholeFrame();
}

void TuningStripChart::setPointsPerScreen(int n) {
  perScreen_ = std::max(2, n);
  requestWholeFrame();
}

void TuningStripChart::setGain(double g) {
  if (!(g > 0.0) || !std::isfinite(g)) return;
  // Stored keys are point numbers times the gain; rescale them so a change
  // keeps the running count consistent.
  QVector<QCPGraphData> v;
  for (const auto& d : *trace_->data()) v.append(QCPGraphData(d.key / gain_ * g, d.value));
  trace_->data()->set(v, true);
  gain_ = g;
  requestWholeFrame();
}

// The marks are impulses from 0 to above any top the chart can take, drawn
// behind the trace on a layer of their own (logical: it shares the paint
// buffer of the layers around it), so the trace's drawing is untouched.
void TuningStripChart::setBeatMarks(double period, double phase, double from, double to) {
  constexpr int kMostMarks = 4096;
  if (!beatMarks_) {
    addLayer(QStringLiteral("beatMarks"), layer(QStringLiteral("main")), QCustomPlot::limBelow);
    beatMarks_ = addGraph();
    beatMarks_->setLayer(QStringLiteral("beatMarks"));
    beatMarks_->setLineStyle(QCPGraph::lsImpulse);
    beatMarks_->setPen(QPen(QColor(0xF0, 0xA0, 0x50), 1));
    beatMarks_->setAntialiased(false);
    beatMarks_->setAdaptiveSampling(false);
    beatMarks_->setSelectable(QCP::stNone);
  }
  QVector<QCPGraphData> marks;
  const double top = kStripFullScale * 1.1;
  for (double k = std::ceil((from - phase) / period); marks.size() < kMostMarks; k += 1.0) {
    const double point = phase + k * period;
    if (point > to) break;
    marks.append(QCPGraphData(point * gain_, top));
  }
  beatMarks_->data()->set(marks, true);
  requestWholeFrame();
}

void TuningStripChart::clearBeatMarks() {
  if (!beatMarks_ || beatMarks_->data()->isEmpty()) return;
  beatMarks_->data()->clear();
  requestWholeFrame();
}

std::vector<double> TuningStripChart::beatMarks() const {
  std::vector<double> out;
  if (!beatMarks_) return out;
  for (const auto& d : *beatMarks_->data()) out.push_back(d.key);
  return out;
}

std::vector<double> TuningStripChart::storedValues() const {
  std::vector<double> out;
  out.reserve(trace_->data()->size());
  for (const auto& d : *trace_->data()) out.push_back(d.value);
  return out;
}

}  // namespace ui
