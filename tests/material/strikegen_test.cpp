// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// strikegen, the sequencer of struck keys: its sound is the tones (or the
// one-note files) laid at their times, damped when the next key is struck,
// at the loudness asked; its truth file says exactly that; a bad score is
// refused with a message and writes nothing.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/sources/sound_file.h"
#include "platform/sources/tone.h"
#include "tests/support/program_run.h"

namespace {

using nlohmann::json;

struct Made {
  ProgramRun run;
  std::vector<short> sound;
  json truth;
};

// Runs strikegen on `score` (written to a file) and reads what it wrote.
Made strikegen(const std::string& score) {
  const std::string scorePath = testDataPath("score.json");
  const std::string soundPath = testDataPath("out.wav");
  std::filesystem::remove(soundPath);
  std::filesystem::remove(testDataPath("out.json"));
  std::ofstream(scorePath) << score;
  Made made;
  made.run = runExecutable(TUNING_STRIKEGEN, "'" + scorePath + "' '" + soundPath + "'");
  if (made.run.status != 0) return made;
  std::string error;
  EXPECT_TRUE(loadSoundFile(soundPath, &made.sound, &error)) << error;
  std::ifstream truth(testDataPath("out.json"));
  made.truth = json::parse(truth);
  return made;
}

double rms(const std::vector<short>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// A tone struck at 0.5 s and damped at 2.0 s is the generator's own strike
// with its damper 1.5 s in, sample for sample, silence before.
TEST(Strikegen, SoundIsTheToneAtItsTime) {
  const Made made = strikegen(R"({"seconds": 3, "strikes": [
      {"time": 0.5, "tone": "C3,strings=3,spread=1,hammer=-20", "level": 0.3, "damp": 2.0}]})");
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  ASSERT_EQ(made.sound.size(), 3u * 44100u);
  ToneSpec spec;
  ASSERT_TRUE(parseToneSpec("C3,strings=3,spread=1,hammer=-20,level=0.3", &spec, nullptr));
  spec.strikePeriod = 1.5 + kToneDamperLeadSeconds;
  ToneGenerator generator(spec, 44100.0);
  std::vector<double> want(made.sound.size() - 22050, 0.0);
  generator.mix(want.data(), static_cast<size_t>(spec.strikePeriod * 44100.0));
  for (size_t i = 0; i < 22050; ++i) ASSERT_EQ(made.sound[i], 0) << i;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(made.sound[22050 + i], static_cast<short>(std::nearbyint(want[i]))) << i;
  }
}

TEST(Strikegen, TruthSaysWhatWasStruckWhen) {
  const Made made = strikegen(R"({"strikes": [
      {"time": 3.0, "tone": "A#0,wound=-8:-4,strings=1", "level": 0.2},
      {"time": 0.5, "tone": "A4,strings=2,spread=2,gains=0:-3", "level": 0.3},
      {"time": 6.0, "tone": "441.5,offsets=-1:0:1.5", "level": 0.3, "damp": 8.0}]})");
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  const json& strikes = made.truth["strikes"];
  ASSERT_EQ(strikes.size(), 3u);
  EXPECT_EQ(made.truth["sound"], std::filesystem::path(testDataPath("out.wav")).filename().string());
  EXPECT_EQ(made.truth["seconds"], 10.0);  // 2 s after the last damper
  // In time order, each damped when the next is struck.
  EXPECT_EQ(strikes[0]["time"], 0.5);
  EXPECT_EQ(strikes[0]["key"], "A4");
  EXPECT_EQ(strikes[0]["key_number"], 48);
  EXPECT_EQ(strikes[0]["damp"], 3.0);
  EXPECT_EQ(strikes[1]["key"], "A#0");
  EXPECT_EQ(strikes[1]["damp"], 6.0);
  EXPECT_EQ(strikes[2]["key"], "A4");  // 441.5 Hz lies nearest A4
  EXPECT_EQ(strikes[2]["damp"], 8.0);
  EXPECT_EQ(strikes[0]["source"], "tone:A4,strings=2,spread=2,gains=0:-3");
  EXPECT_TRUE(strikes[0]["rise_db"].is_null()) << "struck in silence";

  // Every string's partials as the generator has them.
  ToneSpec spec;
  ASSERT_TRUE(parseToneSpec("A#0,wound=-8:-4,strings=1", &spec, nullptr));
  const std::vector<ToneString> strings = toneStrings(spec);
  const json& wound = strikes[1]["strings"];
  ASSERT_EQ(wound.size(), 1u);
  EXPECT_EQ(wound[0]["partials"].get<std::vector<double>>(), strings[0].partials);
  EXPECT_EQ(wound[0]["partial1"], strings[0].partials[0]);
  EXPECT_EQ(wound[0]["B"], spec.effectiveInharmonicity());
  EXPECT_NEAR(wound[0]["cents"].get<double>(),
              1200.0 * std::log2(strings[0].partials[0] / (27.5 * std::exp2(1.0 / 12))), 1e-9);
  EXPECT_EQ(strikes[1]["unison_beats"][0], 0.0);

  // Two strings: the beat of each partial is their difference there.
  const json& unison = strikes[0]["strings"];
  ASSERT_EQ(unison.size(), 2u);
  EXPECT_EQ(unison[1]["gain_db"], -3.0);
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_DOUBLE_EQ(strikes[0]["unison_beats"][n].get<double>(),
                     unison[1]["partials"][n].get<double>() - unison[0]["partials"][n].get<double>());
  }
  // Three equally loud strings: the slowest of the beats of equal weight,
  // here between the two closest strings (-1 and 0 cents).
  const json& three = strikes[2]["strings"];
  EXPECT_DOUBLE_EQ(strikes[2]["unison_beats"][0].get<double>(),
                   three[1]["partial1"].get<double>() - three[0]["partial1"].get<double>());
}

