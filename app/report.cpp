// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `piano-tuning report` and the Piano view's "Tuning record...": the
// visit's record from the piano file, as one printable A4 page in PDF and,
// on request, the same table as CSV.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/cli.h"
#include "app/option_checks.h"
#include "app/report.h"
#include "piano/piano_file.h"
#include "piano/tuning_record.h"
#include "views/record_pdf.h"

#ifndef TUNING_VERSION
#define TUNING_VERSION "0"
#endif

namespace {

constexpr const char* kCommand = "piano-tuning report";

// Moves a cents value from relative to the key's target to the scale the target itself is on:
// target 2.0 with -15.0 before gives -13.0. A missing reading becomes NaN, so it is not mistaken
// for a reading of 0.
double plotted(const std::optional<double>& cents, double target) {
  return cents ? target + *cents : std::nan("");
}

// Each row carries its values twice: as text for the table, relative to the key's target, and as
// numbers for plotting, with the target added.
RecordPage pageOf(const TuningRecord& r) {
  RecordPage page;
  page.title = "Tuning record: " + (r.name.empty() ? std::string("piano") : r.name);
  char line[200];
  // A text longer than the buffer is cut at 199 characters, not written past its end.
  std::snprintf(line, sizeof line, "Date %s    A4 = %.1f Hz    temperament: %s", r.date.c_str(), r.a4,
                r.temperament.c_str());
  page.lines.push_back(line);
  page.lines.push_back(r.origin);
  std::snprintf(line, sizeof line, "%d of the 88 keys with their pitch before tuning, %d tuned", r.before, r.after);
  page.lines.push_back(line);
  // The note does not replace the rows: they are still added below, with whatever targets the
  // record holds.
  if (r.empty()) {
    page.empty = "No readings: no string of this piano has been sampled, measured for a pitch raise or kept as "
                 "tuned yet, so there is no pitch before or after to record.";
  }
  for (const RecordKey& k : r.keys) {
    RecordPageRow row;
    row.key = keyName(k.key);
    row.target = recordCents(k.targetCents);
    row.before = recordCents(k.beforeCents);
    row.after = recordCents(k.afterCents);
    row.overpull = recordCents(k.overpullCents);
    row.B = recordB(k.B);
    row.targetCents = k.targetCents;
    row.beforeCents = plotted(k.beforeCents, k.targetCents);
    row.afterCents = plotted(k.afterCents, k.targetCents);
    page.rows.push_back(row);
  }
  page.footer = "In cents: target, partial 1's target from equal temperament at A4; before, partial 1 before tuning "
                "(as sampled or measured for a pitch raise), and after, the partial listened to as kept when tuned, both "
                "from the key's target; overpull, how far above its target a key was tuned in a pitch "
                "raise. B: the string's inharmonicity. Written by piano-tuning " TUNING_VERSION ".";
  return page;
}

// Shared by the parse callback, which fills `read`, and the run function, which writes from it, so
// the piano file is read once.
struct ReportOptions {
  std::string piano, out, csv;
  Piano read;
};

// The folder of `file` must be there for it to be written.
void refuseUnwritable(const char* option, const std::string& file) {
  const std::filesystem::path path(file);
  // A bare name such as "record.pdf" has no parent path, so the current folder is checked instead.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // With an error code the lookup does not throw; a folder that cannot be looked up is refused
  // like one that is not there.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    refuse(std::string(option) + ": cannot write \"" + file + "\": no folder " + folder.string());
  }
}

}  // namespace

// The PDF is written before the CSV and a failure returns at once, so a failing PDF leaves the CSV
// untouched, while a failing CSV leaves the new PDF in place.
std::string writeTuningRecord(const Piano& piano, const std::string& pdf, const std::string& csv) {
  TuningRecord record;
  try {
    record = tuningRecord(piano, std::chrono::system_clock::now());
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  if (const std::string why = writeRecordPdf(pageOf(record), pdf); !why.empty()) return why;
  if (!csv.empty()) {
    std::ofstream out(csv, std::ios::binary | std::ios::trunc);
    out << tuningRecordCsv(record);
    // Closed before the test, because the last buffered bytes may only be written out, and fail,
    // at close.
    out.close();
    if (!out) return "cannot write \"" + csv + "\"";
  }
  return {};
}

Subcommand addReportCommand(CLI::App& program) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* command =
      program.add_subcommand("report", "write the piano's tuning record: one printable A4 page in PDF");
  command->add_option("--piano", options->piano, "the piano file")
      ->required()
      ->type_name("FILE")
      ->check(textValue("a piano file"));
  command->add_option("--out", options->out, "the PDF to write (replaced)")
      ->required()
      ->type_name("FILE.pdf")
      ->check(textValue("a PDF file to write"));
  command->add_option("--csv", options->csv, "the same table as CSV too")
      ->type_name("FILE.csv")
      ->check(textValue("a CSV file to write"));
  // Runs while the command line is parsed, so an unreadable piano file or a missing folder is
  // refused before anything is written.
  command->callback([options] {
    const PianoFileResult read = readPianoFile(options->piano);
    if (!read.piano) refuse("--piano: " + read.error);
    options->read = *read.piano;
    refuseUnwritable("--out", options->out);
    if (!options->csv.empty()) refuseUnwritable("--csv", options->csv);
  });
  return {command, [options] {
            if (const std::string why = writeTuningRecord(options->read, options->out, options->csv); !why.empty()) {
              std::fprintf(stderr, "%s: %s\n", kCommand, why.c_str());
              return 1;
            }
            const TuningRecord r = tuningRecord(options->read, std::chrono::system_clock::now());
            // The temporary strings behind the c_str() calls live until the printf call is
            // complete, so they must stay inside this one expression.
            std::printf("%s: the tuning record of %s, %s%s\n", options->out.c_str(),
                        r.name.empty() ? "the piano" : r.name.c_str(),
                        r.empty() ? std::string("no readings yet").c_str()
                                  : (std::to_string(r.before) + " keys before, " + std::to_string(r.after) +
                                     " tuned")
                                        .c_str(),
                        options->csv.empty() ? "" : ("; the table in " + options->csv).c_str());
            std::fflush(stdout);
            return 0;
          }};
}
