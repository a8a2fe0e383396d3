// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tuning record as a printable page: one A4 page in PDF for the
// customer and the next visit. Its title and lines, a plot of the target
// curve and the keys' pitch before and after over the keyboard, and the
// table of every key in two columns of 44. The page only lays out what it
// is given, the figures already printed as they are to read.
//
// Main thread only. Plain types: no Qt in this header.
#pragma once

#include <string>
#include <vector>

struct RecordPageRow {
  // As printed: "A0", "+12.34", "3.85e-04"; "" for none.
  std::string key, target, before, after, overpull, B;
  // For the plot, cents from equal temperament; NaN for none.
  double targetCents = 0.0;
  double beforeCents = 0.0;
  double afterCents = 0.0;
};

struct RecordPage {
  std::string title;            // "Tuning record: Steinway B, studio 2"
  std::vector<std::string> lines;  // under the title: the date, what the targets tune to, the summary
  std::string empty;            // "" or what the page says instead of the figures (no readings)
  std::vector<RecordPageRow> rows;  // 88
  std::string footer;           // what the columns mean
};

// Writes the page to `file` (replacing it) with Qt's PDF writer, A4
// portrait. Starts the application offscreen when there is none and no
// display. Returns "" or why the file could not be written.
std::string writeRecordPdf(const RecordPage& page, const std::string& file);
