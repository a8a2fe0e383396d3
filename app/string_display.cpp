// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading of each pitch record, beside the note: reads the
// record the spectrum was taken from, keeps the latest reading for the
// actions that take a string's measurement, and shows it. The reading
// itself (reading/) knows nothing of the measurement state; this is the one
// place that hands it the record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "app/piano_sampling.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "platform/wavein_sources.h"
#include "reading/string_reading.h"

namespace {

StringReading latest;
bool haveLatest = false;

// What the display showed, the reading and the record it was read from,
// since when: the one on screen now and the one before it, so an action the
// user took while the one before was on screen acts on that one.
struct Shown {
  double since = -1.0;  // program clock; < 0: nothing shown
  bool found = false;
  StringReading reading;
  std::vector<int16_t> record;
};
Shown shownNow;
Shown shownBefore;

void show(const StringReading& r, std::span<const int16_t> record) {
  std::swap(shownBefore, shownNow);
  shownNow.since = clockNow();
  shownNow.found = r.found;
  shownNow.reading = r;
  shownNow.record.assign(record.begin(), record.end());
}

std::string a4Text(double a4) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", a4);
  return text;
}

// The display's three lines: key and cents with their uncertainty, B, and
// the A4 the cents are read against.
std::string readingText(const StringReading& r, double a4) {
  if (!r.found) return "no string\n\non A4 = " + a4Text(a4) + " Hz";
  char line[96];
  std::snprintf(line, sizeof line, "%s  %+.2f \xC2\xB1 %.2f c", r.key.c_str(), r.cents, r.centsUncertainty);
  return std::string(line) + "\nB " + inharmonicityText(r.B) + "\non A4 = " + a4Text(r.a4) + " Hz";
}

}  // namespace

namespace {
// The samples the spectrum was taken from: the same clamp the spectrum
// applies, so the reading never leaves the record.
std::span<const int16_t> measuredRecord() {
  const int from = std::clamp(shift, 0, kRecordSamples - 1);
  const int count = std::clamp(points, 1, kRecordSamples - from);
  return {waveIn + from, static_cast<size_t>(count)};
}
}  // namespace

void readRecordString(double a4, StringReading* out) {
  ReadingOptions options;
  options.a4 = a4;
  *out = readString(measuredRecord(), waveInSampleRate(), options);
}

int stringReadingCycle() {
  const double a4 = runA4();
  readRecordString(a4, &latest);
  haveLatest = latest.found;
  SetCtrlVal(panelHandle, PANEL_STRING_READING, readingText(latest, a4).c_str());
  show(latest, measuredRecord());
  return 0;
}

void clearStringReading() {
  latest = StringReading{};
  haveLatest = false;
  SetCtrlVal(panelHandle, PANEL_STRING_READING, "");
  shownNow = shownBefore = Shown{};
}

bool stringReadingShownAt(double when, StringReading* reading, std::vector<int16_t>* record) {
  const Shown& shown = when >= shownNow.since ? shownNow : shownBefore;
  if (shown.since < 0.0 || !shown.found) return false;
  *reading = shown.reading;
  if (record) *record = shown.record;
  return true;
}

bool lastStringReading(StringReading* out) {
  if (!haveLatest) return false;
  *out = latest;
  return true;
}
