// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Piano view's widget: the origin line, then the B plot, the target
// plot and the ladders, one above the other so the keyboard runs the full width of the
// measuring area, each with a thin keyboard strip under its axis and a
// button saving it as PNG. Like the Tune view it takes the place of the
// measuring grid's rows but the status row (views/measuring_area.h).
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "platform/ui/panel_registry.h"
#include "views/measuring_area.h"
#include "views/piano_settings_form.h"
#include "views/piano_view.h"

namespace ui {

namespace {

// Turns a PianoViewState into three plots for one panel, and turns button presses back into work
// for the program. The functions at the end find a panel's widget through views(), so
// PianoViewShow has to come before an update, a save or a record request can take effect. An
// update refills the graphs, fits the value axes to the data and repaints the KeyStrips, which
// read their key positions from the plots. Saved pictures are reported through savedHandler(),
// which the panels share, while files chosen for a tuning record wait in the widget until
// PianoViewTakeRecordRequests collects them.
constexpr int kKeys = 88;
const QColor kCurve(0x1f, 0x5f, 0xb4);
const QColor kBand(0x1f, 0x5f, 0xb4, 0x38);
const QColor kString(0xc0, 0x30, 0x20);
const QColor kLeftOut(0x90, 0x90, 0x90);
const QColor kTuned(0x20, 0x90, 0x40);
const QColor kOctave(0xe8, 0xc0, 0x40, 0x50);
// The ladders, in the order given: thirds, tenths, seventeenths.
const QColor kLadders[] = {QColor(0x1f, 0x5f, 0xb4), QColor(0xc0, 0x30, 0x20), QColor(0x2a, 0x8a, 0x3a)};

// Declared ahead because the save dialog's callback inside PianoView calls it; the definition
// follows the class.
std::function<void(const std::string&, bool)>& savedHandler();

bool isBlack(int key) {
  // Adding 9 makes every C come out as 0: key 3 (C1) gives 12 % 12 = 0, key 1 gives 10 and is
  // black, key 32 gives 41 % 12 = 5, a white F.
  const int pc = (key + 9) % 12;  // 0 = C; key 0 is A0
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

// "A0", then every C: C1 (key 3) .. C8 (key 87).
QSharedPointer<QCPAxisTickerText> keyboardTicker() {
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  ticker->addTick(0, QStringLiteral("A0"));
  for (int octave = 1; octave <= 8; ++octave) ticker->addTick(3 + 12 * (octave - 1), QStringLiteral("C%1").arg(octave));
  ticker->setSubTickCount(0);
  return ticker;
}

// A thin keyboard under a plot, its keys lined up with the plot's x axis.
class KeyStrip : public QWidget {
 public:
  // The plot is borrowed, not owned. It has to lie inside the strip's parent, since paintEvent
  // maps its position into that widget; addPlot gives both the view as their parent.
  KeyStrip(QCustomPlot* plot, QWidget* parent) : QWidget(parent), plot_(plot) { setFixedHeight(14); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QCPAxis* x = plot_->xAxis;
    // coordToPixel answers in the plot's own pixels. Both positions here are in the parent's
    // coordinates, so their difference carries a plot pixel over to the strip: a plot at 10 above
    // a strip at 6 gives an offset of 4.
    const int offset = plot_->mapTo(this->parentWidget(), QPoint(0, 0)).x() - this->x();
    const auto px = [&](double key) { return x->coordToPixel(key) + offset; };
    for (const bool black : {false, true}) {
      for (int k = 0; k < kKeys; ++k) {
        if (isBlack(k) != black) continue;
        // A key fills the column centred on its tick, so key 3 runs from 2.5 to 3.5 on the axis.
        const double left = px(k - 0.5);
        const double right = px(k + 0.5);
        const QRectF r(left, 0, right - left, black ? height() * 0.65 : height() - 1);
        p.fillRect(r, black ? QColor(0x20, 0x20, 0x20) : QColor(0xfa, 0xfa, 0xf6));
        if (!black) {
          // White keys of a real keyboard are wider; here each key has its
          // plot column, so only the C's and F's get a dividing line.
          const int pc = (k + 9) % 12;
          // C and F are the white keys with another white key directly to their left, where no
          // black column marks the edge.
          if (pc == 0 || pc == 5) {
            p.setPen(QColor(0x90, 0x90, 0x90));
            p.drawLine(QPointF(left, 0), QPointF(left, height()));
          }
        }
      }
    }
    p.setPen(QColor(0x90, 0x90, 0x90));
    p.drawRect(QRectF(px(-0.5), 0, px(kKeys - 0.5) - px(-0.5), height() - 1));
  }

 private:
  QCustomPlot* plot_;
};

QCustomPlot* makePlot(QWidget* parent, const QString& yLabel) {
  auto* plot = new QCustomPlot(parent);
  plot->setMinimumHeight(120);
  plot->xAxis->setTicker(keyboardTicker());
  // The key columns span -0.5 to 87.5, so this leaves half a column free at either end.
  plot->xAxis->setRange(-1.0, kKeys);
  plot->xAxis->grid()->setVisible(true);
  plot->yAxis->setLabel(yLabel);
  // The left side is kept out of the automatic margins. Otherwise the layout would replace the
  // fixed 70 pixels by a width that depends on each plot's tick labels, and one key would sit at a
  // different x in each plot.
  plot->axisRect()->setAutoMargins(QCP::msTop | QCP::msBottom | QCP::msRight);
  plot->axisRect()->setMargins(QMargins(70, 0, 0, 0));  // both plots' axes line up
  return plot;
}

class PianoView : public QWidget {
 public:
  // Builds the widgets and the lasting graphs once; setState later only refills them, except for
  // the ladder graphs, which are made anew at each update.
  explicit PianoView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setMinimumSize(600, 360);
    // The plots, and the piano's settings beside them.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(6, 4, 6, 4);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(layout, 1);
    outer->addWidget(makePianoSettingsForm(this));
    layout->setSpacing(2);
    origin_ = new QLabel(this);
    origin_->setWordWrap(true);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    QFont small = note_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    note_->setFont(small);
    auto* top = new QHBoxLayout;
    top->addWidget(origin_, 1);
    auto* record = new QPushButton(QStringLiteral("Tuning record..."), this);
    record->setToolTip(QStringLiteral("Write the piano's tuning record: one printable A4 page in PDF, every key "
                                      "before and after, the curve"));
    connect(record, &QPushButton::clicked, this, [this] {
      const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Write the tuning record"), QString(),
                                                        QStringLiteral("PDF files (*.pdf)"));
      // An empty name means the dialog was cancelled. Otherwise the name is only queued, with the
      // ending added where it lacks one in either case: "grand.PDF" stays as it is, "grand"
      // becomes "grand.pdf".
      if (file.isEmpty()) return;
      records_.push_back(file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) ? file.toStdString()
                                                                                    : file.toStdString() + ".pdf");
    });
    top->addWidget(record);
    layout->addLayout(top);
    layout->addWidget(note_);

