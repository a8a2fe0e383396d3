// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tuning record: `report` writes one A4 page of PDF that poppler reads
// back with the piano's name, the date, A4, the temperament and every key's
// figures in type at least 7 points high, and a CSV whose figures are the
// piano file's to their printed precision; a piano without readings gets a
// page that says so; the Piano view's "Tuning record..." writes the same.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/stiff_string.h"
#include "tests/app/tuner_run.h"
#include "tests/live/virtual_piano.h"
#include "tests/support/program_run.h"
#include "views/piano_view.h"

namespace {

// A whole visit's piano: a dozen strings sampled, a pitch raise measured
// at its 22 keys, and every key kept as tuned, with what was measured of
// it, the raise's keys with their overpull.
Piano visitedPiano() {
  const virtual_piano::Piano strings(virtual_piano::kGrand);
  Piano piano = virtual_piano::sampledPiano(strings, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80}, "Bechstein, hall");
  piano.temperament = Temperament::Vallotti;
  piano.tonic = 7;
  // The steps 4, 3 and 5 walk through keys 3, 7, 10, 15, 19, 22 and so on, three to an octave up
  // to key 87, which makes 22. Their remainders modulo 12 are 3, 7 and 10, while the sampled keys,
  // multiples of 8, leave 0, 4 or 8, so no key is in both sets.
  for (int key = 3; key < kKeyCount; key += (key % 12 == 3) ? 4 : (key % 12 == 7) ? 3 : 5) {
    // Flat of equal temperament by 30 cents plus 0.2 per key: 30.6 at key 3, 47.4 at key 87. The
    // slope gives each measured key a figure of its own.
    piano.pitchRaise.measured.push_back(
        {key, virtual_piano::equalTempered(key) * std::exp2(-(30.0 + 0.2 * key) / 1200.0), 0.03,
         "2026-12-31T08:00:00Z"});
  }
  for (int key = 0; key < kKeyCount; ++key) {
    // Deviations scattered between -0.20 and +0.20 cents: key 0 gets -0.20, key 1 gets 0.17. The
    // partial changes from 4 to 1 at key 27, so the CSV's partial column has two values to show.
    TunedReading r{key, key < 27 ? 4 : 1, 0.01 * ((key * 37) % 41 - 20), virtual_piano::equalTempered(key),
                   "2026-12-31T09:00:00Z"};
    StringMeasurement m;
    m.partial1Hz = virtual_piano::equalTempered(key);
    m.B = strings.B[static_cast<size_t>(key)];
    m.BUncertainty = 0.01 * m.B;
    m.partials = {{1, m.partial1Hz, 0.01}};
    r.measured = m;
    // Key 0 gets an overpull of 0.0, which is present and not the same as none: its CSV field must
    // hold a number, whereas key 1's must be empty.
    if (key % 3 == 0) r.overpullCents = 0.1 * (key % 50);
    // Pushed in key order with no gaps, because the CSV test finds a key's reading by using the
    // key as index.
    piano.readings.push_back(r);
  }
  return piano;
}

// A file that cannot be opened comes back as an empty string, so a CSV that was not written shows
// up as a wrong row count.
std::string slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What poppler's `tool` reads in `pdf`.
std::string poppler(const std::string& tool, const std::string& pdf, const std::string& options = {}) {
  // pdftotext needs the final "-" to write to standard output instead of a file; pdfinfo prints
  // there anyway. The path stands in single quotes, so it must not contain one.
  const ProgramRun run = runExecutable(tool, options + " '" + pdf + "'" + (tool == "pdfinfo" ? "" : " -"));
  EXPECT_EQ(run.status, 0) << tool << " " << run.err;
  return run.out;
}

// Splits at every comma and knows no quoting, which is enough for key names, numbers and times.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // With CRLF line ends the CR would otherwise stay on the last field, and the comparison of
    // tuned_at would fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string f; std::getline(cells, f, ',');) fields.push_back(f);
    // getline reports no empty field after a final comma: "a,b," yields a and b, and the third,
    // empty one is added here to keep the column count.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

struct Written {
  std::string piano, pdf, csv;
  ProgramRun run;
};

Written report(const Piano& piano) {
  Written w{testDataPath("piano.json"), testDataPath("record.pdf"), testDataPath("record.csv"), {}};
  // Files left by an earlier run must go first, or a report that wrote nothing could pass on old
  // output.
  for (const std::string& f : {w.piano, w.pdf, w.csv}) std::filesystem::remove(f);
  EXPECT_EQ(writePianoFile(w.piano, piano), "");
  w.run = runProgram("report --piano '" + w.piano + "' --out '" + w.pdf + "' --csv '" + w.csv + "'");
  return w;
}

