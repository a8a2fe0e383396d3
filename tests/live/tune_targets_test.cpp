// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the Tune view and `follow` tune each key to is the curve's own target:
// a table over A0..C8 ties the live session's target to what `curve --json`
// prints for the same piano file, and a string made exactly on the curve's
// target of its listened partial reads 0.00 cent in `follow`, at every key,
// with a piano file and (against equal temperament with the string's own B)
// without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tune_setup.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "tests/live/virtual_piano.h"
#include "tests/support/program_run.h"

namespace {

using nlohmann::json;
namespace vp = virtual_piano;

// A piano file with thirteen strings sampled from the virtual grand (their
// B as the law and its scatter make them), so that its curve is a fitted
// one, stretched as a real piano's.
std::string pianoFile() {
  const std::string path = testDataPath("piano.json");
  EXPECT_EQ(writePianoFile(path, vp::sampledPiano(vp::Piano(vp::kGrand), {0, 7, 12, 17, 24, 29, 36, 41, 48, 53, 60, 65, 72},
                                                  "virtual grand")),
            "");
  return path;
}

json curveOf(const std::string& piano) {
  const ProgramRun run = runProgram("curve --json --piano '" + piano + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out, nullptr, false);
}

class EveryKey : public testing::TestWithParam<int> {};

TEST_P(EveryKey, TheTuneViewsTargetIsTheCurves) {
  const int key = GetParam();
  const std::string piano = pianoFile();
  const json curve = curveOf(piano);
  ASSERT_FALSE(curve.is_discarded());
  const json& placed = curve["keys"][static_cast<size_t>(key)];
  TuneSetup setup;
  setup.piano = piano;
  std::string why;
  const std::unique_ptr<tune::Session> session = makeTuneSession(&setup, &why);
  ASSERT_TRUE(session) << why;
  session->lock(key);
  const tune::KeyTarget& target = session->target();
  EXPECT_EQ(target.listenedPartial, placed["partial"].get<int>());
  EXPECT_EQ(target.B, placed["B"].get<double>());
  // The printed numbers round-trip, so these agree to the last bits the
  // session's own arithmetic leaves.
  EXPECT_NEAR(vp::cents(target.partial1Hz, placed["frequency"].get<double>()), 0.0, 1e-9);
  EXPECT_NEAR(vp::cents(target.listenedHz(), placed["partial_frequency"].get<double>()), 0.0, 1e-9);
  // What curve prints says one string: partial 1 at `frequency`, the
  // listened partial where that string puts it.
  EXPECT_NEAR(vp::cents(vp::partialHz(placed["frequency"].get<double>(), placed["B"].get<double>(), target.listenedPartial),
                        placed["partial_frequency"].get<double>()),
              0.0, 1e-9);
  if (key == kKeyA4) EXPECT_EQ(placed["frequency"].get<double>(), 440.0);
}

// Median cents `follow --key KEY` reads on `samples` (readings after 0.6 s,
// when the listened partial's window holds the string alone).
double followCents(int key, const std::vector<int16_t>& samples, const std::string& options) {
  const std::string sound = testDataPath("string.wav");
  EXPECT_TRUE(vp::writeWav(sound, samples));
  const ProgramRun run = runProgram("follow --json --key " + keyName(key) + " " + options + " '" + sound + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<double> cents;
  for (const std::string& line : run.lines()) {
    const json r = json::parse(line);
    if (!r["key"].is_null() && r["time"].get<double>() > 0.6) cents.push_back(r["cents"].get<double>());
  }
  EXPECT_GT(cents.size(), 40u) << keyName(key);
  if (cents.empty()) return NAN;
  std::sort(cents.begin(), cents.end());
  return cents[cents.size() / 2];
}

// 0.01 cent: the reading's own resolution on a clean string, far below the
// 0.5-cent tolerance; what a target off by a convention (600 log2(1 + B):
// 0.26 cent at A0, 7 at C8) or by a B read loosely would exceed.
TEST_P(EveryKey, AStringOnTheCurvesTargetReadsZero) {
  const int key = GetParam();
  const std::string piano = pianoFile();
  const json placed = curveOf(piano)["keys"][static_cast<size_t>(key)];
  vp::Piano strings(vp::kGrand);
  strings.B[key] = placed["B"].get<double>();
  const int n = placed["partial"].get<int>();
  // Partial 1 where the listened partial lands on its target.
  strings.f1[key] = placed["partial_frequency"].get<double>() / (vp::partialHz(1.0, strings.B[key], n));
  EXPECT_NEAR(followCents(key, strings.strike(key, 2.0), "--piano '" + piano + "'"), 0.0, 0.01) << keyName(key);
}

TEST_P(EveryKey, AStringOnEqualTemperamentReadsZeroWithoutAPianoFile) {
  const int key = GetParam();
  vp::Piano strings(vp::kGrand);
  strings.f1[key] = vp::equalTempered(key);
  EXPECT_NEAR(followCents(key, strings.strike(key, 2.0), ""), 0.0, 0.01) << keyName(key);
}

INSTANTIATE_TEST_SUITE_P(A0ToC8, EveryKey, testing::Range(0, kKeyCount), [](const testing::TestParamInfo<int>& info) {
  std::string name = keyName(info.param);
  if (const size_t sharp = name.find('#'); sharp != std::string::npos) name.replace(sharp, 1, "sharp");
  return name;
});

}  // namespace
