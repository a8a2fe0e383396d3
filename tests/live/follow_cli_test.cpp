// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `piano-tuning follow` on generated files: the exact schema of each line,
// the reading of a test tone at a known offset, a sequence of struck keys
// followed within 0.3 s of each strike, a locked key, silence, and the
// refusals.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sources/tone.h"
#include "tests/support/program_run.h"

namespace {

using json = nlohmann::ordered_json;

std::vector<json> readings(const ProgramRun& run) {
  std::vector<json> out;
  for (const std::string& line : run.lines()) out.push_back(json::parse(line));
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

// Partial 1 of the test tone against equal temperament: its detuning plus
// the stretch of its B (partial 1 lies at f0 sqrt(1 + B)).
double toneCents(const std::string& tone) {
  ToneSpec spec;
  std::string error;
  EXPECT_TRUE(parseToneSpec(tone, &spec, &error)) << error;
  return spec.cents + 600.0 * std::log2(1.0 + spec.effectiveInharmonicity());
}

TEST(FollowCommand, EachLineHasTheSchemaAndTheToneReadsItsOffset) {
  const std::string file = testDataPath("a4.wav");
  writeToneFile("A4,cents=2,beats=0", file, 3.0);
  const ProgramRun run = runProgram("follow --json '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto lines = readings(run);
  ASSERT_GT(lines.size(), 100u);
  std::vector<double> cents;
  int read = 0;
  for (const json& r : lines) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    if (r["key"].is_null()) {
      EXPECT_EQ(keys, (std::vector<std::string>{"time", "key", "locked"})) << r.dump();
      continue;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "key", "partial", "frequency", "target", "cents", "unison_beat",
                                              "locked"}))
        << r.dump();
    EXPECT_TRUE(r["unison_beat"].is_null()) << "one string shows no unison beat: " << r.dump();
    EXPECT_TRUE(r["time"].is_number_float());
    EXPECT_EQ(r["key"], "A4");
    EXPECT_EQ(r["partial"], 1);
    EXPECT_EQ(r["target"], 440.0);
    EXPECT_EQ(r["locked"], false);
    ++read;
    if (r["time"].get<double>() > 0.5) cents.push_back(r["cents"].get<double>());
  }
  // At least 40 readings a second once the key is named (0.2 s in).
  EXPECT_GE(read / 2.8, 40.0);
  EXPECT_NEAR(median(cents), toneCents("A4,cents=2,beats=0"), 0.1);
}

// Keys struck one after another, each sounding 1.2 s: the right key within
// 0.3 s of each strike, and a wrong key for under 1 % of the readings.
TEST(FollowCommand, FollowsASequenceOfStruckKeys) {
  const std::vector<std::string> keys = {"A4", "C2", "A0", "C7", "E5", "G#3", "C8", "D1"};
  constexpr double kNote = 1.2;
  const std::string file = testDataPath("sequence.wav");
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    for (const std::string& key : keys) {
      ToneSpec spec;
      std::string error;
      ASSERT_TRUE(parseToneSpec(key + ",cents=-1.5", &spec, &error)) << error;
      ToneGenerator tone(spec, 44100.0);
      std::vector<int16_t> samples(static_cast<size_t>(kNote * 44100));
      tone.render(samples.data(), samples.size());
      sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
    }
    sf_close(out);
  }
  const ProgramRun run = runProgram("follow --json '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  int wrong = 0;
  int total = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    double firstRight = -1.0;
    for (const json& r : readings(run)) {
      const double since = r["time"].get<double>() - k * kNote;
      if (since < 0.0 || since >= kNote) continue;
      ++total;
      if (r["key"].is_null()) continue;
      if (r["key"] == keys[k]) {
        if (firstRight < 0.0) firstRight = since;
      } else {
        ++wrong;
      }
    }
    EXPECT_GE(firstRight, 0.0) << keys[k] << " never read";
    EXPECT_LE(firstRight, 0.3) << keys[k];
  }
  EXPECT_LT(wrong, 0.01 * total) << wrong << " of " << total;
}

TEST(FollowCommand, LockedKeySilenceAndRefusals) {
  const std::string tone = testDataPath("c4.wav");
  writeToneFile("C4", tone, 2.0);
  // Locked on A4 while C4 sounds: nothing of A4 to read.
  for (const json& r : readings(runProgram("follow --json --key A4 '" + tone + "'"))) {
    EXPECT_TRUE(r["key"].is_null()) << r.dump();
    EXPECT_EQ(r["locked"], true);
  }
  // Locked on C4 with partial 2 listened to.
  const auto locked = readings(runProgram("follow --json --key C4 --partial 2 '" + tone + "'"));
  ASSERT_FALSE(locked.empty());
  EXPECT_EQ(locked.back()["key"], "C4");
  EXPECT_EQ(locked.back()["partial"], 2);
  // Partial 2 read against a target stretched by the string's own B gives
  // the cents of partial 1.
  std::vector<double> cents;
  for (const json& r : locked) {
    if (!r["key"].is_null() && r["time"].get<double>() > 0.6) cents.push_back(r["cents"].get<double>());
  }
  EXPECT_NEAR(median(cents), toneCents("C4"), 0.1);

  const std::string silence = testDataPath("silence.wav");
  {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(silence.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    const std::vector<int16_t> zeros(44100, 0);
    sf_write_short(out, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(out);
  }
  const ProgramRun quiet = runProgram("follow --json '" + silence + "'");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  for (const json& r : readings(quiet)) EXPECT_TRUE(r["key"].is_null()) << r.dump();

  const ProgramRun missing = runProgram("follow '" + testDataPath("absent.wav") + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("absent.wav"), std::string::npos) << missing.err;
  for (const std::string& bad : {"--key H4", "--partial 40", "--a4 300"}) {
    const ProgramRun refused = runProgram("follow " + std::string(bad) + " '" + tone + "'");
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.err.find("piano-tuning follow: "), std::string::npos) << refused.err;
  }
}

}  // namespace