TEST(TuningRecord, IsOneReadableA4PageWithEveryKey) {
  const Written w = report(visitedPiano());
  ASSERT_EQ(w.run.status, 0) << w.run.err;
  // 33 is the 11 sampled strings plus the 22 keys of the raise.
  EXPECT_NE(w.run.out.find("the tuning record of Bechstein, hall, 33 keys before, 88 tuned"), std::string::npos)
      << w.run.out;
  const std::string info = poppler("pdfinfo", w.pdf);
  // The newline belongs to the match: without it, 10 or 12 pages would pass too.
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;
  const std::string text = poppler("pdftotext", w.pdf, "-layout");
  for (const char* words : {"Tuning record: Bechstein, hall", "Date 2026-12-31", "A4 = 440.0 Hz",
                            "temperament: vallotti on G", "33 of the 88 keys with their pitch before tuning, 88 tuned"}) {
    EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
  }
  // Every key in the table, in type at least 7 points high (a word's box
  // is about 1.16 times its type's size).
  const std::string boxes = poppler("pdftotext", w.pdf, "-bbox");
  // Groups 2 and 4 are the top and bottom of the word's box, group 5 its text. The pattern itself
  // contains )" and so needs the raw string's own delimiter.
  const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::map<std::string, double> keyHeight;
  for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[5];
    const double top = std::stod((*it)[2]);
    // The box coordinates grow down the page, so a larger yMin is lower. If a name occurs twice
    // down there, the later word's height is kept.
    if (keyFromName(name) && top > 300.0) keyHeight[name] = std::stod((*it)[4]) - top;  // below the plot
  }
  for (int key = 0; key < kKeyCount; ++key) {
    ASSERT_TRUE(keyHeight.count(keyName(key))) << keyName(key) << " is not in the table";
    // For 7 point type the box must be at least 8.12 points high. The ASSERT comes first because
    // operator[] would insert a height of 0 for a missing key.
    EXPECT_GE(keyHeight[keyName(key)] / 1.16, 7.0) << keyName(key);
  }
}

// The CSV's figures are the piano file's (and its targets', as `curve`
// prints them) to the precision they are printed with.
TEST(TuningRecord, TheCsvFiguresAreThePianoFilesToTheirPrecision) {
  const Piano piano = visitedPiano();
  const Written w = report(piano);
  ASSERT_EQ(w.run.status, 0) << w.run.err;
  const ProgramRun curve = runProgram("curve --json --piano '" + w.piano + "'");
  ASSERT_EQ(curve.status, 0);
  const nlohmann::json targets = nlohmann::json::parse(curve.out)["keys"];
  const auto rows = csvRows(slurp(w.csv));
  // A header and 88 keys, so key k is in row k + 1.
  ASSERT_EQ(rows.size(), 89u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"key", "number", "target_cents", "target_hz", "before_cents",
                                               "before_from", "after_cents", "overpull_cents", "partial", "B",
                                               "tuned_at"}));
  // Both maps point into `piano`, which must outlive them unchanged.
  std::map<int, const PresentPitch*> raised;
  for (const PresentPitch& p : piano.pitchRaise.measured) raised[p.key] = &p;
  std::map<int, const SampledString*> sampled;
  for (const SampledString& s : piano.strings) sampled[s.key] = &s;
  for (int key = 0; key < kKeyCount; ++key) {
    const std::vector<std::string>& row = rows[static_cast<size_t>(key) + 1];
    ASSERT_EQ(row.size(), 11u) << key;
    const TunedReading& kept = piano.readings[static_cast<size_t>(key)];
    const double targetHz = targets[static_cast<size_t>(key)]["frequency"].get<double>();
    EXPECT_EQ(row[0], keyName(key));
    // The tolerances are half a unit of the second decimal for cents and of the third for Hz.
    EXPECT_NEAR(std::stod(row[2]), targets[static_cast<size_t>(key)]["cents"].get<double>(), 0.005);
    EXPECT_NEAR(std::stod(row[3]), targetHz, 0.0005);
    // Before: the raise's measurement where there is one (sampled earlier
    // than it), else the sampled string's partial 1.
    if (raised.count(key)) {
      EXPECT_EQ(row[5], "raise");
      // Key 3 lies 30.6 cents under equal temperament; against a target 2 cents above it the
      // figure would be -32.6.
      EXPECT_NEAR(std::stod(row[4]), 1200.0 * std::log2(raised[key]->partial1Hz / targetHz), 0.005) << key;
    } else if (sampled.count(key)) {
      EXPECT_EQ(row[5], "sampled");
      const SampledString& s = *sampled[key];
      // f0 is the string's frequency without stiffness; partial 1 sounds at f0 * sqrt(1 + B). For
      // B = 0.0004 that is 0.35 cents higher, far outside the tolerance if left out.
      EXPECT_NEAR(std::stod(row[4]), 1200.0 * std::log2(s.f0 * std::sqrt(1.0 + s.B) / targetHz), 0.005) << key;
    } else {
      EXPECT_EQ(row[4], "") << key;
    }
    // The kept cents leave the overpull out, so it is added back: key 3 has 0.09 and an overpull
    // of 0.30, and after_cents must read 0.39.
    EXPECT_NEAR(std::stod(row[6]), kept.cents + kept.overpullCents.value_or(0.0), 0.005) << key;
    if (kept.overpullCents) {
      EXPECT_NEAR(std::stod(row[7]), *kept.overpullCents, 0.005) << key;
    } else {
      EXPECT_EQ(row[7], "") << key;
    }
    EXPECT_EQ(row[8], std::to_string(kept.partial));
    // Compared as a ratio, since B is so small that an absolute tolerance like the others would
    // accept almost any value.
    EXPECT_NEAR(std::stod(row[9]) / kept.measured->B, 1.0, 0.005) << key;
    EXPECT_EQ(row[10], kept.when);
  }
}

