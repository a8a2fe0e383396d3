// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// measure-goals, the harness: its figures from a stand-in program whose
// readings are known line by line (time to the key, share of the sustain,
// readings under a wrong key, the steady error, the unison beat when follow
// gives one, the string reading's error and coverage), and its refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr double kHop = 1024.0 / 44100.0;  // follow's readings, 43 a second

// A stand-in for the program: `follow SOUND --json` prints SOUND.follow,
// `analyze SOUND ...` SOUND.analyze, `beats SOUND --json` SOUND.beats.
std::string standIn() {
  const std::string path = testDataPath("program.sh");
  std::ofstream(path) << "#!/bin/sh\n"
                         "case $1 in follow) exec cat \"$2.follow\";; analyze) exec cat \"$2.analyze\";;\n"
                         "  beats) exec cat \"$2.beats\";; esac\n"
                         "exit 3\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// A folder with the sound of a strikegen score, note.wav, and its truth.
std::string scored(const std::string& name, const std::string& score, json* truth) {
  const std::string folder = testDataPath(name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const ProgramRun run = runExecutable(TUNING_STRIKEGEN, "'" + score + "' '" + folder + "/note.wav'");
  EXPECT_EQ(run.status, 0) << run.err;
  std::ifstream in(folder + "/note.json");
  *truth = json::parse(in);
  return folder;
}

// A folder with one struck tone and its truth.
std::string material(const std::string& name, const std::string& tone, json* truth) {
  return scored(name, "{\"seconds\": 3, \"strikes\": [{\"time\": 0.2, \"tone\": \"" + tone + "\"}]}", truth);
}

json measure(const std::string& folders, const std::string& options = "") {
  const ProgramRun run =
      runExecutable(TUNING_MEASURE_GOALS, folders + " --program '" + standIn() + "' --json " + options);
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out, nullptr, false);
}

// measure-goals --beats on `folder`, whose note.wav the stand-in counts as
// `rates` (seconds 1, 2, ...; null: no rate) and follows with no reading:
// the folder's beat rows.
json countedBeats(const std::string& folder, const std::vector<json>& rates) {
  std::ofstream lines(folder + "/note.wav.beats");
  for (size_t k = 0; k < rates.size(); ++k) {
    lines << json{{"time", k + 1}, {"rate", rates[k]}, {"confidence", 0.9}}.dump() << "\n";
  }
  lines.close();
  std::ofstream(folder + "/note.wav.follow") << "";
  return measure("'" + folder + "'", "--beats")[folder]["beats"];
}

TEST(MeasureGoals, FiguresOfASingleString) {
  json truth;
  const std::string folder = material("single", "A4,strings=1", &truth);
  const double cents = truth["strikes"][0]["strings"][0]["cents"].get<double>();
  // Nothing until 0.45 s, an A5 at 0.3 s, A4 0.5 cent sharp from 0.45 s,
  // one A3 at 2.0 s.
  std::ofstream lines(folder + "/note.wav.follow");
  int spanReadings = 0, inSustain = 0, rightInSustain = 0;
  double firstRight = -1.0;
  for (int k = 1; k * kHop < 3.0; ++k) {
    const double t = k * kHop;
    json line = {{"time", t}, {"key", nullptr}, {"locked", false}};
    std::string key;
    if (std::fabs(t - 0.3) < kHop / 2) key = "A5";
    if (t >= 0.45) key = std::fabs(t - 2.0) < kHop / 2 ? "A3" : "A4";
    if (!key.empty()) {
      line["key"] = key;
      line["partial"] = 1;
      line["cents"] = key == "A4" ? cents + 0.5 : 30.0;
    }
    if (key == "A4" && firstRight < 0.0) firstRight = t;
    spanReadings += t >= 0.2 ? 1 : 0;
    if (t >= 0.7) {
      ++inSustain;
      rightInSustain += key == "A4" ? 1 : 0;
    }
    lines << line.dump() << "\n";
  }
  lines.close();
  const json report = measure("'" + folder + "'");
  const json& r = report[folder]["single notes"]["registers"]["C4-B4"];
  EXPECT_EQ(r["strikes"], 1);
  EXPECT_EQ(r["named"], 1);
  EXPECT_EQ(r["in_goal"], 1);
  EXPECT_EQ(r["as_loud"], 0) << "struck in silence";
  EXPECT_NEAR(r["t_key_median"].get<double>(), firstRight - 0.2, 1e-9);
  EXPECT_NEAR(r["sustain_median"].get<double>(), static_cast<double>(rightInSustain) / inSustain, 1e-9);
  EXPECT_NEAR(r["wrong_percent"].get<double>(), 200.0 / spanReadings, 1e-9);
  EXPECT_NEAR(r["wrong_after_percent"].get<double>(), 100.0 / spanReadings, 1e-9);
  EXPECT_NEAR(r["single_median_error"].get<double>(), 0.5, 1e-9);
  EXPECT_NEAR(r["single_std"].get<double>(), 0.0, 1e-9);
  EXPECT_FALSE(r["beat_field"].get<bool>());
  EXPECT_TRUE(r["beat_error"].is_null());
  EXPECT_EQ(report[folder]["single notes"]["registers"]["A0-B1"]["strikes"], 0);
  EXPECT_EQ(report[folder]["single notes"]["strikes"][0]["key"], "A4");
}

// Follow's "unison_beat", once it gives one: against the truth at the
// listened partial; none should be shown for a single string.
TEST(MeasureGoals, UnisonBeatAgainstTheTruth) {
  json truth;
  const std::string unison = material("unison", "A4,strings=2,beats=1", &truth);
  const double beat = truth["strikes"][0]["unison_beats"][1].get<double>();  // partial 2
  json single;
  const std::string alone = material("alone", "A4,strings=1", &single);
  for (const auto& [folder, shown] : {std::pair{unison, 1.1 * beat}, std::pair{alone, 0.4}}) {
    std::ofstream lines(folder + "/note.wav.follow");
    for (int k = 1; k * kHop < 3.0; ++k) {
      const bool none = folder == alone && k % 4 != 0;  // a beat shown on a quarter of the readings
      json line = {{"time", k * kHop}, {"key", "A4"}, {"partial", 2}, {"cents", 0.0}};
      line["unison_beat"] = none ? json(nullptr) : json(shown);
      lines << line.dump() << "\n";
    }
  }
  const json report = measure("'" + unison + "' '" + alone + "'");
  const json& two = report[unison]["single notes"]["registers"]["C4-B4"];
  EXPECT_TRUE(two["beat_field"].get<bool>());
  EXPECT_NEAR(two["beat_error"].get<double>(), 0.1, 1e-9);
  const json& one = report[alone]["single notes"]["registers"]["C4-B4"];
  EXPECT_NEAR(one["beat_shown_single"].get<double>(), 0.25, 0.02);
}

// --precise: the string reading at five starts against the true partial 1,
// each difference judged by the stated uncertainty.
TEST(MeasureGoals, StringReadingErrorAndItsCoverage) {
  json truth;
  const std::string folder = material("precise", "C2,strings=1", &truth);
  const double partial1 = truth["strikes"][0]["strings"][0]["partial1"].get<double>();
  std::ofstream(folder + "/note.wav.follow") << "";
  std::ofstream(folder + "/note.wav.analyze")
      << json{{"string", {{"partial1", partial1 * std::exp2(0.3 / 1200.0)}, {"cents_uncertainty", 0.2}}}}.dump()
      << "\n";
  const json report = measure("'" + folder + "'", "--precise");
  const json& r = report[folder]["single notes"]["registers"]["C2-B2"];
  EXPECT_NEAR(r["partial1_error"].get<double>(), 0.3, 1e-6);
  EXPECT_EQ(r["within_1u"], 0.0);
  EXPECT_EQ(r["within_2u"], 1.0);
  EXPECT_NEAR(r["uncertainty"].get<double>(), 0.2, 1e-12);
  EXPECT_NEAR(r["partial1_spread"].get<double>(), 0.0, 1e-9);
  EXPECT_EQ(r["named"], 0) << "no reading at all: never named";
}

// --beats: two single strings struck together, counted against the beat of
// their lowest coinciding partials (a major third: 5 of the lower, 4 of the
// upper), from 2 s after the strike.
TEST(MeasureGoals, IntervalBeatsAgainstTheCoincidingPartials) {
  json truth;
  const std::string folder = scored("interval", R"({"seconds": 9, "strikes": [
      {"time": 0.5, "tone": "F3,strings=1", "level": 0.3}, {"time": 0.5, "tone": "A3,strings=1", "level": 0.3}]})",
                                    &truth);
  const double beat = std::fabs(truth["strikes"][0]["strings"][0]["partials"][4].get<double>() -
                                truth["strikes"][1]["strings"][0]["partials"][3].get<double>());
  // Seconds 1..8: nothing until 4 s, then the rate, 20 % off at 6 s.
  std::vector<json> rates;
  for (int t = 1; t <= 8; ++t) rates.push_back(t < 4 ? json(nullptr) : json(t == 6 ? 1.2 * beat : 1.02 * beat));
  const json m3 = countedBeats(folder, rates)["M3"];
  EXPECT_EQ(m3["files"], 1);
  EXPECT_NEAR(m3["truth_low"].get<double>(), beat, 1e-9);
  EXPECT_NEAR(m3["shown"].get<double>(), 5.0 / 6.0, 1e-9);  // seconds 4..8 of 3..8
  EXPECT_NEAR(m3["right"].get<double>(), 4.0 / 5.0, 1e-9);
  EXPECT_EQ(m3["meeting_goals"], 0) << "one rate 20 % off";
  EXPECT_EQ(m3["each"][0]["partials"], json({5, 4}));
}

