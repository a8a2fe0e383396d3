// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tuner's own control classes, created by name when a panel file is
// loaded: the graph and strip chart over QCustomPlot, the run/stop lamp
// toggle, the pitch/beat switch and the level meter. They only draw and hold
// values; they never call a control callback (the panel layer turns their
// user signals into queued commits).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QSharedPointer>
#include <QString>
#include <QWidget>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <qcustomplot.h>

#include <utility>
#include <vector>

namespace ui {

QColor colorFromRgb(int rgb);
int rgbFromColor(const QColor& c);

// A checkable button with a round lamp; the lamp shows the on colour while
// checked and the off colour otherwise.
class LampToggle : public QAbstractButton {
 public:
  explicit LampToggle(QWidget* parent = nullptr);
  void setOnColor(int rgb);
  void setOffColor(int rgb);
  int onColor() const { return on_; }
  int offColor() const { return off_; }
  int currentColor() const { return isChecked() ? on_ : off_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int on_ = 0x00FF00;
  int off_ = 0x404040;
};

// Two-position switch: 0 (left caption) or 1 (right caption). The frame
// colour paints its outline.
class TuningSwitch : public QAbstractButton {
 public:
  explicit TuningSwitch(QWidget* parent = nullptr);
  void setCaptions(const QString& left, const QString& right);
  void setFrameColor(int rgb);
  int frameColor() const { return frame_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString left_ = QStringLiteral("Pitch");
  QString right_ = QStringLiteral("Beat");
  int frame_ = 0x808080;
};

// Horizontal level bar, value 0..100 (percent), drawn in the fill colour.
class TuningMeter : public QWidget {
 public:
  explicit TuningMeter(QWidget* parent = nullptr);
  void setValue(double v);
  double value() const { return value_; }
  void setFillColor(int rgb);
  int fillColor() const { return fill_; }
  QSize sizeHint() const override { return {120, 22}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double value_ = 0.0;
  int fill_ = 0x00C000;
};

// Graph with numbered plots. Handles are given by the caller (globally
// unique); the graph owns the plottables. Auto-scaled axes are fitted just
// before each replot, so several plots of one cycle cost one fit and one draw.
class TuningGraph : public QCustomPlot {
 public:
  struct Plot {
    int handle;
    int style;
    int color;
    QCPAbstractPlottable* item;
  };
  struct AxisItem {
    QString text;
    double value;
  };

  explicit TuningGraph(QWidget* parent = nullptr);
  // Shares `data` (sorted by key) with other graphs; never modifies it.
  void addPlot(int handle, int style, int color, const QSharedPointer<QCPGraphDataContainer>& data);
  bool removePlot(int handle);
  const std::vector<Plot>& plots() const { return plots_; }

  void setScaling(int axis, int scaling, double min, double max);
  int scaling(int axis) const { return scaling_[axis == 0 ? 0 : 1]; }
  QCPRange range(int axis);

  void setUseLabels(bool on);
  bool useLabels() const { return useLabels_; }
  void insertAxisItem(int position, const QString& text, double value);
  void clearAxisItems();
  const std::vector<AxisItem>& axisItems() const { return items_; }

  void setCompact(bool compact);
  void setCaption(const QString& text);
  QString caption() const;
  void requestReplot() { replot(QCustomPlot::rpQueuedReplot); }
  void fitAutoAxes();

 private:
  void applyTicker();

  std::vector<Plot> plots_;
  int scaling_[2] = {1, 1};
  bool useLabels_ = false;
  std::vector<AxisItem> items_;
  QCPTextElement* title_ = nullptr;
};

// Strip chart: one trace, points appended at x = n * gain (n counts every
// point since the last clear), the x axis scrolling so the newest
// points-per-screen points fill the width.
//
// A frame moves what is already on screen left by whole pixels and draws
// anew only the newest points and the row of time labels, a tenth of the
// chart. For that the drawn x range is the newest screen's range snapped to
// a whole pixel: it starts less than one pixel right of the screen's first
// point.
class TuningStripChart : public QCustomPlot {
 public:
  explicit TuningStripChart(QWidget* parent = nullptr);
  void append(const double* values, int count);
  void clear();
  void setPointsPerScreen(int n);
  int pointsPerScreen() const { return perScreen_; }
  void setGain(double g);
  double gain() const { return gain_; }
  int storedPoints() const { return trace_->data()->size(); }
  std::vector<double> storedValues() const;
  // The axis captions (axis 0 is x, 1 is y). They are drawn from pictures
  // made once, in the space the axes keep for them: an axis would lay its
  // caption's text out anew at every frame.
  void setAxisName(int axis, const QString& name);
  QString axisName(int axis) const { return names_[axis == 0 ? 0 : 1]; }
  // Beat marks (platform/userint.h SetStripChartBeatMarks), in points.
  void setBeatMarks(double period, double phase, double from, double to);
  void clearBeatMarks();
  std::vector<double> beatMarks() const;  // x of each mark
  long long movedFrames() const { return movedFrames_; }  // frames drawn by moving the one before

 protected:
  void paintEvent(QPaintEvent* event) override;
  void updateLayout() override;

 private:
  // What a frame shows: the x range's left edge in whole pixels from point
  // 0, the y range's top, the axis rect it was laid out in, and the points
  // it holds.
  struct Frame {
    long long leftPixel = 0;
    double top = -1.0;
    QRect axisRect;
    long long points = 0;
  };

  double pixelsPerPoint(const QRect& axisRect) const;
  QSize captionSize(int axis) const;
  void drawAxisNames(QPainter& painter);
  void showFor(const QRect& band, const QRect& inner);
  void setFrameRanges();
  void replotSoon();
  void requestFrame();
  void requestWholeFrame();

  QCPPainter* framePainter_ = nullptr;  // during paintEvent only
  QColor plotBackground_;
  QColor rectBackground_;

  QCPAxisRect* rect_;  // looked up once: axisRect() walks the layout at every call
  QCPGraph* trace_;
  QCPGraph* beatMarks_ = nullptr;  // impulses on a layer of their own, made on first use
  QElapsedTimer sinceRedraw_;
  QTimer frameTimer_;  // a frame held back until 40 ms after the last
  int perScreen_ = 430;
  double gain_ = 1.0;
  long long total_ = 0;  // points appended since the last clear
  double yMax_;
  Frame next_;                // set on the axes, to be painted
  Frame shown_;               // on screen once the pending paint is done
  bool paintPending_ = false;
  bool wholePending_ = true;  // the next frame repaints everything
  long long movedFrames_ = 0;
  bool laidOut_ = false;      // while the bands of one frame are drawn
  QString names_[2];
  QPixmap namePictures_[2];  // made when first drawn
  int axisPadding_[2];       // the axes' own padding, without the names' space
  std::vector<QPixmap> bands_;  // one image per band of a moved frame, kept for the next
};

}  // namespace ui
