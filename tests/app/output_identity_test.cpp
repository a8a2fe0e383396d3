// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the headless commands print, byte for byte: `follow`, `analyze
// --precise` and `curve` over a fixed set of tone-generator sounds and piano
// files, against the output kept in tests/app/expected/. A change that is
// only meant to make the program faster or tidier must leave every byte as
// it was; one meant to change a result shows here as the lines it changed.
//
// After a change meant to alter the output, TUNING_WRITE_EXPECTED=1 writes
// the expected files anew from this build (review the diff before keeping
// it).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

// The sounds: name and the tone generator's arguments. Notes across the
// keyboard, detuned, beating, stretched, at another rate and channel count,
// one that dies early.
struct Sound {
  const char* name;
  const char* tone;
};
constexpr Sound kSounds[] = {
    {"a0.wav", "A0 --seconds 3"},
    {"cs2.wav", "C#2,b=0.0002 --seconds 2"},
    {"e3.wav", "E3,cents=-7,beats=1 --seconds 2"},
    {"a4.wav", "A4,cents=3,beats=0.5,b=0.0004 --seconds 2"},
    {"c6.wav", "C6,beats=2 --seconds 2 --rate 48000 --channels 2"},
    {"c8.wav", "C8 --seconds 2 --tone-seconds 0.3"},
};

// A technician's run of keys in one file: each struck note after the last,
// so the key follower meets onsets, namings and key changes.
constexpr const char* kSequence = "sequence.wav";
constexpr Sound kSequenceParts[] = {
    {"seq-a4.wav", "A4,cents=-4 --seconds 1.5"},
    {"seq-cs2.wav", "C#2,b=0.0002,cents=6 --seconds 2"},
    {"seq-quiet.wav", "A4,level=0.00001 --seconds 0.4"},
    {"seq-e5.wav", "E5,beats=1.5 --seconds 1.2"},
    {"seq-a1.wav", "A1,b=0.0003 --seconds 2.5"},
    {"seq-c7.wav", "C7,cents=9 --seconds 1"},
};

struct OutputCase {
  const char* name;      // also the expected file's name, with .txt
  const char* command;   // the program's arguments, run in the folder of the sounds
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

constexpr OutputCase kCases[] = {
    {"follow_a0", "follow --json a0.wav"},
    {"follow_cs2", "follow --json cs2.wav"},
    {"follow_e3", "follow --json e3.wav"},
    {"follow_a4", "follow --json a4.wav"},
    {"follow_c6", "follow --json c6.wav"},
    {"follow_c8", "follow --json c8.wav"},
    {"follow_sequence", "follow --json sequence.wav"},
    {"follow_sequence_text", "follow sequence.wav"},
    {"follow_locked_partial", "follow --key C#2 --partial 4 --json cs2.wav"},
    {"follow_piano", "follow --piano synthetic-grand-44.json --json sequence.wav"},
    {"analyze_precise_json", "analyze --precise --json a0.wav cs2.wav e3.wav a4.wav c6.wav c8.wav sequence.wav"},
    {"analyze_precise_text", "analyze --precise a0.wav cs2.wav e3.wav a4.wav c6.wav c8.wav"},
    {"analyze_precise_options", "analyze --precise --json --a4 442 --points 8192 --shift 0 a4.wav e3.wav c8.wav"},
    {"analyze_json", "analyze --json a0.wav cs2.wav e3.wav a4.wav c6.wav c8.wav"},
    {"curve_typical", "curve --json"},
    {"curve_12", "curve --piano synthetic-grand-12.json --json"},
    {"curve_44", "curve --piano synthetic-grand-44.json --json"},
    {"curve_88", "curve --piano synthetic-grand-88.json --json"},
    {"curve_88_text", "curve --piano synthetic-grand-88.json --octaves bass=4:2,middle=2:1,treble=4:1"},
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeTone(const std::string& dir, const Sound& s) {
  const std::string spec(s.tone, std::string(s.tone).find(' '));
  const std::string rest = std::string(s.tone).substr(spec.size());
  const std::string command =
      std::string("'") + TUNING_TONEGEN + "' '" + spec + "' '" + dir + "/" + s.name + "'" + rest + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The sequence's parts one after the other, as one 44100 Hz mono file.
void writeSequence(const std::string& dir) {
  std::vector<short> all;
  for (const Sound& part : kSequenceParts) {
    writeTone(dir, part);
    SF_INFO info{};
    SNDFILE* in = sf_open((dir + "/" + part.name).c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<size_t>(info.frames));
    ASSERT_EQ(sf_readf_short(in, samples.data(), info.frames), info.frames);
    sf_close(in);
    all.insert(all.end(), samples.begin(), samples.end());
  }
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open((dir + "/" + kSequence).c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_short(out, all.data(), static_cast<sf_count_t>(all.size())),
            static_cast<sf_count_t>(all.size()));
  sf_close(out);
}

class OutputIdentity : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputIdentity, IsByteForByteAsExpected) {
  const std::string dir = testDataPath("sounds");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string command = GetParam().command;
  for (const Sound& s : kSounds) {
    if (command.find(s.name) != std::string::npos) ASSERT_NO_FATAL_FAILURE(writeTone(dir, s));
  }
  if (command.find(kSequence) != std::string::npos) ASSERT_NO_FATAL_FAILURE(writeSequence(dir));
  for (const char* piano : {"synthetic-grand-12.json", "synthetic-grand-44.json", "synthetic-grand-88.json"}) {
    std::filesystem::copy_file(std::string(TUNING_SOURCE_DIR) + "/tests/piano/data/" + piano, dir + "/" + piano);
  }
  const std::string errPath = dir + "/stderr.txt";
  const std::string shell = "cd '" + dir + "' && QT_QPA_PLATFORM=offscreen '" + TUNING_PROGRAM + "' " + command +
                            " >'" + dir + "/stdout.txt' 2>'" + errPath + "'";
  const int raw = std::system(shell.c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << shell << "\n" << slurp(errPath);
  const std::string out = slurp(dir + "/stdout.txt");
  ASSERT_FALSE(out.empty());

  const std::string expectedPath =
      std::string(TUNING_SOURCE_DIR) + "/tests/app/expected/" + GetParam().name + ".txt";
  const char* write = std::getenv("TUNING_WRITE_EXPECTED");
  if (write != nullptr && std::string(write) == "1") {
    std::ofstream(expectedPath, std::ios::binary) << out;
    GTEST_SKIP() << "wrote " << expectedPath;
  }
  const std::string expected = slurp(expectedPath);
  ASSERT_FALSE(expected.empty()) << expectedPath << " is missing";
  std::istringstream got(out);
  std::istringstream want(expected);
  int line = 1;
  for (std::string a, b; std::getline(want, b); ++line) {
    ASSERT_TRUE(std::getline(got, a)) << "output ends before line " << line << " of " << expectedPath;
    ASSERT_EQ(a, b) << "line " << line << " of " << expectedPath;
  }
  EXPECT_EQ(out, expected);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Commands, OutputIdentity, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
