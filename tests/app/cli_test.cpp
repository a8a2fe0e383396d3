// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: every option's accepted and refused forms
// with their message and exit status (parsed in this process, nothing run),
// then the program itself for help, version, the device list on a broken
// sound configuration, the tone generator's help and the session log on a
// pipe.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"

namespace {

namespace fs = std::filesystem;

// Builds an argv as main() would get it, with the program's name in front. The strings live in
// storage and argv only points into them, so storage must be complete before the first pointer is
// taken: growing it later could move the strings.
ParsedCommandLine parse(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {"piano-tuning"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  // The closing null that C promises after the last argument; the count passed below comes from
  // storage and leaves it out.
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(storage.size()), argv.data());
}

// One command line and what parsing it must give. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores. For an accepted line the text is not looked at.
struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  int status;        // -1: accepted, the tuner or a subcommand runs
  const char* text;  // expected on stdout (status 0) or stderr (status 2)
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<ArgsCase> {};

// Parsing alone settles each case. An accepted line leaves done false, help and version finish
// with status 0 and their text in out, and a refusal finishes with its message in err. The stream
// not in use must stay empty, so a script can tell an answer from a complaint.
TEST_P(CommandLine, AcceptsOrRefusesWithItsMessage) {
  const ArgsCase& c = GetParam();
  const ParsedCommandLine line = parse(c.args);
  if (c.status < 0) {
    EXPECT_FALSE(line.done) << line.err;
    EXPECT_EQ(line.err, "");
    return;
  }
  ASSERT_TRUE(line.done);
  EXPECT_EQ(line.status, c.status);
  if (c.status == 0) {
    EXPECT_NE(line.out.find(c.text), std::string::npos) << line.out;
    EXPECT_EQ(line.err, "");
  } else {
    // The reason on the first line, after the program's name, then where
    // the help is, and nothing else.
    const std::string first = line.err.substr(0, line.err.find('\n'));
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(first.rfind("piano-tuning", 0), 0u) << first;
    EXPECT_NE(first.find(c.text), std::string::npos) << first;
    // Everything before the first ": " is the command that refused. For "piano-tuning analyze:
    // --points needs..." that is "piano-tuning analyze", so the second line must point to the help
    // of analyze, not to the program's own.
    const std::string command = first.substr(0, first.find(": "));
    EXPECT_EQ(line.err, first + "\nsee " + command + " --help\n");
    EXPECT_EQ(line.out, "");
  }
}

// The cases come in pairs around each rule: --quit-after takes 0 but not -1, and --snapshot takes
// OUT.PNG but neither out.jpg nor a bare .png, which has no name before the extension. --input
// with --device is refused in either order. Options with a single dash are Qt's and are accepted
// along with their values.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    testing::Values(
        ArgsCase{"none", {}, -1, ""},
        ArgsCase{"help", {"--help"}, 0, "--quit-after N"},
        ArgsCase{"helpShort", {"-h"}, 0, "--quit-after N"},
        ArgsCase{"helpListsAnalyze", {"--help"}, 0, "analyze"},
        ArgsCase{"version", {"--version"}, 0, "piano-tuning 1."},
        ArgsCase{"analyzeHelp", {"analyze", "--help"}, 0, "Usage: piano-tuning analyze"},
        ArgsCase{"analyzeAccepted", {"analyze", "a.wav", "--json"}, -1, ""},
        ArgsCase{"snapshot", {"--snapshot", "out.png"}, -1, ""},
        ArgsCase{"snapshotUpperCase", {"--snapshot", "OUT.PNG"}, -1, ""},
        ArgsCase{"quitAfterZero", {"--quit-after", "0"}, -1, ""},
        ArgsCase{"quitAfterJoined", {"--quit-after=12"}, -1, ""},
        ArgsCase{"modes", {"--mode", "beat", "--mode", "pitch"}, -1, ""},
        ArgsCase{"input", {"--input", "tone:A4"}, -1, ""},
        ArgsCase{"device", {"--device", "USB Audio"}, -1, ""},
        ArgsCase{"log", {"--log", "visit.jsonl"}, -1, ""},
        ArgsCase{"fast", {"--fast"}, -1, ""},
        ArgsCase{"listDevices", {"--list-devices"}, -1, ""},
        ArgsCase{"qtPlatform", {"-platform", "offscreen", "--fast"}, -1, ""},
        ArgsCase{"qtGeometry", {"-geometry", "800x600", "-style", "Fusion"}, -1, ""},
        ArgsCase{"unknown", {"--bogus"}, 2, "piano-tuning: unknown option '--bogus'"},
        ArgsCase{"positional", {"extra"}, 2, "unknown command 'extra' (the commands are analyze, follow, sample, curve, checks, beats, calibrate and report)"},
        ArgsCase{"deviceWithInput", {"--input", "tone:A4", "--device", "USB Audio"}, 2, "--input excludes --device"},
        ArgsCase{"inputWithDevice", {"--device", "USB Audio", "--input", "a.wav"}, 2, "excludes"},
        ArgsCase{"quitAfterNegative", {"--quit-after", "-1"}, 2, "--quit-after needs a whole number of passes, 0 or more, not '-1'"},
        ArgsCase{"quitAfterText", {"--quit-after", "3x"}, 2, "--quit-after needs a whole number of passes, 0 or more, not '3x'"},
        ArgsCase{"quitAfterMissing", {"--quit-after"}, 2, "--quit-after needs a value: a whole number of passes, 0 or more"},
        ArgsCase{"modeBad", {"--mode", "loud"}, 2, "--mode needs 'pitch' or 'beat', not 'loud'"},
        ArgsCase{"snapshotNotPng", {"--snapshot", "out.jpg"}, 2, "--snapshot needs a file name ending in .png, not 'out.jpg'"},
        ArgsCase{"snapshotOnlyExtension", {"--snapshot", ".png"}, 2, "ending in .png"},
        ArgsCase{"inputEmpty", {"--input="}, 2, "--input needs a value: a sound file or tone:KEY|FREQ[,...]"},
        ArgsCase{"logMissing", {"--log"}, 2, "--log needs a value"},
        ArgsCase{"flagWithValue", {"--fast=yes"}, 2, "--fast takes no value"},
        ArgsCase{"qtOptionMissing", {"-platform"}, 2, "-platform needs a value"},
        ArgsCase{"analyzeRefusal", {"analyze", "a.wav", "--points", "0"}, 2,
                 "piano-tuning analyze: --points needs a whole number from 1 to 65536, not '0'"}),
    [](const testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

TEST(CommandLineValues, GoodOptionsReachTheRuntimeOptions) {
  const ParsedCommandLine line =
      parse({"--snapshot", "a.png", "--quit-after", "7", "--input", "tone:A4", "--mode", "beat", "--log", "v.jsonl",
             "--fast", "-platform", "offscreen"});
  ASSERT_FALSE(line.done) << line.err;
  // run is set only for a subcommand; while it is empty the options in line.tuner are the ones
  // that count.
  EXPECT_FALSE(line.run);
  const RuntimeOptions& o = line.tuner;
  EXPECT_EQ(o.snapshot, "a.png");
  EXPECT_EQ(o.quitAfter, 7);
  EXPECT_EQ(o.input, "tone:A4");
  EXPECT_EQ(o.mode, "beat");
  EXPECT_EQ(o.logFile, "v.jsonl");
  EXPECT_TRUE(o.fast);
  // Qt's options are kept apart, each name followed by its value, ready to be handed to the
  // application object.
  EXPECT_EQ(o.qtArgs, (std::vector<std::string>{"-platform", "offscreen"}));
  EXPECT_FALSE(line.listDevices);
  EXPECT_TRUE(parse({"--list-devices"}).listDevices);
  EXPECT_EQ(parse({"--device", "d"}).tuner.device, "d");
  // -1 means that no --quit-after was given. It cannot be confused with a typed value, since the
  // parser refuses negative numbers.
  EXPECT_EQ(parse({}).tuner.quitAfter, -1);
}

TEST(CommandLineValues, ASubcommandRunsInsteadOfTheTuner) {
  const ParsedCommandLine line = parse({"analyze", "a.wav"});
  ASSERT_FALSE(line.done) << line.err;
  // Asks only whether run is set; the subcommand itself is not called here.
  EXPECT_TRUE(line.run);
}

// ------------------------------------------------------------- as a process

struct Outcome {
  // The exit status, or a number of -1000 or below if the command did not exit by itself; -1 until
  // one has run.
  int status = -1;
  std::string out, err;
};

// Reads the file whole, byte for byte. A file that cannot be opened gives an empty string, so the
// result does not tell a missing file from an empty one.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The running test's own folder, emptied when the test first asks for it:
// the data folder outlives a run, and process numbers come round again (a
// FIFO left by an earlier run whose test had this number made mkfifo fail).
fs::path scratch() {
  // There is a current test only while one is running, so scratch() must not be called from static
  // initialisers or before the tests start.
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  // The process number keeps two runs of the same test at the same time out of each other's files.
  const fs::path dir = fs::path(TUNING_TEST_DATA_DIR) /
                       ("cli_" + std::string(test->test_suite_name()) + "_" + test->name() + "_" + std::to_string(getpid()));
  static std::set<fs::path> emptied;
  // Only the first call for a folder empties it. Later calls must leave it alone: a test puts its
  // alsa.conf or FIFO there and then calls shell(), which calls scratch() again.
  if (emptied.insert(dir).second) fs::remove_all(dir);
  // Names of parameterised tests contain slashes, as in Program/ProgramHelp, so the path can be
  // several folders deep and all of them have to be made.
  fs::create_directories(dir);
  return dir;
}

// Runs `command` through the shell with stdout and stderr captured.
Outcome shell(const std::string& command) {
  const fs::path dir = scratch();
  // The parentheses make the redirections cover the whole command, even a pipeline. The paths
  // stand in single quotes, so the data folder's name must not contain one. Each call overwrites
  // out and err, which is why they are read into the result before returning.
  const std::string full = "(" + command + ") >'" + (dir / "out").string() + "' 2>'" + (dir / "err").string() + "'";
  const int raw = std::system(full.c_str());
  Outcome run;
  // A shell ended by signal 9 gives -1009, which no exit status can equal. If the shell outlives a
  // command that a signal killed, it reports 128 plus the signal instead, so SIGPIPE (13) shows as
  // 141.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000 - (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  return run;
}

// The variable comes first, so this text must stand where a command begins or after env, which
// takes such settings as well. It holds single quotes only and can therefore be placed inside a
// double-quoted bash -c.
std::string program() { return std::string("QT_QPA_PLATFORM=offscreen '") + TUNING_PROGRAM + "'"; }

struct HelpCase {
  const char* name;
  const char* command;  // after the program
  const char* text;     // on stdout
};
void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class ProgramHelp : public testing::TestWithParam<HelpCase> {};

// Starts the built program, where the cases above only parse. The empty stderr also means that Qt
// may print no warning on the way.
TEST_P(ProgramHelp, PrintsOnStdoutAndExitsZero) {
  const Outcome run = shell(program() + " " + GetParam().command);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(GetParam().text), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramHelp,
                         testing::Values(HelpCase{"help", "--help", "Usage: piano-tuning"},
                                         HelpCase{"helpShort", "-h", "--list-devices"},
                                         HelpCase{"helpNamesTheSubcommands", "--help", "analyze"},
                                         HelpCase{"version", "--version", "piano-tuning 1."},
                                         HelpCase{"versionNamesTheLicence", "--version", "GPL-3.0-or-later"},
                                         HelpCase{"analyzeHelp", "analyze --help", "--first-peak"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, DeviceWithInputIsRefusedBeforeAnyWindow) {
  // --quit-after 0 is there for the failing case: if the pair were accepted, the program would
  // still end by itself and not hold up the test.
  const Outcome run = shell(program() + " --fast --device 'USB Audio' --input tone:A4 --quit-after 0");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "piano-tuning: --input excludes --device\nsee piano-tuning --help\n");
}

// Without a display and without QT_QPA_PLATFORM, only "-platform offscreen"
// handed to the application object lets the program start at all.
TEST(Program, QtOptionsReachTheApplication) {
  // Does not use program(), which would set QT_QPA_PLATFORM and so hide whether the option
  // arrived.
  const Outcome run = shell(std::string("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY '") + TUNING_PROGRAM +
                            "' -platform offscreen --fast --input tone:A4 --quit-after 1");
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Program, ListDevicesOnABrokenSoundConfigurationFailsOnStderr) {
  const fs::path conf = scratch() / "alsa.conf";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // program starts.
  std::ofstream(conf) << "this is { not an ALSA configuration\n";
  // ALSA_CONFIG_PATH replaces the system's configuration, and HOME points into the test's folder
  // so that the user's own .asoundrc cannot play a part.
  const Outcome run = shell("env ALSA_CONFIG_PATH='" + conf.string() + "' HOME='" + conf.parent_path().string() + "' " +
                        program() + " --list-devices");
  EXPECT_EQ(run.status, 1);
  // A script reading the list must get nothing, not half a list or the error text.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("piano-tuning: the sound system cannot start"), std::string::npos) << run.err;
}

// The tone generator is a program of its own but keeps the tuner's conventions: help on stdout
// with status 0, a refusal on stderr with status 2, its name in front and a pointer to its help.
TEST(Program, ToneGeneratorHelpExitsZeroAndItsRefusalsTwo) {
  const Outcome help = shell(std::string("'") + TUNING_TONEGEN + "' --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tonegen"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--seconds S"), std::string::npos) << help.out;
  const Outcome shortHelp = shell(std::string("'") + TUNING_TONEGEN + "' -h");
  EXPECT_EQ(shortHelp.status, 0);
  const fs::path out = scratch() / "t.wav";
  const Outcome bad = shell(std::string("'") + TUNING_TONEGEN + "' A4 '" + out.string() + "' --rate fast");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "tonegen: --rate needs a positive number, not \"fast\"\nsee tonegen --help\n");
  // The output file is left out. Only the program's name in front of the message is checked, so
  // its wording may change.
  const Outcome missing = shell(std::string("'") + TUNING_TONEGEN + "' A4");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("tonegen: "), std::string::npos) << missing.err;
  const Outcome good = shell(std::string("'") + TUNING_TONEGEN + "' A4 '" + out.string() + "' --seconds 0.5");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(fs::exists(out));
}

// A FIFO nobody reads: refused at once with the reason (before, the open
// waited for a reader for ever, before any window).
TEST(Program, LogOnAFifoWithoutAReaderIsRefusedAtOnce) {
  const fs::path fifo = scratch() / "log.fifo";
  fs::remove(fifo);  // a repeated run of this test in the same process made it
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Nobody opens the other end. If the program waited for a reader, std::system would not return
  // and this test would hang rather than fail.
  const Outcome run = shell(program() + " --fast --input tone:A4 --quit-after 0 --log '" + fifo.string() + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("cannot open the log file '" + fifo.string() + "' for appending: no program is reading the pipe"),
            std::string::npos)
      << run.err;
}

// The reader leaves after the first line: the program measures on and quits
// normally (before, SIGPIPE ended it with status 141).
TEST(Program, LogReaderLeavingDoesNotEndTheProgram) {
  // Without pipefail the pipeline's status would be that of head, which is 0 even when the program
  // dies. bash is named because not every sh knows the option. Thirty passes give the program time
  // to write again after head has gone.
  const Outcome run = shell("bash -c \"set -o pipefail; " + program() +
                            " --fast --input tone:A4 --quit-after 30 --log /dev/stdout | head -n 1\"");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"time\": \"", 0), 0u) << run.out;
  // head passes on one line, so one newline shows that a complete entry came through before the
  // reader left.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
}

TEST(Program, UnopenableLogNamesTheReason) {
  const fs::path dir = scratch();
  // A folder serves as the log because opening one for writing fails for every user, root
  // included; a file without write permission would not stop root.
  const Outcome run = shell(program() + " --fast --input tone:A4 --quit-after 0 --log '" + dir.string() + "'");
  EXPECT_EQ(run.status, 2);
  // "Is a directory" is the system's own wording for the error, so this comparison expects English
  // messages.
  EXPECT_EQ(run.err, "piano-tuning: --log: cannot open the log file '" + dir.string() +
                         "' for appending: Is a directory\nsee piano-tuning --help\n");
}

}  // namespace
