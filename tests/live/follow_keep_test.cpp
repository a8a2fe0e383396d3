// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `follow --keep`: a key held inside the tolerance for a second is kept in
// the piano file with what was measured of its string, one line saying so;
// without the flag, or off its target, the file is never written. And the
// learning it feeds: the next key's target is placed against the kept
// string's measured partial.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tune_setup.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "tests/live/virtual_piano.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
namespace vp = virtual_piano;
using nlohmann::json;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A piano file in a folder of the test's own, with eleven strings of the
// virtual grand sampled, and nothing tuned.
struct PianoFolder {
  std::string folder;
  std::string file;
  vp::Piano strings{vp::kGrand};
  PianoFolder() {
    folder = testDataPath("folder");
    fs::remove_all(folder);
    fs::create_directories(folder);
    file = folder + "/piano.json";
    EXPECT_EQ(writePianoFile(file, vp::sampledPiano(strings, {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80}, "virtual grand")),
              "");
  }
  // The curve's target of `key` in this file.
  KeyTarget target(int key) const { return pianoTargets(*readPianoFile(file).piano).curve.keys[key]; }
  // A sound of `key`'s string `cents` off its target here.
  std::string strike(int key, double cents) {
    const KeyTarget t = target(key);
    strings.B[key] = t.B;
    strings.f1[key] = t.partial1Hz * std::exp2(cents / 1200.0);
    const std::string sound = folder + "/" + keyName(key) + ".wav";
    EXPECT_TRUE(vp::writeWav(sound, strings.strike(key, 2.5)));
    return sound;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::vector<nlohmann::ordered_json> keptLines(const ProgramRun& run) {
  std::vector<nlohmann::ordered_json> kept;
  for (const std::string& line : run.lines()) {
    const nlohmann::ordered_json r = nlohmann::ordered_json::parse(line);
    if (r.contains("kept")) kept.push_back(r);
  }
  return kept;
}

TEST(FollowKeep, KeepsAKeyHeldOnItsTargetWithItsMeasurement) {
  PianoFolder p;
  const std::string sound = p.strike(48, 0.1);
  const ino_t before = inodeOf(p.file);
  const ProgramRun run = runProgram("follow --json --keep --key A4 --piano '" + p.file + "' '" + sound + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<nlohmann::ordered_json> kept = keptLines(run);
  ASSERT_EQ(kept.size(), 1u) << run.out.substr(0, 2000);
  std::vector<std::string> members;
  for (const auto& [k, v] : kept[0].items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"time", "key", "kept", "cents"}));
  EXPECT_EQ(kept[0]["key"], "A4");
  EXPECT_EQ(kept[0]["kept"], true);
  EXPECT_NEAR(kept[0]["cents"].get<double>(), 0.1, 0.02);
  // Held a second inside the tolerance, not before.
  EXPECT_GE(kept[0]["time"].get<double>(), 1.0);

  // Written as every save is: under the lock beside the file, a new file
  // renamed over the old, no temporary file left, and it reads back whole.
  EXPECT_NE(inodeOf(p.file), before);
  EXPECT_EQ(p.entries(), (std::vector<std::string>{"A4.wav", "piano.json", "piano.json.lock"}));
  const PianoFileResult read = readPianoFile(p.file);
  ASSERT_TRUE(read.piano) << read.error;
  ASSERT_EQ(read.piano->readings.size(), 1u);
  const TunedReading& r = read.piano->readings[0];
  EXPECT_EQ(r.key, 48);
  EXPECT_EQ(r.partial, 1);
  EXPECT_EQ(r.target, 440.0);
  ASSERT_TRUE(r.measured.has_value());
  // The string reading of a clean synthetic string: partial 1 to a
  // hundredth of a cent, B to a per cent, every partial below 18 kHz clear.
  EXPECT_NEAR(vp::cents(r.measured->partial1Hz, p.strings.f1[48]), 0.0, 0.01);
  EXPECT_NEAR(r.measured->B / p.strings.B[48], 1.0, 0.01);
  EXPECT_GT(r.measured->partial1UncertaintyCents, 0.0);
  EXPECT_GT(r.measured->BUncertainty, 0.0);
  ASSERT_GE(r.measured->partials.size(), 16u);
  for (const MeasuredPartial& m : r.measured->partials) {
    EXPECT_NEAR(vp::cents(m.frequency, p.strings.partial(48, m.number)), 0.0, 0.02) << "partial " << m.number;
    EXPECT_GT(m.uncertaintyCents, 0.0);
  }
  EXPECT_TRUE(tunedThisVisit(*read.piano, std::chrono::system_clock::now()).size() == 1u) << r.when;
}

TEST(FollowKeep, SaysSoInOneLineOfText) {
  PianoFolder p;
  const ProgramRun run = runProgram("follow --keep --piano '" + p.file + "' '" + p.strike(51, -0.2) + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  int lines = 0;
  for (const std::string& line : run.lines()) {
    if (line.find("kept") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find("C5   kept as tuned in " + p.file + " (held -0.20 c)"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 1);
}

TEST(FollowKeep, WithoutTheFlagOrOffTheTargetTheFileIsNotWritten) {
  PianoFolder p;
  const std::string text = slurp(p.file);
  const ino_t inode = inodeOf(p.file);
  // On target, but no --keep.
  const ProgramRun plain = runProgram("follow --json --key A4 --piano '" + p.file + "' '" + p.strike(48, 0.0) + "'");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(keptLines(plain).empty());
  // With --keep, but 2 cents sharp: never inside the tolerance.
  const ProgramRun sharp =
      runProgram("follow --json --keep --key A4 --piano '" + p.file + "' '" + p.strike(48, 2.0) + "'");
  ASSERT_EQ(sharp.status, 0) << sharp.err;
  EXPECT_TRUE(keptLines(sharp).empty());
  EXPECT_EQ(slurp(p.file), text);
  EXPECT_EQ(inodeOf(p.file), inode) << "written again";
}

TEST(FollowKeep, NeedsAPianoFile) {
  PianoFolder p;
  const ProgramRun run = runProgram("follow --keep '" + p.strike(48, 0.0) + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "piano-tuning follow: --keep needs --piano FILE: the file tuned keys are kept in\n"
                     "see piano-tuning follow --help\n");
  EXPECT_EQ(run.out, "");
}

// C4 kept 0.4 cent sharp: C5, one 4:2 octave up, is placed so its partial 2
// meets C4's partial 4 as measured, with C5's own B (as the string reading
// finds it when C5 is struck) converting to its partial 1.
TEST(FollowKeep, TheNextKeysTargetIsPlacedAgainstTheKeptString) {
  PianoFolder p;
  ASSERT_EQ(runProgram("follow --keep --key C4 --piano '" + p.file + "' '" + p.strike(39, 0.4) + "'").status, 0);
  const PianoFileResult read = readPianoFile(p.file);
  ASSERT_TRUE(read.piano && read.piano->readings.size() == 1u && read.piano->readings[0].measured);
  const StringMeasurement& c4 = *read.piano->readings[0].measured;

  const KeyTarget curve = p.target(51);
  const std::string c5 = p.strike(51, 0.0);
  TuneSetup setup;
  setup.piano = p.file;
  std::string why;
  const std::unique_ptr<tune::Session> session = makeTuneSession(&setup, &why);
  ASSERT_TRUE(session) << why;
  session->lock(51);
  // The struck string named: its B now converts between its partials.
  std::vector<tune::SessionReading> readings;
  std::vector<int16_t> sound = p.strings.strike(51, 1.5);
  session->push(sound.data(), sound.size(), &readings);
  const tune::KeyTarget& t = session->target();
  EXPECT_NEAR(t.B / p.strings.B[51], 1.0, 0.01) << "the struck string's B";
  EXPECT_NEAR(vp::cents(t.partialHz(2), c4.partialHz(4)), 0.0, 1e-6);
  // Which lies about C4's 0.4 cent above the curve's own target.
  EXPECT_NEAR(vp::cents(t.partial1Hz, curve.partial1Hz), 0.4, 0.1);

  // And `follow` reads C5's string on the curve's target 0.4 cent flat.
  const ProgramRun run = runProgram("follow --json --key C5 --piano '" + p.file + "' '" + c5 + "'");
  std::vector<double> cents;
  for (const std::string& line : run.lines()) {
    const json r = json::parse(line);
    if (!r["key"].is_null() && r["time"].get<double>() > 0.6) cents.push_back(r["cents"].get<double>());
  }
  ASSERT_FALSE(cents.empty());
  std::sort(cents.begin(), cents.end());
  EXPECT_NEAR(cents[cents.size() / 2], -vp::cents(t.partial1Hz, curve.partial1Hz), 0.01);
}

}  // namespace
