// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The record's page: QPdfWriter at 144 units an inch, so the plot, drawn by
// QCustomPlot through the same painter, keeps lines and type of a screen's
// proportions, vector-sharp in print.
#include "views/record_pdf.h"

#include <QApplication>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <qcustomplot.h>

#include <cmath>
#include <cstdlib>

#include "platform/ui/panel_registry.h"

namespace {

// Lays out a RecordPage on one A4 page and returns an error text, or an empty string once the file
// is finished. writeRecordPdf places the title and lines from the top, measures the footer to fix
// the lower limit, and fills the space between with either a message or the plot and the table.
// The drawing functions share its painter and get their boxes in page units, the unit pointFont
// also uses. needApplication has to run before all of them, since fonts and the plot widget need a
// QApplication.
constexpr int kUnitsPerInch = 144;
// About 5.67 units a millimetre, so a gap of 2 mm is 11.3 units.
constexpr double kUnitsPerMm = kUnitsPerInch / 25.4;
constexpr int kRowsPerColumn = 44;

const QColor kTargetColor(0x1f, 0x5f, 0xb4);
const QColor kBeforeColor(0xc0, 0x50, 0x30);
const QColor kAfterColor(0x20, 0x90, 0x40);

// A QApplication for the fonts and the plot, offscreen when the process
// has no display (the command runs from a shell or a script).
void needApplication() {
  // An application that already exists keeps its platform; the rest is for a process without one.
  if (QCoreApplication::instance()) return;
  const bool named = [] {
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* set = std::getenv(v);
      // A variable that is set but empty counts as not set.
      if (set != nullptr && *set != '\0') return true;
    }
    return false;
  }();
  // Has to be set before the application is made, because Qt chooses its platform plugin at that
  // moment.
  if (!named) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::ensureApplication();
}

// A font `points` high on the page. Set in the page's units, not in points:
// the plot measures its text on the screen's resolution and draws it on the
// page's, which for a size in points would not agree.
QFont pointFont(double points, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  // A point is 2 units here, so 7.5 points become 15 and 8.5 become 17. Pixel sizes are whole
  // numbers, hence the rounding.
  f.setPixelSize(static_cast<int>(std::lround(points * kUnitsPerInch / 72.0)));
  f.setBold(bold);
  return f;
}

// The target curve and both states over the keyboard.
void drawPlot(QCPPainter& p, const QRectF& box, const RecordPage& page) {
  // A widget that is never shown: it only holds the plot until toPainter draws it, and goes away
  // with this function.
  QCustomPlot plot;
  plot.setBackground(Qt::white);
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  ticker->addTick(0, QStringLiteral("A0"));
  for (int octave = 1; octave <= 8; ++octave) ticker->addTick(3 + 12 * (octave - 1), QStringLiteral("C%1").arg(octave));
  plot.xAxis->setTicker(ticker);
  plot.xAxis->setRange(-1.0, 88.0);
  plot.xAxis->grid()->setVisible(true);
  plot.yAxis->setLabel(QStringLiteral("cents from equal temperament"));
  for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
    axis->setTickLabelFont(pointFont(7));
    axis->setLabelFont(pointFont(7.5));
  }
  QVector<double> keys, target, bk, before, ak, after;
  // Starting from 0 keeps the line of equal temperament inside the axis range.
  double low = 0.0, high = 0.0;
  for (size_t k = 0; k < page.rows.size(); ++k) {
    const RecordPageRow& r = page.rows[k];
    keys.push_back(static_cast<double>(k));
    target.push_back(r.targetCents);
    low = std::min(low, r.targetCents);
    high = std::max(high, r.targetCents);
    // A key without a reading is not finite and gets no mark, which is why the readings carry key
    // lists of their own.
    if (std::isfinite(r.beforeCents)) {
      bk.push_back(static_cast<double>(k));
      before.push_back(r.beforeCents);
      low = std::min(low, r.beforeCents);
      high = std::max(high, r.beforeCents);
    }
    if (std::isfinite(r.afterCents)) {
      ak.push_back(static_cast<double>(k));
      after.push_back(r.afterCents);
    }
  }
  QCPGraph* curve = plot.addGraph();
  curve->setData(keys, target, true);
  curve->setPen(QPen(kTargetColor, 1.5));
  curve->setName(QStringLiteral("target"));
  QCPGraph* was = plot.addGraph();
  was->setData(bk, before, true);
  was->setLineStyle(QCPGraph::lsNone);
  was->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, kBeforeColor, 5));
  was->setName(QStringLiteral("before"));
  QCPGraph* now = plot.addGraph();
  now->setData(ak, after, true);
  now->setLineStyle(QCPGraph::lsNone);
  now->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, kAfterColor, kAfterColor, 4));
  now->setName(QStringLiteral("after"));
  // At least 2 cents, so that a flat target still gives the axis some height.
  const double pad = std::max(2.0, 0.08 * (high - low));
  plot.yAxis->setRange(low - pad, high + pad);
  plot.legend->setVisible(true);
  plot.legend->setFont(pointFont(7));
  plot.axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignBottom | Qt::AlignRight);
  // toPainter draws from the painter's origin, so the origin is moved to the box. The restore
  // undoes the shift and whatever pen or font the plot left behind; the table would otherwise be
  // drawn displaced.
  p.save();
  p.translate(box.topLeft());
  plot.toPainter(&p, static_cast<int>(box.width()), static_cast<int>(box.height()));
  p.restore();
}