    bPlot_ = makePlot(this, QStringLiteral("inharmonicity B"));
    bPlot_->yAxis->setScaleType(QCPAxis::stLogarithmic);
    auto log = QSharedPointer<QCPAxisTickerLog>::create();
    // Eight subticks mark 2 to 9 times each power of ten.
    log->setSubTickCount(8);
    bPlot_->yAxis->setTicker(log);
    bPlot_->yAxis->setNumberFormat(QStringLiteral("eb"));
    bPlot_->yAxis->setNumberPrecision(0);
    // Stands until setState finds a usable spread of values. Both limits have to be above zero on
    // a log axis.
    bPlot_->yAxis->setRange(1e-5, 1e-1);
    // Graphs are drawn in the order they are added, so the order of these calls decides what
    // covers what: the band lies lowest, then the curve, the tuned keys, the sampled strings and,
    // on top, those left out of the fit.
    bandLow_ = bPlot_->addGraph();
    bandHigh_ = bPlot_->addGraph();
    bandHigh_->setPen(Qt::NoPen);
    bandLow_->setPen(Qt::NoPen);
    bandHigh_->setBrush(kBand);
    // The brush of the upper edge fills only down to the lower edge instead of to the axis, which
    // makes the two penless graphs one band.
    bandHigh_->setChannelFillGraph(bandLow_);
    curve_ = bPlot_->addGraph();
    curve_->setPen(QPen(kCurve, 2));
    // Under the sampled strings, which the tuned keys often are too.
    tuned_ = bPlot_->addGraph();
    tuned_->setLineStyle(QCPGraph::lsNone);
    tuned_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDiamond, kTuned, kTuned, 8));
    tuned_->setName(QStringLiteral("tuned this visit"));
    strings_ = bPlot_->addGraph();
    strings_->setLineStyle(QCPGraph::lsNone);
    strings_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, kString, kString, 6));
    errors_ = new QCPErrorBars(bPlot_->xAxis, bPlot_->yAxis);
    // Error bars carry no positions of their own. They are matched to the points of strings_ by
    // index, so setState has to give exactly one uncertainty for each point.
    errors_->setDataPlottable(strings_);
    errors_->setPen(QPen(kString, 1.5));
    leftOut_ = bPlot_->addGraph();
    leftOut_->setLineStyle(QCPGraph::lsNone);
    leftOut_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, kLeftOut, 7));
    curve_->setName(QStringLiteral("fitted curve"));
    strings_->setName(QStringLiteral("sampled strings"));
    leftOut_->setName(QStringLiteral("left out of the fit"));
    // Plottables enter the legend by themselves when they are made, so those that need no entry
    // are taken out again.
    bandLow_->removeFromLegend();
    bandHigh_->removeFromLegend();
    errors_->removeFromLegend();
    leftOut_->removeFromLegend();
    bPlot_->legend->setVisible(true);
    bPlot_->legend->setFont(note_->font());
    bPlot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);

    tPlot_ = makePlot(this, QStringLiteral("target, cents from ET"));
    octave_ = new QCPItemRect(tPlot_);
    octave_->setPen(Qt::NoPen);
    octave_->setBrush(kOctave);
    // The lowest layer, so that the grid and the target curve are drawn over the shading.
    octave_->setLayer(QStringLiteral("background"));
    octaveLabel_ = new QCPItemText(tPlot_);
    octaveLabel_->setText(QStringLiteral("temperament\noctave"));
    octaveLabel_->setFont(note_->font());
    octaveLabel_->setColor(QColor(0x80, 0x68, 0x10));
    octaveLabel_->setPositionAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // This item runs on without end through its two points, so it crosses the plot at 0 cents
    // whatever the ranges are.
    zero_ = new QCPItemStraightLine(tPlot_);
    zero_->point1->setCoords(0, 0);
    zero_->point2->setCoords(1, 0);
    zero_->setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DashLine));
    targets_ = tPlot_->addGraph();
    targets_->setPen(QPen(kCurve, 2));
    targets_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 3));

    lPlot_ = makePlot(this, QStringLiteral("beats per second"));
    lPlot_->yAxis->setScaleType(QCPAxis::stLogarithmic);
    auto beats = QSharedPointer<QCPAxisTickerLog>::create();
    beats->setSubTickCount(8);
    lPlot_->yAxis->setTicker(beats);
    lPlot_->yAxis->setRange(0.5, 200.0);
    lPlot_->legend->setVisible(true);
    lPlot_->legend->setFont(note_->font());
    lPlot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);

    addPlot(layout, bPlot_, QStringLiteral("Inharmonicity B per key: sampled strings, the fitted curve, tuned keys"),
            PianoViewPlot::Inharmonicity);
    addPlot(layout, tPlot_, QStringLiteral("Target per key: cents of partial 1 from equal temperament"),
            PianoViewPlot::Targets);
    addPlot(layout, lPlot_,
            QStringLiteral("Interval beats on the targets, by the lower key: each ladder should rise smoothly"),
            PianoViewPlot::Ladders);
  }

  // Replaces everything the plots show. Strings and tuned keys must come in ascending key order,
  // because setData is told that its keys are sorted and does not sort them. Vectors shorter than
  // 88 entries are filled up with NaN by at(), which leaves gaps in the lines.
  void setState(const PianoViewState& s) {
    piano_ = QString::fromStdString(s.piano);
    origin_->setText(QString::fromStdString(s.origin));
    note_->setText(QString::fromStdString(s.note));
    QVector<double> keys, b, lo, hi, cents;
    for (int k = 0; k < kKeys; ++k) {
      keys.push_back(k);
      b.push_back(at(s.B, k));
      lo.push_back(at(s.BLow, k));
      hi.push_back(at(s.BHigh, k));
      cents.push_back(at(s.cents, k));
    }
    curve_->setData(keys, b, true);
    bandLow_->setData(keys, lo, true);
    bandHigh_->setData(keys, hi, true);
    QVector<double> sk, sb, se, ok, ob;
    for (const PianoViewString& string : s.strings) {
      // Written as a negation so that NaN is dropped too; a test for B <= 0 would let it through.
      if (!(string.B > 0.0)) continue;  // no place on a log scale
      if (string.used) {
        sk.push_back(string.key);
        sb.push_back(string.B);
        // The lower bar stops short of zero, which a log axis cannot show.
        se.push_back(std::min(string.BUncertainty, string.B * 0.999));
      } else {
        ok.push_back(string.key);
        ob.push_back(string.B);
      }
    }
    strings_->setData(sk, sb, true);
    errors_->setData(se);
    leftOut_->setData(ok, ob, true);
    QVector<double> tk, tb;
    for (const PianoViewString& string : s.tuned) {
      if (!(string.B > 0.0)) continue;
      tk.push_back(string.key);
      tb.push_back(string.B);
    }
    tuned_->setData(tk, tb, true);
    // Either call can be repeated at each update: an entry is not added twice, and removing an
    // absent one does nothing.
    if (tk.isEmpty()) tuned_->removeFromLegend();
    else tuned_->addToLegend();
    // Named in the legend only when a string was left out.
    if (ok.isEmpty()) leftOut_->removeFromLegend();
    else leftOut_->addToLegend();
    double bMin = 1e9, bMax = 0.0;
    for (int k = 0; k < kKeys; ++k) {
      // Only positive values may lower bMin, because its logarithm is taken below.
      if (lo[k] > 0.0) bMin = std::min(bMin, lo[k]);
      if (b[k] > 0.0) bMin = std::min(bMin, b[k]);
      // bMax has to stand first: comparisons with NaN are false, so a NaN from at() cannot replace
      // the maximum found so far.
      bMax = std::max({bMax, hi[k], b[k]});
    }
    for (int i = 0; i < sb.size(); ++i) {
      bMin = std::min(bMin, sb[i] - se[i]);
      bMax = std::max(bMax, sb[i] + se[i]);
    }
    for (const double v : ob) bMin = std::min(bMin, v), bMax = std::max(bMax, v);
    for (const double v : tb) bMin = std::min(bMin, v), bMax = std::max(bMax, v);
    // Widens the axis to whole decades: values from 3e-5 to 0.02 give 1e-5 to 0.1. With nothing to
    // plot, or a single value without spread, the former range stays, since a lone value of
    // exactly 1e-4 would give two equal limits.
    if (bMax > 0.0 && bMin < bMax) {
      bPlot_->yAxis->setRange(std::pow(10.0, std::floor(std::log10(bMin))), std::pow(10.0, std::ceil(std::log10(bMax))));
    }
    targets_->setData(keys, cents, true);
    double cMin = 0.0, cMax = 0.0;
    for (const double c : cents) cMin = std::min(cMin, c), cMax = std::max(cMax, c);
    // At least 2 cents of air, so that an all-zero target still gets an axis with some height.
    // Targets from -10 to 30 give a pad of 3.2 and a range of -13.2 to 33.2.
    const double pad = std::max(2.0, 0.08 * (cMax - cMin));
    tPlot_->yAxis->setRange(cMin - pad, cMax + pad);
    // Covers 13 whole key columns: a first key of 32 shades 31.5 to 44.5, with the label centred
    // on 38. The corners repeat the axis limits, so the shading fills the full height.
    octave_->topLeft->setCoords(s.temperamentFirstKey - 0.5, cMax + pad);
    octave_->bottomRight->setCoords(s.temperamentFirstKey + 12.5, cMin - pad);
    octaveLabel_->position->setCoords(s.temperamentFirstKey + 6.0, cMax + pad);
    setLadders(s.ladders);
    // setData only stores points; replot draws them and settles the axis geometry. The strips are
    // repainted afterwards because they take their key positions from it.
    bPlot_->replot();
    tPlot_->replot();
    lPlot_->replot();
    for (QWidget* strip : strips_) strip->update();
  }

  QCustomPlot* plot(PianoViewPlot which) const {
    switch (which) {
      case PianoViewPlot::Inharmonicity: return bPlot_;
      case PianoViewPlot::Targets: return tPlot_;
      case PianoViewPlot::Ladders: return lPlot_;
    }
    // Reached only by a value outside the enumeration.
    return bPlot_;
  }
  std::vector<std::string>& records() { return records_; }

  // The plot as a picture, a title row above it: the piano, what is
  // plotted and the date, so a saved picture says what it is.
  bool save(PianoViewPlot which, const QString& file, int width, int height) {
    // The title lives in the on-screen plot itself for the length of the export: a new row 0
    // pushes the axes down, the PNG is rendered at the requested size, and the row goes away again
    // whether or not the file was written.
    QCustomPlot* p = plot(which);
    QFont bold = font();
    bold.setBold(true);
    const QString piano = piano_.isEmpty() ? QStringLiteral("No piano open") : piano_;
    auto* title = new QCPTextElement(
        p, QStringLiteral("%1 \u2013 %2 \u2013 %3").arg(piano, titles_[which], QDate::currentDate().toString(Qt::ISODate)),
        bold);
    p->plotLayout()->insertRow(0);
    p->plotLayout()->addElement(0, 0, title);
    const bool saved = p->savePng(file, width, height);
    // Removing the element also deletes it but leaves its row empty. simplify() drops that row;
    // without it, empty rows would pile up with each save.
    p->plotLayout()->remove(title);
    p->plotLayout()->simplify();
    p->replot();
    return saved;
  }

  QString suggestedFile(PianoViewPlot which) const {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString piano = piano_.isEmpty() ? QStringLiteral("piano") : piano_;
    const QString what = which == PianoViewPlot::Inharmonicity ? QStringLiteral("inharmonicity")
                                                               : QStringLiteral("targets");
    QString name = QStringLiteral("%1 %2 %3.png").arg(piano, what, QDate::currentDate().toString(Qt::ISODate));
    // A slash in the piano's name would be read as a folder: "Hall A/B" becomes "Hall A-B".
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return QDir(folder).filePath(name);
  }

 private:
  // One graph per ladder, its points joined key by key (none where the
  // stage gave none); the axis spans every rate in whole decades.
  void setLadders(const std::vector<PianoViewLadder>& ladders) {
    // The number of ladders may differ between updates, so the graphs are rebuilt, and their
    // legend entries go with them. No other graphs live in this plot.
    lPlot_->clearGraphs();
    double lo = 1e9, hi = 0.0;
    for (size_t i = 0; i < ladders.size(); ++i) {
      QCPGraph* g = lPlot_->addGraph();
      // Colours repeat after the third ladder, so a fourth would be drawn like the first.
      const QColor colour = kLadders[i % std::size(kLadders)];
      g->setPen(QPen(colour, 2));
      g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 3));
      g->setName(QString::fromStdString(ladders[i].name));
      QVector<double> keys, rates;
      for (int k = 0; k < kKeys; ++k) {
        const double r = at(ladders[i].rates, k);
        // Skips NaN as well as zero. The point is left out rather than stored as NaN, so the line
        // runs straight on between its neighbours instead of breaking.
        if (!(r > 0.0)) continue;
        keys.push_back(k);
        rates.push_back(r);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
      }
      g->setData(keys, rates, true);
    }
    // Rates from 0.7 to 90 give an axis from 0.1 to 100. Without two different rates the former
    // range stays.
    if (hi > 0.0 && lo < hi) {
      lPlot_->yAxis->setRange(std::pow(10.0, std::floor(std::log10(lo))), std::pow(10.0, std::ceil(std::log10(hi))));
    }
  }

  // Reads past the end as NaN, so a default state with empty vectors draws nothing; k must not be
  // negative.
  static double at(const std::vector<double>& v, int k) {
    return k < static_cast<int>(v.size()) ? v[static_cast<size_t>(k)] : std::nan("");
  }

  // A title row with the plot's Save button, the plot, and the keyboard
  // strip under it: the plots and strips keep the full width, so both
  // keyboards line up.
  void addPlot(QVBoxLayout* layout, QCustomPlot* plot, const QString& title, PianoViewPlot which) {
    auto* head = new QHBoxLayout;
    auto* label = new QLabel(title, this);
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    head->addWidget(label);
    head->addStretch(1);
    auto* button = new QPushButton(QStringLiteral("Save PNG..."), this);
    button->setToolTip(QStringLiteral("Save this plot as a PNG picture, titled with the piano, the plot and the date"));
    // save() takes the picture's title from here, so a plot has to be added before it can be
    // saved.
    titles_[which] = title;
    // The dialog is opened, not executed: the tuner runs on meanwhile.
    connect(button, &QPushButton::clicked, this, [this, which] {
      // open() returns at once, so the dialog must outlive this callback: it lives on the heap and
      // deletes itself when closed.
      auto* dialog = new QFileDialog(this, QStringLiteral("Save the plot"), suggestedFile(which),
                                     QStringLiteral("PNG pictures (*.png)"));
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->setOption(QFileDialog::DontUseNativeDialog);
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setDefaultSuffix(QStringLiteral("png"));
      // Emitted only when a file is accepted; cancelling saves nothing and reports nothing.
      connect(dialog, &QFileDialog::fileSelected, this, [this, which](const QString& chosen) {
        const QString file = chosen.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive) ? chosen : chosen + ".png";
        const bool saved = save(which, file, 1200, 560);
        const std::string name = file.toStdString();
        // Name and result are copied into the action because these locals are gone when it runs.
        // The handler is looked up only then, and an empty one is skipped.
        enqueueUserAction([name, saved] { if (savedHandler()) savedHandler()(name, saved); }, /*prompt=*/true);
      });
      dialog->open();
    });
    head->addWidget(button);
    layout->addLayout(head);
    // The plots share the spare height equally, while the strips keep their fixed 14 pixels.
    layout->addWidget(plot, 1);
    auto* strip = new KeyStrip(plot, this);
    strips_.push_back(strip);
    layout->addWidget(strip);
  }

  QString piano_;
  std::map<PianoViewPlot, QString> titles_;
  // The view and the plots own the objects behind these pointers, so nothing is deleted here. The
  // ladder graphs have no members because setLadders replaces them.
  QLabel* origin_;
  QLabel* note_;
  QCustomPlot* bPlot_;
  QCustomPlot* tPlot_;
  QCustomPlot* lPlot_;
  QCPGraph* bandLow_;
  QCPGraph* bandHigh_;
  QCPGraph* curve_;
  QCPGraph* strings_;
  QCPGraph* leftOut_;
  QCPGraph* tuned_;
  QCPErrorBars* errors_;
  QCPGraph* targets_;
  QCPItemRect* octave_;
  QCPItemText* octaveLabel_;
  QCPItemStraightLine* zero_;
  std::vector<QWidget*> strips_;
  std::vector<std::string> records_;  // files chosen for a tuning record, not yet written
};