// A key struck as loud as the note it follows: the RMS over the 46 ms after
// the strike stands the asked rise above the RMS over the 46 ms before, in
// the written sound.
TEST(Strikegen, RiseIsMetOnTheWrittenSound) {
  const Made made = strikegen(R"({"strikes": [
      {"time": 0.3, "tone": "C4,strings=2,spread=1", "level": 0.3},
      {"time": 1.5, "tone": "E4,strings=3,spread=0.5", "rise": 1.0},
      {"time": 2.7, "tone": "G4,strings=2,spread=1", "rise": -2.0},
      {"time": 3.9, "tone": "C5,strings=1", "gain": -6}]})");
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  const json& strikes = made.truth["strikes"];
  const size_t window = 2029;  // 46 ms
  for (const auto& [index, rise] : {std::pair{1, 1.0}, std::pair{2, -2.0}}) {
    SCOPED_TRACE(index);
    const auto at = static_cast<size_t>(std::llround(strikes[index]["time"].get<double>() * 44100.0));
    const double measured = 20.0 * std::log10(rms(made.sound, at, at + window) / rms(made.sound, at - window, at));
    EXPECT_NEAR(measured, rise, 0.02);  // 16-bit rounding
    EXPECT_NEAR(strikes[index]["rise_db"].get<double>(), rise, 0.02);
  }
  // A gain scales the tone: its peak lies 6 dB under the tone's own.
  ToneSpec c5;
  ASSERT_TRUE(parseToneSpec("C5,strings=1", &c5, nullptr));
  ToneGenerator generator(c5, 44100.0);
  std::vector<double> own(4410, 0.0);
  generator.mix(own.data(), own.size());
  double peak = 0.0;
  for (const double v : own) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(strikes[3]["peak"].get<double>(), peak / 32767.0 * std::pow(10.0, -6.0 / 20.0), 1e-9);
}

void writeWav(const std::string& path, const std::vector<short>& samples) {
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// A one-note file: its onset (the first sample reaching a tenth of its peak)
// lands on the strike's time, from the score's folder, and the damper fades
// it as it fades a tone.
TEST(Strikegen, SampleOnsetLandsOnItsTimeAndTheDamperFadesIt) {
  std::vector<short> note(3 * 44100, 0);
  for (size_t i = 1000; i < note.size(); ++i) {
    note[i] = static_cast<short>(10000.0 * std::exp(-(i - 1000.0) / 44100.0) * std::sin(0.0627 * (i - 1000.0)));
  }
  note[1000] = 2000;  // the onset: 20 % of the peak
  const std::string name = std::filesystem::path(testDataPath("note.wav")).filename().string();
  writeWav(testDataPath("note.wav"), note);
  const Made made = strikegen(R"({"seconds": 4, "strikes": [
      {"time": 1.0, "sample": ")" +
                              name + R"(", "key": "D#5", "label": "a test note"},
      {"time": 2.0, "tone": "C4", "level": 0.1}]})");
  ASSERT_EQ(made.run.status, 0) << made.run.err;
  const json& first = made.truth["strikes"][0];
  EXPECT_EQ(first["key"], "D#5");
  EXPECT_EQ(first["source"], "a test note");
  EXPECT_EQ(first["damp"], 2.0);
  EXPECT_TRUE(first["strings"].is_null());
  EXPECT_TRUE(first["unison_beats"].is_null());
  for (size_t i = 0; i < 44100; ++i) ASSERT_EQ(made.sound[i], 0) << i;
  EXPECT_EQ(made.sound[44100], 2000);
  EXPECT_EQ(made.sound[44101], note[1001]);
  // 0.5 s after the damper the note is under e^-12 of itself: only the C4.
  ToneSpec c4;
  ASSERT_TRUE(parseToneSpec("C4,level=0.1", &c4, nullptr));
  c4.strikePeriod = 3.0 + kToneDamperLeadSeconds;
  ToneGenerator generator(c4, 44100.0);
  std::vector<double> tone(44100, 0.0);
  generator.mix(tone.data(), tone.size());
  for (size_t i = 22050; i < 44100; ++i) {
    ASSERT_NEAR(made.sound[2 * 44100 + i], std::nearbyint(tone[i]), 1.0) << i;
  }
}