// Two columns of 44 keys: key, target, before, after, overpull (cents), B.
void drawTable(QPainter& p, const QRectF& box, const RecordPage& page) {
  static const char* kHeads[] = {"key", "target", "before", "after", "overpull", "B"};
  static constexpr double kWidths[] = {0.10, 0.17, 0.17, 0.17, 0.17, 0.22};  // of a column, summing to 1
  const double gap = 6.0 * kUnitsPerMm;
  const double columnW = (box.width() - gap) / 2.0;
  // One row more than the keys need, for the headings.
  const double rowH = box.height() / (kRowsPerColumn + 1);
  p.setFont(pointFont(8));
  for (int column = 0; column < 2; ++column) {
    const double left = box.left() + column * (columnW + gap);
    double x = left;
    // Set again for each column, because the rows of the first one leave the plain font behind.
    p.setFont(pointFont(8, true));
    for (size_t c = 0; c < std::size(kHeads); ++c) {
      const QRectF cell(x, box.top(), kWidths[c] * columnW, rowH);
      // Right-aligned text stops 4 units short of its cell, so it does not touch the next column.
      p.drawText(cell.adjusted(0, 0, -4, 0), (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                 QString::fromLatin1(kHeads[c]));
      x += kWidths[c] * columnW;
    }
    p.setPen(QPen(Qt::black, 0.8));
    p.drawLine(QPointF(left, box.top() + rowH), QPointF(left + columnW, box.top() + rowH));
    p.setFont(pointFont(8));
    for (int i = 0; i < kRowsPerColumn; ++i) {
      const size_t k = static_cast<size_t>(column * kRowsPerColumn + i);
      // With 50 rows the second column starts at row 44 and ends after six.
      if (k >= page.rows.size()) break;
      const RecordPageRow& r = page.rows[k];
      const double top = box.top() + (i + 1) * rowH;
      // The grey band has to be painted before the text of its row, or it would cover it.
      if (i % 2 == 1) p.fillRect(QRectF(left, top, columnW, rowH), QColor(0xf0, 0xf0, 0xf0));
      // The order must match kHeads and kWidths, which are read with the same index. The texts
      // come ready formatted from the caller.
      const std::string* cells[] = {&r.key, &r.target, &r.before, &r.after, &r.overpull, &r.B};
      x = left;
      for (size_t c = 0; c < std::size(cells); ++c) {
        const QRectF cell(x, top, kWidths[c] * columnW, rowH);
        p.drawText(cell.adjusted(0, 0, -4, 0), (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                   QString::fromStdString(*cells[c]));
        x += kWidths[c] * columnW;
      }
    }
  }
}

}  // namespace

std::string writeRecordPdf(const RecordPage& page, const std::string& file) {
  needApplication();
  const QString path = QString::fromStdString(file);
  {
    // Opened first for the sake of QFile's error text, which tells the user why it failed. An
    // existing file is already emptied here. The block closes the probe before QPdfWriter opens
    // the same path.
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return "cannot write \"" + file + "\": " + probe.errorString().toStdString();
    }
  }
  QPdfWriter pdf(path);
  // Comes before the page is measured, since width() and height() are given in this resolution.
  pdf.setResolution(kUnitsPerInch);
  pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 12),
                                QPageLayout::Millimeter));
  pdf.setTitle(QString::fromStdString(page.title));
  pdf.setCreator(QStringLiteral("piano-tuning"));
  // Declared after the writer, so that it is destroyed first on every way out.
  QCPPainter p;
  if (!p.begin(&pdf)) return "cannot write \"" + file + "\"";
  // Both modes add up: the plot is drawn as lines and text instead of a bitmap, and its labels do
  // not come from cached pixmaps.
  p.setMode(QCPPainter::pmVectorized);
  p.setMode(QCPPainter::pmNoCaching);
  // The writer's size is the area inside the margins, so (0, 0) is the corner 12 mm in from the
  // paper's edges and the width is 186 mm.
  const QRectF all(0, 0, pdf.width(), pdf.height());
  double y = 0.0;
  p.setFont(pointFont(15, true));
  const double titleH = QFontMetricsF(p.font()).height();
  p.drawText(QRectF(0, y, all.width(), titleH), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(page.title));
  y += titleH + 2 * kUnitsPerMm;
  p.setFont(pointFont(8.5));
  const double lineH = QFontMetricsF(p.font()).height();
  for (const std::string& line : page.lines) {
    // Each line gets a single line's height and is not wrapped, so the caller has to keep it short
    // enough.
    p.drawText(QRectF(0, y, all.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(line));
    y += lineH;
  }
  y += 3 * kUnitsPerMm;
  p.setFont(pointFont(6.5));
  const QString footer = QString::fromStdString(page.footer);
  // The wrapped height is measured before anything below the lines is placed, because foot.top()
  // limits the message and the table.
  const double footH = p.boundingRect(QRectF(0, 0, all.width(), all.height()), Qt::TextWordWrap, footer).height();
  const QRectF foot(0, all.height() - footH, all.width(), footH);
  p.drawText(foot, Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, footer);
  // A text in `empty` takes the place of both the plot and the table.
  if (!page.empty.empty()) {
    p.setFont(pointFont(12));
    p.drawText(QRectF(0, y, all.width(), foot.top() - y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromStdString(page.empty));
  } else {
    const QRectF plotBox(0, y, all.width(), 72 * kUnitsPerMm);
    drawPlot(p, plotBox, page);
    const double tableTop = plotBox.bottom() + 4 * kUnitsPerMm;
    // The table takes what is left above the footer, so more lines or a longer footer make its
    // rows lower, while the plot keeps its 72 mm.
    drawTable(p, QRectF(0, tableTop, all.width(), foot.top() - 2 * kUnitsPerMm - tableTop), page);
  }
  // Ending the painter finishes the document, so success is reported only after it.
  if (!p.end()) return "cannot write \"" + file + "\"";
  return {};
}