// Returned by reference so that the same function serves to set, test and call the handler.
std::function<void(const std::string&, bool)>& savedHandler() {
  static std::function<void(const std::string&, bool)> h;
  return h;
}

AreaViews<PianoView>& views() {
  static AreaViews<PianoView> v;
  return v;
}

// What each panel's view was last given, for the tests.
std::map<int, PianoViewState>& lastStates() {
  static std::map<int, PianoViewState> s;
  return s;
}

// Callers have to expect null, which they treat as a panel without a view.
PianoView* viewOf(int panel) { return views().of(panel); }

}  // namespace

}  // namespace ui

using namespace ui;

// The tuner goes on measuring under the view, and a mode change shows and
// hides its own controls as always: leaving finds the area as the mode left
// it.
int PianoViewShow(int panel, bool shown) { return views().show(panel, shown, "PianoViewShow", /*madeToHide=*/true); }

bool PianoViewShown(int panel) { return views().shown(panel); }

// Without a view the state is refused and not remembered, so the caller has to show the view first
// and then update it.
int PianoViewUpdate(int panel, const PianoViewState& state) {
  PianoView* v = viewOf(panel);
  if (!v) return kUiErrBadValue;
  v->setState(state);
  lastStates()[panel] = state;
  return kUiOk;
}

