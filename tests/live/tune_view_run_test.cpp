// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view in the running program (offscreen, simulated clock): a
// string held on its target is kept as tuned, in the session log and in the
// open piano file; a string 2 cents sharp is not.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/piano_file.h"
#include "tests/support/program_run.h"

namespace {

std::vector<nlohmann::ordered_json> jsonLines(const std::string& path) {
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::ordered_json::parse(line));
  return out;
}

// A piano whose strings are harmonic (B = 0 sampled across the keyboard),
// so A4's target is 440 Hz exactly like the tone's partial 1.
Piano harmonicPiano() {
  Piano fresh;
  fresh.name = "test";
  for (int key = 0; key < 88; key += 8) {
    SampledString s;
    s.key = key;
    s.f0 = 440.0 * std::exp2((key - 48) / 12.0);
    s.B = 0.0;
    s.centsUncertainty = 0.01;
    s.BUncertainty = 1e-6;
    s.when = "2026-12-31T08:00:00Z";
    fresh.strings.push_back(s);
  }
  return fresh;
}

// The tone A4 on its target in the Tune view for 800 passes, with a new
// log and the harmonic piano written afresh into `piano` with `perms`.
ProgramRun tuneA4(const std::string& log, const std::string& piano, std::filesystem::perms perms) {
  std::filesystem::remove(log);
  std::filesystem::remove(piano);
  EXPECT_EQ(writePianoFile(piano, harmonicPiano()), "");
  std::filesystem::permissions(piano, perms);
  return runProgram("--input tone:A4,b=0,beats=0 --fast --view tune --quit-after 800 --log '" + log +
                    "' --piano '" + piano + "'");
}

TEST(TuneViewRun, AStringOnItsTargetIsKeptInTheLogAndThePianoFile) {
  const std::string log = testDataPath("visit.jsonl");
  const std::string piano = testDataPath("piano.json");
  const ProgramRun run =
      tuneA4(log, piano, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = jsonLines(log);
  ASSERT_FALSE(lines.empty()) << "nothing kept";
  // The tone is struck again within the run: the key stays tuned, one line.
  EXPECT_EQ(lines.size(), 1u) << "one tuned key, one line";
  std::vector<std::string> keys;
  for (const auto& [k, v] : lines.front().items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "tuned", "partial", "cents", "target"}));
  EXPECT_EQ(lines.front()["tuned"], "A4");
  EXPECT_EQ(lines.front()["partial"], 1);
  EXPECT_LT(std::abs(lines.front()["cents"].get<double>()), 0.5);
  const PianoFileResult kept = readPianoFile(piano);
  ASSERT_TRUE(kept.piano) << kept.error;
  ASSERT_EQ(kept.piano->readings.size(), 1u);
  EXPECT_EQ(kept.piano->readings[0].key, 48);
  EXPECT_NEAR(kept.piano->readings[0].target, 440.0, 0.01);
}

TEST(TuneViewRun, AStringTwoCentsSharpIsNotKept) {
  const std::string log = testDataPath("visit.jsonl");
  std::filesystem::remove(log);
  const ProgramRun run =
      runProgram("--input tone:A4,b=0,beats=0,cents=2 --fast --view tune --quit-after 800 --log '" + log + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(jsonLines(log).empty());
}

// A read-only piano file: the key is kept in the log, the file is left
// byte for byte (the status line says why) and the run goes on.
TEST(TuneViewRun, AReadOnlyPianoFileIsLeftAsItWas) {
  const std::string log = testDataPath("visit.jsonl");
  const std::string piano = testDataPath("piano.json");
  const ProgramRun run = tuneA4(log, piano, std::filesystem::perms::owner_read);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonLines(log).size(), 1u);
  std::ifstream after(piano);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()),
            pianoToJson(harmonicPiano()).dump(2) + "\n");
  std::filesystem::permissions(piano, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
