// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a visit, for the customer and the next visit: the piano,
// the date, what it was tuned to, and every key's pitch before (as sampled
// or measured for a pitch raise) and after (as kept when tuned), with the
// string's B. The table as the printed record and its CSV show it. Value
// types in and out.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"

struct RecordKey {
  int key = 0;
  double targetCents = 0.0;  // partial 1's target from equal temperament at A4
  double targetHz = 0.0;     // partial 1's target
  // Partial 1 before tuning, cents from its target: the pitch-raise
  // measurement or the sampled string (partial 1 at f0 sqrt(1 + B)), the
  // newer of the two taken before the key was tuned.
  std::optional<double> beforeCents;
  std::string beforeFrom;    // "raise" or "sampled"
  // As kept when tuned: the listened partial from the key's target (the
  // kept cents plus the overpull the target stood above it in a raise).
  std::optional<double> afterCents;
  std::optional<double> overpullCents;  // kept in a pitch raise
  int partial = 0;           // the partial kept; 0 when not tuned
  // The string's B: as measured when kept, else as sampled.
  std::optional<double> B;
  std::string tunedAt;       // ISO-8601, "" when not tuned
};

struct TuningRecord {
  std::string name;
  std::string date;          // YYYY-MM-DD of the visit: its last reading, else the day written
  double a4 = 440.0;
  std::string temperament;   // "equal", "vallotti on G", ...
  std::string origin;        // targetsOrigin(): A4, temperament, octave, octave types, where B came from
  std::array<RecordKey, kKeyCount> keys{};
  int before = 0;            // keys with a pitch before
  int after = 0;             // keys tuned
  bool empty() const { return before == 0 && after == 0; }
};

// The record of `piano` (its targets from pianoTargets()); `now` dates a
// piano without readings. Throws std::invalid_argument as pianoTargets does.
TuningRecord tuningRecord(const Piano& piano, std::chrono::system_clock::time_point now);

// The figures as printed: cents with two decimals and a sign, Hz with
// three decimals, B with three significant digits ("3.85e-04"); "" for
// none. The PDF and the CSV print them through these, so both say the same.
std::string recordCents(const std::optional<double>& cents);
std::string recordHz(double hz);
std::string recordB(const std::optional<double>& B);

// The table as CSV (RFC 4180, a header row, one row per key):
// key,number,target_cents,target_hz,before_cents,before_from,after_cents,overpull_cents,partial,B,tuned_at
std::string tuningRecordCsv(const TuningRecord& record);
