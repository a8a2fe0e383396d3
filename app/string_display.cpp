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

// "3.8e-4": one decimal, the exponent without its padding zero or plus sign.
std::string inharmonicityText(double b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", b);
  std::string out = text;
  const size_t e = out.find('e');
  if (e == std::string::npos) return out;
  std::string exponent = out.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return out.substr(0, e + 1) + (negative ? "-" : "") + exponent;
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

void readRecordString(double a4, StringReading* out) {
  // The same clamp the spectrum applies, so the reading never leaves the record.
  const int from = std::clamp(shift, 0, kRecordSamples - 1);
  const int count = std::clamp(points, 1, kRecordSamples - from);
  ReadingOptions options;
  options.a4 = a4;
  *out = readString(std::span<const int16_t>(waveIn + from, static_cast<size_t>(count)), waveInSampleRate(), options);
}

int stringReadingCycle() {
  const double a4 = runtimeOptions().a4;
  readRecordString(a4, &latest);
  haveLatest = latest.found;
  SetCtrlVal(panelHandle, PANEL_STRING_READING, readingText(latest, a4).c_str());
  return 0;
}

void clearStringReading() {
  latest = StringReading{};
  haveLatest = false;
  SetCtrlVal(panelHandle, PANEL_STRING_READING, "");
}

bool lastStringReading(StringReading* out) {
  if (!haveLatest) return false;
  *out = latest;
  return true;
}
