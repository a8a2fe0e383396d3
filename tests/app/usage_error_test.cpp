// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Every refused command line, as a user meets it: exit status 2, nothing on
// stdout, and on stderr exactly two lines: the reason, naming the option at
// fault and what it takes, then where the help is. Never the help itself.
// The table is built from each command's options: a value that is not a
// number or not one of the allowed words, one out of range, the value left
// out, a value given to a flag, an unknown option, an argument too many, and
// the named inputs (files, devices) the program cannot use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

struct UsageCase {
  std::string name;
  std::string args;     // after the program's name, as a shell splits them
  std::string command;  // "piano-tuning" or "piano-tuning analyze", ...
  std::string option;   // named in the reason
  std::string allowed;  // also in the reason ("" when the option takes no value)
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name << ": " << c.args; }

// A folder of this process's own (ctest runs each case in a process of its
// own, side by side) for the files some cases name; nothing is written there
// by a refused command line.
const std::string& scratch() {
  static const std::string dir = [] {
    const fs::path d = fs::path(TUNING_TEST_DATA_DIR) / ("usage_errors_" + std::to_string(getpid()));
    fs::create_directories(d);
    std::ofstream(d / "truncated.json") << "{\"version\": 1, \"name\": \"cut\", \"a4\": 44";
    // A sound system of its own, with no card, so that asking for a device
    // probes none of the machine's plugins.
    std::ofstream(d / "alsa.conf") << "pcm.!default {\n  type hw\n  card 99\n}\n"
                                      "ctl.!default {\n  type hw\n  card 99\n}\n";
    return d.string();
  }();
  return dir;
}

// An option that takes a value: a value of the wrong kind, one out of range
// (empty when every value of the right kind is allowed) and what it takes.
struct ValueOption {
  const char* option;
  const char* wrongKind;
  const char* outOfRange;
  const char* allowed;
};

struct Command {
  const char* id;
  const char* word;    // "" for the tuner
  const char* before;  // arguments the command needs, put before the bad one
  std::vector<ValueOption> values;
  std::vector<const char*> flags;
  const char* extra;  // an argument the command does not take, or nullptr
};

const char* const kA4 = "a frequency from 400 to 480 Hz";

std::vector<Command> commands() {
  return {
      {"tuner",
       "",
       "",
       {{"--a4", "abc", "500", kA4},
        {"--quit-after", "3x", "-1", "a whole number of passes, 0 or more"},
        {"--mode", "loud", "", "'pitch' or 'beat'"},
        {"--view", "graphs", "", "'tune', 'piano' or 'sampling'"},
        {"--snapshot", "out.jpg", "", "a file name ending in .png"},
        {"--input", "", "", "a sound file or tone:KEY|FREQ[,...]"},
        {"--device", "", "", "a capture device name (see --list-devices)"},
        {"--output", "", "", "an output device name (see --list-devices)"},
        {"--log", "", "", "a file to append the session log to"},
        {"--piano", "", "", "a piano file"}},
       {"--fast", "--list-devices"},
       "extra"},
      {"analyze",
       "analyze",
       "a.wav",
       {{"--at", "soon", "-1", "a number of seconds from 0 to 1e9"},
        {"--shift", "2.5", "66536", "a whole number from 0 to 66535"},
        {"--points", "many", "65537", "a whole number from 1 to 65536"},
        {"--threshold", "high", "-5", "a whole number from 0 to 10"},
        {"--a4", "abc", "399.9", kA4}},
       {"--first-peak", "--json", "--precise"},
       nullptr},
      {"follow",
       "follow",
       "a.wav",
       {{"--key", "H4", "", "a key from A0 to C8"},
        {"--partial", "two", "33", "a whole number from 0 to 32"},
        {"--a4", "abc", "480.5", kA4},
        {"--piano", "", "", "a piano file"}},
       {"--json"},
       "b.wav"},
      {"sample",
       "sample",
       "--piano @new a.wav",
       {{"--key", "X9", "", "a key from A0 to C8"}, {"--a4", "abc", "1000", kA4}},
       {},
       nullptr},
      {"curve",
       "curve",
       "",
       {{"--a4", "abc", "300", kA4},
        {"--temperament", "pythagorean", "", "one of equal, werckmeister3, kirnberger3, vallotti, young2 or meantone"},
        {"--temperament-octave", "C4-C5", "", "'F3-F4' or 'A3-A4'"},
        {"--octaves", "tenor=4:2", "bass=2:1", "REGISTER=A:B"},
        {"--size", "big", "", "'grand' or 'upright'"},
        {"--piano", "", "", "a piano file"}},
       {"--json"},
       "extra"},
      {"beats", "beats", "a.wav", {}, {"--json"}, "b.wav"},
  };
}

std::string join(const char* a, const std::string& b) {
  if (*a == '\0') return b;
  if (b.empty()) return a;
  return std::string(a) + " " + b;
}

// "--temperament-octave" as a test name: "temperament_octave".
std::string idOf(const char* option) {
  std::string id = std::string(option).substr(2);
  for (char& ch : id) {
    if (ch == '-') ch = '_';
  }
  return id;
}