// --beats on a unison: its count against the beat at partial 1, and a
// second without a rate after one was shown, while the note sounds, counted
// as dropping out; the seconds before the first rate are no drop.
TEST(MeasureGoals, UnisonCountDroppingOutWhileTheNoteSounds) {
  // A3 decays slowly: it sounds within 40 dB of its strike to the end.
  json truth;
  const std::string folder =
      scored("steady", R"({"seconds": 9, "strikes": [{"time": 0.5, "tone": "A3,strings=2,beats=1", "level": 0.3}]})",
             &truth);
  // Seconds 1..8: nothing until 2 s, the rate, none at 6 s.
  std::vector<json> rates;
  for (int t = 1; t <= 8; ++t) rates.push_back(t < 2 || t == 6 ? json(nullptr) : json(1.01));
  const json unison = countedBeats(folder, rates)["unison"];
  EXPECT_EQ(unison["files"], 1);
  EXPECT_NEAR(unison["truth_low"].get<double>(), 1.0, 0.01);
  EXPECT_NEAR(unison["shown"].get<double>(), 5.0 / 6.0, 1e-9);  // seconds 3..8, none at 6
  EXPECT_NEAR(unison["right"].get<double>(), 1.0, 1e-9);
  EXPECT_EQ(unison["dropping"], 1);
  EXPECT_EQ(unison["each"][0]["dropped"], 1) << "the second at 6 s alone";
}

TEST(MeasureGoals, FolderWithoutTruthIsRefused) {
  const std::string empty = testDataPath("empty");
  fs::create_directories(empty);
  const ProgramRun run = runExecutable(TUNING_MEASURE_GOALS, "'" + empty + "' --program '" + standIn() + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("holds no truth file"), std::string::npos) << run.err;
  const ProgramRun missing =
      runExecutable(TUNING_MEASURE_GOALS, "'" + empty + "' --program '" + testDataPath("no-program") + "'");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no program at"), std::string::npos) << missing.err;
}

}  // namespace