PianoViewState PianoViewLastState(int panel) {
  const auto it = lastStates().find(panel);
  return it == lastStates().end() ? PianoViewState{} : it->second;
}

int PianoViewSavePlot(int panel, PianoViewPlot plot, const std::string& file, int width, int height) {
  PianoView* v = viewOf(panel);
  if (!v) return kUiErrBadValue;
  return v->save(plot, QString::fromStdString(file), width, height) ? kUiOk : kUiErrBadValue;
}

void PianoViewSetSavedHandler(std::function<void(const std::string& file, bool saved)> handler) {
  savedHandler() = std::move(handler);
}

std::string PianoViewSuggestedFile(int panel, PianoViewPlot plot) {
  PianoView* v = viewOf(panel);
  return v ? v->suggestedFile(plot).toStdString() : std::string();
}

// Hands over the list and leaves an empty one behind, so each request is delivered once.
std::vector<std::string> PianoViewTakeRecordRequests(int panel) {
  PianoView* v = viewOf(panel);
  if (!v) return {};
  return std::exchange(v->records(), {});
}

// Queues the name exactly as given, without adding an ending; with no view the request is dropped.
void PianoViewAskRecord(int panel, const std::string& file) {
  if (PianoView* v = viewOf(panel)) v->records().push_back(file);
}