TEST(Strikegen, ScoreMayBeGivenAsText) {
  const std::string sound = testDataPath("inline.wav");
  const ProgramRun run = runExecutable(TUNING_STRIKEGEN, R"('{"strikes": [{"time": 0.1, "tone": "A4"}]}' ')" + sound +
                                                             "' --truth '" + testDataPath("inline-truth.json") + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(testDataPath("inline-truth.json"));
  const json truth = json::parse(in);
  EXPECT_EQ(truth["strikes"][0]["key"], "A4");
  EXPECT_DOUBLE_EQ(truth["seconds"].get<double>(), 4.1);
}

struct BadScore {
  std::string name;
  std::string score;
  std::string mustSay;
};
void PrintTo(const BadScore& c, std::ostream* os) { *os << c.name; }

class StrikegenRefusal : public testing::TestWithParam<BadScore> {};

TEST_P(StrikegenRefusal, SaysWhyAndWritesNothing) {
  const Made made = strikegen(GetParam().score);
  EXPECT_EQ(made.run.status, 2);
  EXPECT_NE(made.run.err.find(GetParam().mustSay), std::string::npos) << made.run.err;
  EXPECT_FALSE(std::filesystem::exists(testDataPath("out.wav")));
  EXPECT_FALSE(std::filesystem::exists(testDataPath("out.json")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrikegenRefusal,
    testing::Values(
        BadScore{"NotJson", "{strikes: [", "the score is not JSON"},
        BadScore{"NoStrikes", R"({"strikes": []})", "needs \"strikes\""},
        BadScore{"NoTime", R"({"strikes": [{"tone": "A4"}]})", "strike 1 needs a \"time\""},
        BadScore{"ToneAndSample", R"({"strikes": [{"time": 0, "tone": "A4", "sample": "x.wav", "key": "A4"}]})",
                 "either a \"tone\" or a \"sample\""},
        BadScore{"BadTone", R"({"strikes": [{"time": 0, "tone": "A4,strings=5"}]})", "strings=5"},
        BadScore{"TimeNotANumber", R"({"strikes": [{"time": "soon", "tone": "A4"}]})", "\"time\" needs a number"},
        BadScore{"DampBeforeTime", R"({"strikes": [{"time": 1, "tone": "A4", "damp": 0.5}]})",
                 "\"damp\" must come more than 0.1 s after"},
        BadScore{"RiseInSilence", R"({"strikes": [{"time": 1, "tone": "A4", "rise": 1}]})",
                 "\"rise\" needs a sound before it"},
        BadScore{"RiseBelowTheDampedNote",
                 R"({"strikes": [{"time": 0, "tone": "A2", "level": 0.5}, {"time": 1, "tone": "A4", "rise": -9}]})",
                 "less than the damped note alone gives"},
        BadScore{"RiseWithLevel", R"({"strikes": [{"time": 1, "tone": "A4", "rise": 1, "level": 0.2}]})",
                 "without \"level\" or \"gain\""},
        BadScore{"Clipping",
                 R"({"strikes": [{"time": 0, "tone": "A4", "level": 0.9}, {"time": 0, "tone": "A4", "level": 0.9}]})",
                 "the sound clips at"},
        BadScore{"SampleWithoutKey", R"({"strikes": [{"time": 0, "sample": "x.wav"}]})", "needs its \"key\""},
        BadScore{"MissingSample", R"({"strikes": [{"time": 0, "sample": "no-such-note.wav", "key": "A4"}]})",
                 "no-such-note.wav"},
        BadScore{"SampleAtAnotherRate", R"({"rate": 48000, "strikes": [{"time": 0, "sample": "x.wav", "key": "A4"}]})",
                 "samples need the score's rate to be 44100"}),
    [](const auto& info) { return info.param.name; });

TEST(Strikegen, UnreadableScoreFileIsNamed) {
  const ProgramRun run =
      runExecutable(TUNING_STRIKEGEN, "'" + testDataPath("no-such-score.json") + "' '" + testDataPath("x.wav") + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot read the score"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no-such-score.json"), std::string::npos) << run.err;
}

}  // namespace
