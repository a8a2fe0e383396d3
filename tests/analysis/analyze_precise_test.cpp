// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `analyze --precise`: the string reading of each record as one "string"
// member after every other key, run as the program on files written by the
// tone generator. The schema is checked key by key, in order, with each
// value's JSON type; the rest of each line must be the line without
// --precise, byte for byte.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/program_run.h"

namespace {

using Json = nlohmann::ordered_json;

// The tone generator's tone written to a file of this test; "" writes two
// seconds of digital silence.
std::string writeTone(const std::string& name, const std::string& tone, const std::string& extra = "--seconds 3") {
  const std::string path = testDataPath(name);
  if (tone.empty()) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<short> zeros(88200, 0);
    sf_writef_short(file, zeros.data(), static_cast<sf_count_t>(zeros.size()));
    sf_close(file);
    return path;
  }
  const std::string command = std::string("'") + TUNING_TONEGEN + "' '" + tone + "' '" + path + "' " + extra;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

ProgramRun analyze(const std::string& args) { return runProgram("analyze " + args); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Checks the "string" object's keys in order and each value's JSON type.
void expectStringSchema(const Json& s) {
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(keysOf(s), (std::vector<std::string>{"key", "key_number", "a4", "f0", "partial1", "cents",
                                                 "cents_uncertainty", "B", "B_uncertainty", "partials"}));
  EXPECT_TRUE(s["key"].is_string());
  EXPECT_TRUE(s["key_number"].is_number_integer());
  for (const char* key : {"a4", "f0", "partial1", "cents", "cents_uncertainty", "B", "B_uncertainty"}) {
    EXPECT_TRUE(s[key].is_number_float()) << key;
  }
  ASSERT_TRUE(s["partials"].is_array());
  ASSERT_FALSE(s["partials"].empty());
  int previous = 0;
  for (const Json& p : s["partials"]) {
    EXPECT_EQ(keysOf(p), (std::vector<std::string>{"number", "frequency", "amplitude_db", "snr_db",
                                                   "uncertainty_cents", "used"}));
    EXPECT_TRUE(p["number"].is_number_integer());
    for (const char* key : {"frequency", "amplitude_db", "snr_db", "uncertainty_cents"}) {
      EXPECT_TRUE(p[key].is_number_float()) << key;
    }
    EXPECT_TRUE(p["used"].is_boolean());
    EXPECT_GT(p["number"].get<int>(), previous) << "partials in order of number";
    previous = p["number"].get<int>();
  }
}

struct ToneCase {
  const char* name;
  const char* tone;
  const char* key;
  int keyNumber;
  double cents;  // partial 1 against the key at A4 = 440 Hz
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class AnalyzePrecise : public testing::TestWithParam<ToneCase> {};

// The tone's partial 1 is its fundamental stretched by sqrt(1 + B): at A4
// the tone's own B is 4e-4 (+0.35 cent), elsewhere the B given.
// 0.05 cent is far above the reading's error on a clean tone and far below
// the stretch, so a reading that left out the stretch fails.
TEST_P(AnalyzePrecise, StringMemberHasTheSchemaAndTheReading) {
  const ToneCase& c = GetParam();
  const std::string file = writeTone("tone.wav", c.tone);
  const ProgramRun run = analyze("--json --precise '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = lines(run.out);
  ASSERT_EQ(out.size(), 1u) << run.out;
  const Json line = Json::parse(out[0]);
  const std::vector<std::string> keys = keysOf(line);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), "string") << "added last";
  EXPECT_EQ(keys.size(), 11u);
  const Json& s = line["string"];
  expectStringSchema(s);
  EXPECT_EQ(s["key"], c.key);
  EXPECT_EQ(s["key_number"], c.keyNumber);
  EXPECT_EQ(s["a4"].get<double>(), 440.0);
  EXPECT_NE(out[0].find("\"a4\": 440.0,"), std::string::npos) << "round-trip text keeps the .0";
  EXPECT_NEAR(s["cents"].get<double>(), c.cents, 0.05);
  const double partial1 = s["partials"][0]["frequency"].get<double>();
  EXPECT_EQ(s["partials"][0]["number"], 1);
  EXPECT_EQ(s["partial1"].get<double>(), partial1) << "partial 1 clear of the noise: taken as measured";
}

INSTANTIATE_TEST_SUITE_P(
    Tones, AnalyzePrecise,
    testing::Values(ToneCase{"A4ThreeCentsSharp", "A4,cents=3", "A4", 48,
                             3.0 + 600.0 * std::log2(1.0004)},
                    ToneCase{"C2StiffString", "C2,b=0.0003", "C2", 15, 600.0 * std::log2(1.0003)},
                    ToneCase{"Fs6FlatAndStiff", "F#6,cents=-2,b=0.0015", "F#6", 69,
                             -2.0 + 600.0 * std::log2(1.0015)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzePreciseCli, SilenceReadsNoString) {
  const std::string quiet = writeTone("silence.wav", "");
  const ProgramRun run = analyze("--json --precise '" + quiet + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const Json line = Json::parse(lines(run.out).at(0));
  EXPECT_EQ(keysOf(line).back(), "string");
  EXPECT_TRUE(line["string"].is_null());
  EXPECT_NE(run.out.find(", \"string\": null}"), std::string::npos) << run.out;
}

// Another A4 moves every reading by the same interval: 1200 log2(440/442)
// cents, exactly but for rounding; the frequencies stay.
TEST(AnalyzePreciseCli, A4MovesTheCentsOnly) {
  const std::string file = writeTone("a4.wav", "A4,cents=3");
  const ProgramRun at440 = analyze("--json --precise '" + file + "'");
  const ProgramRun at442 = analyze("--json --precise --a4 442 '" + file + "'");
  ASSERT_EQ(at440.status, 0) << at440.err;
  ASSERT_EQ(at442.status, 0) << at442.err;
  const Json s440 = Json::parse(lines(at440.out).at(0))["string"];
  const Json s442 = Json::parse(lines(at442.out).at(0))["string"];
  expectStringSchema(s442);
  EXPECT_EQ(s442["a4"].get<double>(), 442.0);
  EXPECT_EQ(s442["key"], "A4");
  EXPECT_NEAR(s442["cents"].get<double>() - s440["cents"].get<double>(), 1200.0 * std::log2(440.0 / 442.0), 1e-9);
  EXPECT_EQ(s442["partial1"].get<double>(), s440["partial1"].get<double>());
  // The partials' own cents stay on A4 = 440 Hz.
  EXPECT_EQ(Json::parse(lines(at442.out).at(0))["partials"], Json::parse(lines(at440.out).at(0))["partials"]);
}

// With --precise every line is the line without it plus the one member, for
// the default record and for every record option changed.
TEST(AnalyzePreciseCli, OtherKeysStayByteForByte) {
  const std::vector<std::string> files = {writeTone("a4.wav", "A4,beats=0.3"), writeTone("c8.wav", "C8", "--seconds 2"),
                                          writeTone("cs2.wav", "C#2,b=0.0004"), writeTone("silence.wav", "")};
  std::string names;
  for (const std::string& f : files) names += " '" + f + "'";
  for (const std::string options : {"", "--at 0.5 --shift 0 --points 4096 --threshold 5 --first-peak"}) {
    SCOPED_TRACE(options);
    const ProgramRun plain = analyze("--json " + options + names);
    const ProgramRun precise = analyze("--json --precise " + options + names);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(precise.status, 0) << precise.err;
    const auto want = lines(plain.out);
    const auto got = lines(precise.out);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const size_t at = got[i].rfind(", \"string\": ");
      ASSERT_NE(at, std::string::npos) << got[i];
      EXPECT_EQ(got[i].substr(0, at) + "}", want[i]) << files[i];
    }
  }
}

TEST(AnalyzePreciseCli, TextFormGainsTheStringLines) {
  const std::string file = writeTone("a4.wav", "A4,cents=3");
  const std::string quiet = writeTone("silence.wav", "");
  const ProgramRun run = analyze("--precise --a4 441 '" + file + "' '" + quiet + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("note: A4"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  string: A4 (key 48), "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" cents on A4 = 441.0 Hz"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("partial 1 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(measured)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  string: none (no string found)"), std::string::npos) << run.out;
  const ProgramRun plain = analyze("'" + file + "'");
  EXPECT_EQ(plain.out.find("string"), std::string::npos) << "only with --precise";
}

// A record too short for the reading is no string, with the reason said.
TEST(AnalyzePreciseCli, ShortRecordIsNoStringWithAWarning) {
  const std::string file = writeTone("a4.wav", "A4");
  const ProgramRun run = analyze("--json --precise --points 2048 '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Json::parse(lines(run.out).at(0))["string"].is_null());
  EXPECT_NE(run.err.find("warning: " + file + ": no string reading: "), std::string::npos) << run.err;
}

struct BadA4 {
  const char* name;
  const char* args;
  const char* message;
};
void PrintTo(const BadA4& c, std::ostream* os) { *os << c.name; }

class AnalyzeBadA4 : public testing::TestWithParam<BadA4> {};

TEST_P(AnalyzeBadA4, OneLineAndStatusTwo) {
  const ProgramRun run = analyze(GetParam().args);
  EXPECT_EQ(run.status, 2);
  // One line with the reason, then where the help is.
  const std::string first = run.err.substr(0, run.err.find('\n'));
  EXPECT_EQ(first.rfind("piano-tuning analyze: ", 0), 0u) << run.err;
  EXPECT_NE(first.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.err, first + "\nsee piano-tuning analyze --help\n");
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, AnalyzeBadA4,
    testing::Values(BadA4{"withoutPrecise", "x.wav --a4 442", "--a4 needs --precise"},
                    BadA4{"belowRange", "x.wav --precise --a4 399.9", "--a4 needs a frequency from 400 to 480 Hz, not '399.9'"},
                    BadA4{"aboveRange", "x.wav --precise --a4 481", "--a4 needs a frequency from 400 to 480 Hz"},
                    BadA4{"notANumber", "x.wav --precise --a4 high", "not 'high'"},
                    BadA4{"notFinite", "x.wav --precise --a4 nan", "--a4 needs a frequency"},
                    BadA4{"missingValue", "x.wav --precise --a4", "--a4 needs a value: a frequency from 400 to 480 Hz"},
                    BadA4{"preciseWithValue", "x.wav --precise=1", "--precise takes no value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzePreciseCli, HelpListsPreciseAndA4) {
  const ProgramRun run = analyze("--help");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("--precise"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("--a4 HZ"), std::string::npos) << run.out;
}

}  // namespace