std::vector<UsageCase> usageCases() {
  std::vector<UsageCase> cases;
  for (const Command& c : commands()) {
    const std::string command = join("piano-tuning", c.word);
    const std::string head = join(c.word, c.before);
    const std::string id = c.id;
    for (const ValueOption& v : c.values) {
      const std::string name = idOf(v.option);
      const auto given = [&](const char* value) {
        return join(head.c_str(), std::string(v.option) + " '" + value + "'");
      };
      if (*v.wrongKind != '\0') {
        cases.push_back({id + "_" + name + "_wrongKind", given(v.wrongKind), command, v.option, v.allowed});
      }
      if (*v.outOfRange != '\0') {
        cases.push_back({id + "_" + name + "_outOfRange", given(v.outOfRange), command, v.option, v.allowed});
      }
      // Left out: the option last, with nothing after it.
      cases.push_back({id + "_" + name + "_missing", join(head.c_str(), v.option), command, v.option, v.allowed});
    }
    for (const char* flag : c.flags) {
      cases.push_back({id + "_" + idOf(flag) + "_givenAValue", join(head.c_str(), std::string(flag) + "=yes"),
                       command, flag, "takes no value"});
    }
    cases.push_back({id + "_unknownOption", join(head.c_str(), "--loud"), command, "--loud", "unknown option"});
    cases.push_back({id + "_unknownShortOption", join(head.c_str(), "-q"), command, "-q", "unknown option"});
    if (c.extra != nullptr) {
      // The tuner takes no arguments: a word there is taken for a mistyped command.
      cases.push_back({id + "_extraArgument", join(head.c_str(), c.extra), command, c.extra,
                       *c.word == '\0' ? "unknown command" : "unexpected argument"});
    }
  }
  const std::string dir = scratch();
  const std::string truncated = "'" + dir + "/truncated.json'";
  const std::string noFolder = "'" + dir + "/no/such/folder/p.json'";
  cases.insert(
      cases.end(),
      {
          // Values that are each fine alone but not together.
          {"analyze_a4WithoutPrecise", "analyze a.wav --a4 442", "piano-tuning analyze", "--a4", "--precise"},
          {"analyze_pastTheRecord", "analyze a.wav --shift 2000", "piano-tuning analyze", "--shift", "66536"},
          {"tuner_deviceWithInput", "--input tone:A4 --device hw", "piano-tuning", "--input", "--device"},
          // Arguments the command needs, left out.
          {"analyze_noFile", "analyze --json", "piano-tuning analyze", "sound file", ""},
          {"follow_noSound", "follow --json", "piano-tuning follow", "sound file", ""},
          {"beats_noSound", "beats", "piano-tuning beats", "sound file", ""},
          {"sample_noSound", "sample --piano @new", "piano-tuning sample", "sound file", ""},
          {"sample_noPiano", "sample a.wav", "piano-tuning sample", "--piano", "the piano file"},
          // Qt's own options take a value too.
          {"tuner_qtPlatformMissing", "-platform", "piano-tuning", "-platform", ""},
          // Named inputs the program cannot use.
          {"tuner_pianoTruncated", "--piano " + truncated, "piano-tuning", "--piano", "truncated"},
          {"tuner_pianoInNoFolder", "--piano " + noFolder, "piano-tuning", "--piano", "no folder"},
          {"follow_pianoTruncated", "follow a.wav --piano " + truncated, "piano-tuning follow", "--piano", "truncated"},
          {"sample_pianoInNoFolder", "sample --piano " + noFolder + " a.wav", "piano-tuning sample", "--piano",
           "no folder"},
          {"curve_pianoAbsent", "curve --piano '" + dir + "/absent.json'", "piano-tuning curve", "--piano",
           "cannot be opened"},
          {"tuner_logIsAFolder", "--fast --input tone:A4 --quit-after 0 --log '" + dir + "'", "piano-tuning", "--log",
           "Is a directory"},
          {"tuner_inputAbsent", "--fast --input '" + dir + "/absent.wav' --quit-after 0", "piano-tuning", "--input",
           "No such file"},
          {"tuner_toneBad", "--fast --input tone:Z9 --quit-after 0", "piano-tuning", "--input", "Z9"},
          {"tuner_deviceAbsent", "--device 'no such device' --quit-after 0", "piano-tuning", "--device",
           "no such device"},
          {"tuner_outputAbsent", "--output 'no such device' --quit-after 0", "piano-tuning", "--output",
           "no output device named \"no such device\" (output devices: none)"},
      });
  return cases;
}

class UsageError : public testing::TestWithParam<UsageCase> {};

// The piano file `sample` would create: a refused line never does.
std::string newPiano() { return scratch() + "/new.json"; }

TEST_P(UsageError, OneLineNamingTheOptionThenWhereTheHelpIs) {
  const UsageCase& c = GetParam();
  std::string args = c.args;
  if (const size_t at = args.find("@new"); at != std::string::npos) args.replace(at, 4, "'" + newPiano() + "'");
  setenv("ALSA_CONFIG_PATH", (scratch() + "/alsa.conf").c_str(), 1);
  const ProgramRun run = runProgram(args);
  EXPECT_FALSE(fs::exists(newPiano())) << "a refused line wrote the piano file";
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << "the help was printed:\n" << run.err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(run.err);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0].rfind(c.command + ": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(c.option), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(c.allowed), std::string::npos) << "'" << c.allowed << "' not in: " << lines[0];
  EXPECT_EQ(lines[1], "see " + c.command + " --help");
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, UsageError, testing::ValuesIn(usageCases()),
                         [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

}  // namespace