TEST(TuningRecord, APianoWithoutReadingsGetsAPageThatSaysSo) {
  Piano fresh;
  fresh.name = "new upright";
  const Written w = report(fresh);
  ASSERT_EQ(w.run.status, 0) << w.run.err;
  EXPECT_NE(w.run.out.find("no readings yet"), std::string::npos) << w.run.out;
  const std::string text = poppler("pdftotext", w.pdf);
  EXPECT_NE(text.find("No readings"), std::string::npos) << text;
  EXPECT_NE(text.find("Tuning record: new upright"), std::string::npos) << text;
  EXPECT_NE(poppler("pdfinfo", w.pdf).find("Pages:           1\n"), std::string::npos);
  const auto rows = csvRows(slurp(w.csv));
  ASSERT_EQ(rows.size(), 89u);
  // The joined text is empty only if before_cents and after_cents both are.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][4] + rows[i][6], "") << i;
}

TEST(TuningRecord, FilesItCannotUseAreUsageErrors) {
  const std::string missing = testDataPath("nowhere.json");
  const std::string pdf = testDataPath("r.pdf");
  const ProgramRun noPiano = runProgram("report --piano '" + missing + "' --out '" + pdf + "'");
  EXPECT_EQ(noPiano.status, 2);
  // rfind from position 0 compared with 0 tests that the message starts with this text.
  EXPECT_EQ(noPiano.err.rfind("piano-tuning report: --piano: piano file \"" + missing + "\"", 0), 0u) << noPiano.err;
  EXPECT_NE(noPiano.err.find("\nsee piano-tuning report --help\n"), std::string::npos);
  const std::string piano = testDataPath("piano.json");
  // A valid piano file, so that the second run gets past --piano and fails on --out.
  ASSERT_EQ(writePianoFile(piano, Piano{}), "");
  const ProgramRun noFolder = runProgram("report --piano '" + piano + "' --out '/nonexistent-folder/r.pdf'");
  EXPECT_EQ(noFolder.status, 2);
  EXPECT_EQ(noFolder.err.rfind("piano-tuning report: --out: cannot write", 0), 0u) << noFolder.err;
  EXPECT_FALSE(std::filesystem::exists(pdf));
}

// The Piano view's button, with the file chosen in its dialog.
TEST(TuningRecord, ThePianoViewsButtonWritesIt) {
  const std::string piano = testDataPath("piano.json");
  const std::string pdf = testDataPath("from-view.pdf");
  std::filesystem::remove(pdf);
  ASSERT_EQ(writePianoFile(piano, visitedPiano()), "");
  std::string status;
  TunerRun tuner({"--input", "tone:A4", "--view", "piano", "--piano", piano});
  tuner.onPass([&](long long pass) {
    // The status is read three passes after the request and before the run ends at pass 7, while
    // the panel still exists.
    if (pass == 3) PianoViewAskRecord(panelHandle, pdf);
    if (pass == 6) status = TunerRun::text(PANEL_STATUS);
  });
  tuner.finishAfter(7, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(status, "Tuning record written to " + pdf);
  EXPECT_NE(poppler("pdftotext", pdf).find("Tuning record: Bechstein, hall"), std::string::npos);
}

}  // namespace
