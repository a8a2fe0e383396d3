// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano file from the command line and on the panel: `sample` on
// generated single strings (what it prints, what the file holds after it,
// the strings it refuses), `curve` (the JSON structure key by key, the
// options overriding the file, the table), `checks` against `curve`'s own
// targets, every refusal with its message, and the Piano view in the main
// loop beside the Tune view.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli.h"
#include "piano/piano_file.h"
#include "platform/sources/sound_file.h"
#include "tests/app/tuner_run.h"
#include "tests/support/program_run.h"
#include "views/piano_view.h"

namespace {

namespace fs = std::filesystem;


// Reads the whole file into a string. A file that cannot be opened raises no error here and gives
// an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One single string (beats=0: the generator's two strings coincide) of
// `toneText`, 2 s long.
std::string tone(const std::string& name, const std::string& toneText) {
  // The file is named after `name`, so two sounds used together in one test need different names,
  // or the second overwrites the first.
  const std::string path = testDataPath(name + ".wav");
  // The command goes through the shell. The single quotes keep the path and the tone's text whole
  // as one argument each, which holds as long as neither contains a single quote.
  const std::string command =
      std::string("'") + TUNING_TONEGEN + "' --seconds 2 '" + toneText + ",beats=0' '" + path + "' >/dev/null";
  // EXPECT rather than ASSERT, because ASSERT can only stand in a function returning void. A
  // failed generator is recorded with its command and the caller still gets the path.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// Runs the command line parser inside the test process, so the result can be looked at as a struct
// without starting the program. The refusals below go this way; the tests that need files written
// or output printed use runProgram.
ParsedCommandLine parse(const std::vector<std::string>& args) {
  std::vector<std::string> storage = {"piano-tuning"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into the strings of `storage`, so they may be taken only once it is complete:
  // a later insert could move the strings and leave the pointers dangling.
  for (auto& s : storage) argv.push_back(s.data());
  // argv ends with a null pointer as it does in main. The count passed on comes from `storage` and
  // so leaves it out: for {"curve"} it is 2, while `argv` has 3 entries.
  argv.push_back(nullptr);
  return parseCommandLine(static_cast<int>(storage.size()), argv.data());
}

// A piano file whose text is the good file's with one change.
std::string badPianoFile(const std::string& name, const std::string& from, const std::string& to) {
  // Starts from a default Piano with just its name set, so `from` has to match what the defaults
  // print, in the spelling of dump(2): "a4": 440.0 with one space and the decimal.
  Piano piano;
  piano.name = "bad";
  std::string text = pianoToJson(piano).dump(2);
  // The first occurrence is the one replaced, so `from` should carry its key as well as its value
  // to hit the field that is meant.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // string::replace throws std::out_of_range when given npos. With the guard, a text that is not
  // found is reported by the EXPECT above and the test goes on.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  const std::string path = testDataPath(name);
  // The stream is a temporary, destroyed at the end of this statement. The text is therefore
  // flushed and the file closed before the path is handed to whoever reads it.
  std::ofstream(path) << text;
  return path;
}

// ------------------------------------------------------------- refusals

struct Refusal {
  const char* name;
  // A marker stands here instead of a path because the table is built before a test body runs,
  // while the bad files are written in the body. "@bad-type" is a third marker.
  std::vector<std::string> args;  // "@bad-a4" / "@truncated" stand for a bad piano file
  // Has to be the exact start of the message, followed by a colon and a space; it is also used to
  // build the help line that ends the message.
  const char* command;            // the command named in the message
  const char* text;               // in the message's first line
};

// googletest finds this through the argument's namespace and prints the case's name when a test
// fails. Without it the struct would be printed as raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class PianoRefusal : public testing::TestWithParam<Refusal> {};

// Swaps the markers for freshly written files, parses the line and checks the complete error
// output: one message line that starts with the command and contains the row's text, then the
// pointer to the help, and nothing on standard output.
TEST_P(PianoRefusal, ExitsTwoWithItsMessageAndWhereTheHelpIs) {
  const Refusal& c = GetParam();
  // The parameter is const, so the markers are replaced in a copy.
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    // 500 is a well-formed number outside the range 400 to 480, so the refusal has to come from
    // the range check and not from the JSON parser.
    if (a == "@bad-a4") a = badPianoFile("bad-a4.json", "\"a4\": 440.0", "\"a4\": 500.0");
    // 2:1 is an octave type the treble uses, as the curve test below shows, but it is refused for
    // the bass. The type is judged together with its register.
    if (a == "@bad-type") a = badPianoFile("bad-type.json", "\"bass\": \"6:3\"", "\"bass\": \"2:1\"");
    if (a == "@truncated") {
      a = testDataPath("truncated.json");
      // The text breaks off inside the object, with no closing brace, so it fails as JSON before a
      // field can be judged.
      std::ofstream(a) << "{\"version\": 1, \"name\": \"cut\", \"a4\": 44";
    }
  }
  const ParsedCommandLine line = parse(args);
  // `done` means the parser has settled the matter and the program is not to run on. If it is
  // false there is no refusal to check, so the test stops here.
  ASSERT_TRUE(line.done);
  EXPECT_EQ(line.status, 2);
  const std::string first = line.err.substr(0, line.err.find('\n'));
  // rfind with position 0 can match only at the very start, which makes it a "starts with" test.
  EXPECT_EQ(first.rfind(std::string(c.command) + ": ", 0), 0u) << first;
  EXPECT_NE(first.find(c.text), std::string::npos) << first;
  // Equality on the whole text also rules out further lines. For `curve` the second line must read
  // "see piano-tuning curve --help".
  EXPECT_EQ(line.err, first + "\nsee " + c.command + " --help\n");
  EXPECT_EQ(line.out, "");
}

// Each row's name becomes part of its test's name through the lambda at the end, so names must be
// unique and hold only letters, digits and underscores. The pitch rows 481 and 399 lie 1 Hz
// outside either end of the allowed 400 to 480. The rows beginning with Program have no
// subcommand, so their message starts with the bare program name.
INSTANTIATE_TEST_SUITE_P(
    Lines, PianoRefusal,
    testing::Values(
        Refusal{"CurveBadTemperament", {"curve", "--temperament", "pythagorean"}, "piano-tuning curve",
                "--temperament needs one of equal, werckmeister3, kirnberger3, vallotti, young2 or meantone, not "
                "'pythagorean'"},
        Refusal{"CurveBadTemperamentOctave", {"curve", "--temperament-octave", "C4-C5"}, "piano-tuning curve",
                "--temperament-octave needs 'F3-F4' or 'A3-A4', not 'C4-C5'"},
        Refusal{"CurveOctaveTypeNotOfferedInItsRegister", {"curve", "--octaves", "bass=2:1"}, "piano-tuning curve",
                "--octaves needs REGISTER=A:B[,...]"},
        Refusal{"CurveOctaveUnknownRegister", {"curve", "--octaves", "tenor=4:2"}, "piano-tuning curve",
                "not 'tenor=4:2'"},
        Refusal{"CurveOctaveNoEquals", {"curve", "--octaves", "bass"}, "piano-tuning curve", "not 'bass'"},
        Refusal{"CurveOctaveTrailingComma", {"curve", "--octaves", "bass=6:3,"}, "piano-tuning curve",
                "not 'bass=6:3,'"},
        Refusal{"CurveOctaveNotARatio", {"curve", "--octaves", "middle=5:2"}, "piano-tuning curve",
                "not 'middle=5:2'"},
        Refusal{"CurveA4TooHigh", {"curve", "--a4", "481"}, "piano-tuning curve",
                "--a4 needs a frequency from 400 to 480 Hz"},
        Refusal{"CurveA4Zero", {"curve", "--a4", "0"}, "piano-tuning curve",
                "--a4 needs a frequency from 400 to 480 Hz"},
        Refusal{"CurveA4NotANumber", {"curve", "--a4", "high"}, "piano-tuning curve", "--a4"},
        Refusal{"CurveBadSize", {"curve", "--size", "console"}, "piano-tuning curve",
                "--size needs 'grand' or 'upright', not 'console'"},
        Refusal{"CurveMissingPianoFile", {"curve", "--piano", "/nonexistent/p.json"}, "piano-tuning curve",
                "/nonexistent/p.json"},
        Refusal{"CurvePianoOutOfRangeNamesTheField", {"curve", "--piano", "@bad-a4"}, "piano-tuning curve",
                "field \"a4\": must lie between 400 and 480, not 500"},
        Refusal{"CurvePianoBadTypeNamesTheField", {"curve", "--piano", "@bad-type"}, "piano-tuning curve",
                "field \"octaves.bass\""},
        Refusal{"CurvePianoTruncated", {"curve", "--piano", "@truncated"}, "piano-tuning curve", "truncated"},
        Refusal{"ChecksBadTemperament", {"checks", "--temperament", "pythagorean"}, "piano-tuning checks",
                "--temperament needs one of equal"},
        Refusal{"ChecksPianoOutOfRangeNamesTheField", {"checks", "--piano", "@bad-a4"}, "piano-tuning checks",
                "field \"a4\": must lie between 400 and 480, not 500"},
        Refusal{"SampleNeedsPiano", {"sample", "x.wav"}, "piano-tuning sample", "--piano"},
        Refusal{"SampleNeedsSounds", {"sample", "--piano", "p.json"}, "piano-tuning sample", "no sound file given"},
        Refusal{"SampleBadKey", {"sample", "--piano", "p.json", "--key", "H2", "x.wav"}, "piano-tuning sample",
                "--key needs a key from A0 to C8, not 'H2'"},
        Refusal{"SampleBadA4", {"sample", "--piano", "p.json", "--a4", "399", "x.wav"}, "piano-tuning sample",
                "--a4 needs a frequency from 400 to 480 Hz"},
        Refusal{"SampleIntoBadPianoNamesTheField", {"sample", "--piano", "@bad-a4", "x.wav"},
                "piano-tuning sample", "field \"a4\""},
        Refusal{"ProgramBadPianoNamesTheField", {"--piano", "@bad-a4"}, "piano-tuning", "field \"a4\""},
        Refusal{"ProgramPianoInNoFolder", {"--piano", "/nonexistent/p.json"}, "piano-tuning",
                "\"/nonexistent/p.json\" cannot be created: no folder /nonexistent"},
        Refusal{"ProgramBadView", {"--view", "keyboard"}, "piano-tuning",
                "--view needs 'tune', 'piano' or 'sampling', not 'keyboard'"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(PianoCommandLine, AcceptsTheProgramsPianoAndView) {
  const std::string file = testDataPath("good.json");
  Piano piano;
  piano.name = "good";
  // writePianoFile returns the error text, so an empty string means the file was written.
  ASSERT_EQ(writePianoFile(file, piano), "");
  const ParsedCommandLine line = parse({"--piano", file, "--view", "piano"});
  // The opposite of the refusals: `done` is false when the options are accepted and the program
  // should go on to run with `line.tuner`.
  ASSERT_FALSE(line.done) << line.err;
  EXPECT_EQ(line.tuner.piano, file);
  EXPECT_EQ(line.tuner.view, "piano");
}

TEST(PianoCommandLine, ABadPianoFileIsLeftAsItWas) {
  const std::string file = badPianoFile("kept.json", "\"a4\": 440.0", "\"a4\": 500.0");
  const std::string before = slurp(file);
  // The sound is a proper A2, which leaves the piano file as the one reason to refuse. The status
  // is 2, as for a bad command line, and not the 1 given when sounds are refused.
  const ProgramRun run = runProgram("sample --piano '" + file + "' '" + tone("a2", "A2,b=0.0002") + "'");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("field \"a4\""), std::string::npos) << run.err;
  EXPECT_EQ(slurp(file), before);
}

// --------------------------------------------------------------- sample

TEST(Sample, CreatesThePianoFileWithEachStringAsRead) {
  // The generator's strings are exact stiff strings: the reading gives back
  // their f0 and B to far better than these bounds (0.05 cent, 1 % of B),
  // which leave room for the reading's own windowing bias only.
  struct Want {
    const char* toneText;
    // Keys count semitones from A0 = 0, so A1 is 12, A4 is 48 and C6 is 63.
    int key;
    // The frequencies are equal temperament from A4 = 440 Hz. C6 lies 15 semitones above A4: 440 *
    // 2^(15/12) = 1046.50 Hz.
    double f0, B;
  } const want[] = {{"A1,b=0.00021", 12, 55.0, 0.00021},
                    {"A2,b=0.00013", 24, 110.0, 0.00013},
                    {"A4,b=0.00055", 48, 440.0, 0.00055},
                    {"C6,b=0.0017", 63, 1046.5022612023945, 0.0017}};
  std::string sounds;
  // The tone's text serves as the file name too, which gives each string its own file. The leading
  // space keeps the quoted paths apart as separate arguments.
  for (const Want& w : want) sounds += " '" + tone(w.toneText, w.toneText) + "'";
  const std::string file = testDataPath("piano.json");
  // A file left by an earlier run would turn "added" into "replaced" and upset the counts.
  // Removing a file that does not exist is no error.
  fs::remove(file);
  const ProgramRun run = runProgram("sample --piano '" + file + "'" + sounds);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("A1 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("C6 "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("4 strings added, 4 sampled in all"), std::string::npos) << run.out;

  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano) << read.error;
  const Piano& piano = *read.piano;
  // `sample` was given no name for the piano, so a new file takes its own name without the
  // extension. The size, temperament and pitch checked next are likewise what a new file starts
  // with.
  EXPECT_EQ(piano.name, fs::path(file).stem().string());
  EXPECT_EQ(piano.a4, 440.0);
  EXPECT_EQ(piano.size, PianoSize::Grand);
  EXPECT_EQ(piano.temperament, Temperament::Equal);
  // Sampled strings and tuning readings are separate lists; sampling fills the first and leaves
  // the second empty.
  EXPECT_TRUE(piano.readings.empty());
  // ASSERT, because the loop below indexes four entries and must not run past a shorter list.
  ASSERT_EQ(piano.strings.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // The file keeps its strings in rising key order and `want` is listed in the same order, so
    // one index serves both.
    const SampledString& s = piano.strings[i];
    EXPECT_EQ(s.key, want[i].key) << want[i].toneText;
    // 1200 * log2 of the ratio is the error in cents. The bound of 0.05 cent is about 0.013 Hz at
    // 440 Hz.
    EXPECT_NEAR(1200.0 * std::log2(s.f0 / want[i].f0), 0.0, 0.05) << want[i].toneText;
    // B is compared as a ratio because it varies about thirteenfold over these four strings; a
    // fixed difference would be loose for A2 and tight for C6.
    EXPECT_NEAR(s.B / want[i].B, 1.0, 0.01) << want[i].toneText;
    EXPECT_GT(s.centsUncertainty, 0.0);
    EXPECT_GT(s.BUncertainty, 0.0);
    EXPECT_TRUE(isIsoTime(s.when)) << s.when;
  }
}

TEST(Sample, RefusesOtherKeysAndUnreadableFilesButAddsTheRest) {
  const std::string file = testDataPath("piano.json");
  fs::remove(file);
  const std::string a2 = tone("a2", "A2,b=0.0002");
  const std::string a3 = tone("a3", "A3,b=0.0002");
  const std::string missing = testDataPath("missing.wav");
  // One run with three outcomes: A2 is the key asked for, A3 is readable but another key, and the
  // last file does not exist.
  const ProgramRun run = runProgram("sample --piano '" + file + "' --key A2 '" + a2 + "' '" + a3 + "' '" + missing + "'");
  // Status 1 says that some sound was refused, even though the good one was still added to the
  // file.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(a3 + ": reads as A3, not A2; not added"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano) << read.error;
  ASSERT_EQ(read.piano->strings.size(), 1u);
  EXPECT_EQ(read.piano->strings[0].key, 24);
}

TEST(Sample, ARecordWithNoStringIsReportedAndNotAdded) {
  // A sound too short to hold a record: the reading names why.
  const std::string file = testDataPath("piano.json");
  fs::remove(file);
  const std::string shortSound = testDataPath("short.wav");
  // tone() always makes 2 s of sound, so the short one needs a command of its own.
  const std::string command = std::string("'") + TUNING_TONEGEN + "' --seconds 0.05 'A4,beats=0' '" + shortSound +
                              "' >/dev/null";
  // Without the sound the run would also end with status 1, but for a missing file, so there is no
  // point in going on.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const ProgramRun run = runProgram("sample --piano '" + file + "' '" + shortSound + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(shortSound + ": "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("not added"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(file + ": no string added, the file is not created"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(file)) << "a piano file made of nothing";
}

// The file's inode: a piano file is written anew beside the old one and
// renamed over it, so a write shows as a new inode even with the same text.
ino_t inodeOf(const std::string& path) {
  // The word struct is needed because `stat` is also the name of a function. The result is 0 when
  // the file cannot be looked up.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every sound refused: the file is not written at all, not even unchanged.
TEST(Sample, EverySoundRefusedLeavesTheFileAsItWas) {
  const std::string file = testDataPath("piano.json");
  fs::remove(file);
  // The first run must succeed, so that there is a file with a string in it to be left alone.
  ASSERT_EQ(runProgram("sample --piano '" + file + "' '" + tone("a4", "A4,b=0.0004") + "'").status, 0);
  const std::string before = slurp(file);
  const ino_t written = inodeOf(file);
  // Both kinds of refusal in one run: a sound that reads as another key than the one asked for,
  // and a file that is not there.
  const ProgramRun run = runProgram("sample --piano '" + file + "' --key A2 '" + tone("a3", "A3,b=0.0002") + "' '" +
                                    testDataPath("missing.wav") + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find(file + ": no string added, the file is left as it was"), std::string::npos) << run.out;
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(inodeOf(file), written) << "written again";
}

// A 16-bit mono 44100 Hz WAV of `samples`.
void writeMonoWav(const std::string& path, const std::vector<short>& samples) {
  // Binary mode, so that no byte of the samples is taken for a line end and translated.
  std::ofstream out(path, std::ios::binary);
  // Writes the low `bytes` bytes of `v`, lowest first, as WAV requires, whatever the byte order of
  // the machine. 44100 is 0xAC44 and goes out in four bytes as 44 AC 00 00.
  const auto word = [&](uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out.put(static_cast<char>((v >> (8 * b)) & 0xFF));
  };
  // The data size in bytes, two for each 16-bit sample.
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  out << "RIFF";
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk with its header
  // and 8 of the data chunk's header make 36, then the samples.
  word(36 + data, 4);
  out << "WAVEfmt ";
  // The fmt chunk in its fixed order: 16 bytes long, format 1 (PCM), 1 channel, 44100 samples a
  // second, 88200 bytes a second, 2 bytes a frame, 16 bits a sample. The comma operator evaluates
  // from left to right, so the order written is the order in the file.
  word(16, 4), word(1, 2), word(1, 2), word(44100, 4), word(88200, 4), word(2, 2), word(16, 2);
  out << "data";
  word(data, 4);
  // Going through uint16_t keeps the two's complement bits of negative samples: -1 becomes 0xFFFF
  // and is written as FF FF.
  for (const short v : samples) word(static_cast<uint16_t>(v), 2);
}

// The reading `sample` prints of a sound, without the file's name.
std::string readingOf(const ProgramRun& run) {
  // The first line of output belongs to the first sound. Dropping the name up to the colon lets
  // readings of the same strike in differently named files be compared.
  const std::string line = run.out.substr(0, run.out.find('\n'));
  return line.substr(line.find(": ") + 2);
}

// The strike is looked for in the sound's first minute: one late in it is
// read from the very record the strike alone gives, its record running on
// past the minute; one after the minute is not looked for.
TEST(Sample, TheStrikeIsLookedForInTheFirstMinute) {
  const std::string strike = tone("a2", "A2,b=0.0002");
  std::vector<short> alone;
  std::string error;
  ASSERT_TRUE(loadSoundFile(strike, &alone, &error)) << error;
  const std::string file = testDataPath("piano.json");
  fs::remove(file);
  // The reference reading: the strike at the very start of its file.
  const ProgramRun once = runProgram("sample --piano '" + file + "' '" + strike + "'");
  ASSERT_EQ(once.status, 0) << once.err;

  // Puts `seconds` of silence before the strike and samples the result into an empty piano. At
  // 44100 samples a second, 59.5 s is 2623950 zeros.
  const auto after = [&](const std::string& name, double seconds) {
    std::vector<short> sound(static_cast<size_t>(seconds * 44100), 0);
    sound.insert(sound.end(), alone.begin(), alone.end());
    const std::string path = testDataPath(name);
    writeMonoWav(path, sound);
    // Each run starts without a piano file, so the check at the end can tell that the too late
    // strike created none.
    fs::remove(file);
    return runProgram("sample --piano '" + file + "' '" + path + "'");
  };
  const ProgramRun late = after("late.wav", 59.5);
  ASSERT_EQ(late.status, 0) << late.err;
  // The printed texts have to be identical, with no tolerance: the silence in front must not
  // change a single digit.
  EXPECT_EQ(readingOf(late), readingOf(once));
  const ProgramRun tooLate = after("too-late.wav", 61.0);
  EXPECT_EQ(tooLate.status, 1);
  EXPECT_NE(tooLate.err.find("not added"), std::string::npos) << tooLate.err;
  EXPECT_FALSE(fs::exists(file));
}

TEST(Sample, SamplingAKeyAgainReplacesItsStringAndKeepsTheOthers) {
  const std::string file = testDataPath("piano.json");
  fs::remove(file);
  // A4 is given before A2 on purpose of the order check below: the file has to hold them by key,
  // not by arrival.
  ASSERT_EQ(runProgram("sample --piano '" + file + "' '" + tone("a4", "A4,b=0.0004") + "' '" +
                    tone("a2", "A2,b=0.0002") + "'")
                .status,
            0);
  // The same key again, 5 cents sharp and stiffer.
  const ProgramRun again = runProgram("sample --piano '" + file + "' '" + tone("a4sharp", "A4,cents=5,b=0.0006") + "'");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(file + ": 1 string replaced, 2 sampled in all"), std::string::npos) << again.out;
  const PianoFileResult read = readPianoFile(file);
  ASSERT_TRUE(read.piano) << read.error;
  ASSERT_EQ(read.piano->strings.size(), 2u);
  // A2 comes first although it was sampled second, and replacing A4 has not moved it.
  EXPECT_EQ(read.piano->strings[0].key, 24);
  EXPECT_EQ(read.piano->strings[1].key, 48);
  // The new string is the one kept, 5 cents sharp, and not the old one or a mean of the two.
  EXPECT_NEAR(1200.0 * std::log2(read.piano->strings[1].f0 / 440.0), 5.0, 0.05);
  EXPECT_NEAR(read.piano->strings[1].B / 0.0006, 1.0, 0.01);
  // Both counted: one key new to the file, one sampled again.
  const ProgramRun both = runProgram("sample --piano '" + file + "' '" + tone("a4", "A4,b=0.0004") + "' '" +
                                     tone("a1", "A1,b=0.00021") + "'");
  ASSERT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find(file + ": 1 string added, 1 replaced, 3 sampled in all"), std::string::npos) << both.out;
}

// ---------------------------------------------------------------- curve

nlohmann::json curveOf(const std::string& args) {
  // Runs `curve --json` with further options and returns the parsed result, for tests that look
  // values up by name and do not care about the order of members.
  const ProgramRun run = runProgram("curve --json " + args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
  // The last argument turns exceptions off: text that is no JSON gives a discarded value instead
  // of a throw.
  return nlohmann::json::parse(run.out, nullptr, false);
}

TEST(Curve, JsonHasExactlyTheDocumentedStructure) {
  const ProgramRun run = runProgram("curve --json");
  ASSERT_EQ(run.status, 0) << run.err;
  // The members in their printed order.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> top;
  for (auto it = j.begin(); it != j.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"a4", "temperament", "temperament_octave", "registers", "keys"}));
  // Compares the raw text, because spacing and number format, such as 440.0 and not 440, are lost
  // once it is parsed.
  EXPECT_EQ(run.out.rfind("{\"a4\": 440.0, \"temperament\": \"equal\", \"temperament_octave\": [\"F3\", \"F4\"], "
                          "\"registers\": [{\"name\": \"bass\", \"type\": \"6:3\", \"first\": \"A0\", ",
                          0),
            0u)
      << run.out.substr(0, 200);
  ASSERT_EQ(j["registers"].size(), 3u);
  const char* names[] = {"bass", "middle", "treble"};
  const char* types[] = {"6:3", "4:2", "2:1"};
  for (size_t r = 0; r < 3; ++r) {
    const auto& reg = j["registers"][r];
    std::vector<std::string> members;
    for (auto it = reg.begin(); it != reg.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"name", "type", "first", "last"}));
    EXPECT_EQ(reg["name"], names[r]);
    EXPECT_EQ(reg["type"], types[r]);
  }
  EXPECT_EQ(j["registers"][0]["first"], "A0");
  EXPECT_EQ(j["registers"][2]["last"], "C8");
  ASSERT_EQ(j["keys"].size(), 88u);
  // The names begin at A because key 0 is A0, so k % 12 picks the name directly.
  const char* pcs[] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  for (int k = 0; k < 88; ++k) {
    const auto& key = j["keys"][static_cast<size_t>(k)];
    std::vector<std::string> members;
    for (auto it = key.begin(); it != key.end(); ++it) members.push_back(it.key());
    ASSERT_EQ(members, (std::vector<std::string>{"key", "number", "B", "cents", "frequency", "partial",
                                                 "partial_frequency"}))
        << k;
    // The octave number changes at C, three keys above A, hence the shift by 9. B0 is key 2 and (2
    // + 9) / 12 = 0; C1 is key 3 and 12 / 12 = 1; C8 is key 87 and 96 / 12 = 8.
    const int octave = (k + 9) / 12;
    EXPECT_EQ(key["key"], std::string(pcs[k % 12]) + std::to_string(octave)) << k;
    EXPECT_EQ(key["number"], k);
    EXPECT_TRUE(key["B"].is_number_float());
    EXPECT_TRUE(key["partial"].is_number_integer());
    // Partial n of a stiff string lies somewhat above n times the fundamental, so the ratio is
    // only near n. For partial 4 the bound lets it lie between 3.6 and 4.4.
    EXPECT_NEAR(key["partial_frequency"].get<double>() / key["frequency"].get<double>(),
                key["partial"].get<double>(), 0.1 * key["partial"].get<double>());
  }
  EXPECT_EQ(j["keys"][48]["cents"], 0.0) << "A4 is the pitch everything hangs from";
  EXPECT_EQ(j["keys"][48]["frequency"], 440.0);
}

TEST(Curve, OptionsOverrideThePianoFile) {
  const std::string file = testDataPath("piano.json");
  Piano piano;
  // Pitch and temperament differ from the defaults of 440 Hz and equal, so finding them in the
  // output shows that they came from the file.
  piano.a4 = 442.0;
  piano.temperament = Temperament::Vallotti;
  ASSERT_EQ(writePianoFile(file, piano), "");
  const nlohmann::json fromFile = curveOf("--piano '" + file + "'");
  EXPECT_EQ(fromFile["a4"], 442.0);
  EXPECT_EQ(fromFile["temperament"], "vallotti");
  EXPECT_EQ(fromFile["keys"][48]["frequency"], 442.0);

  // The registers are named out of order and the middle one is left out: each entry applies to its
  // own register and one not named keeps the file's type.
  const nlohmann::json over = curveOf("--piano '" + file +
                                        "' --a4 439.5 --temperament equal --temperament-octave A3-A4 "
                                        "--octaves treble=4:1,bass=4:2 --size upright");
  EXPECT_EQ(over["a4"], 439.5);
  EXPECT_EQ(over["temperament"], "equal");
  EXPECT_EQ(over["temperament_octave"], nlohmann::json::array({"A3", "A4"}));
  EXPECT_EQ(over["registers"][0]["type"], "4:2");
  EXPECT_EQ(over["registers"][1]["type"], "4:2") << "not given: the file's";
  EXPECT_EQ(over["registers"][2]["type"], "4:1");
  EXPECT_EQ(over["keys"][48]["frequency"], 439.5);
  EXPECT_EQ(over["keys"][0]["partial"], 4) << "the 4:2 bass listens to partial 4";
  // The upright's typical B lies above the grand's in the bass.
  const nlohmann::json grand = curveOf("");
  EXPECT_GT(over["keys"][0]["B"].get<double>(), grand["keys"][0]["B"].get<double>());
  EXPECT_EQ(slurp(file), pianoToJson(piano).dump(2) + "\n") << "curve never writes the file";
}

TEST(Curve, UsesTheSampledStrings) {
  const std::string file = testDataPath("piano.json");
  fs::remove(file);
  // Ten strings on two straight lines of ln B meeting at D3 (key 29).
  std::string sounds;
  // Eleven keys from 0 to 71, with the joint at key 29 sampled itself. Above key 71 there is no
  // string.
  const int keys[] = {0, 7, 14, 21, 29, 36, 43, 50, 57, 64, 71};
  for (const int k : keys) {
    // B falls by 3 % a key up to key 29 and rises by 7 % a key after it; both branches give 1.2e-4
    // at the joint. Key 0 gets about 2.86e-4 and key 71 about 2.27e-3.
    const double B = k <= 29 ? 1.2e-4 * std::exp(-0.03 * (k - 29)) : 1.2e-4 * std::exp(0.07 * (k - 29));
    // 27.5 Hz is A0, and each key multiplies it by 2^(1/12), so key 36 is 220 Hz. std::to_string
    // keeps six decimals, which moves B by at most 5e-7: 0.4 % at the smallest B, well inside the
    // 5 % allowed below.
    const std::string toneText = std::to_string(27.5 * std::pow(2.0, k / 12.0)) + ",b=" + std::to_string(B);
    sounds += " '" + tone("k" + std::to_string(k), toneText) + "'";
  }
  ASSERT_EQ(runProgram("sample --piano '" + file + "'" + sounds).status, 0);
  const nlohmann::json j = curveOf("--piano '" + file + "'");
  // The fit lies on the lines the strings were made on (5 %: the fit's
  // prior on the slopes pulls a little where the strings are sparse).
  for (const int k : {0, 20, 29, 40, 60, 70}) {
    // The same two lines as above. Keys 20, 40, 60 and 70 were not sampled, so these test what the
    // fit gives between the strings.
    const double B = k <= 29 ? 1.2e-4 * std::exp(-0.03 * (k - 29)) : 1.2e-4 * std::exp(0.07 * (k - 29));
    EXPECT_NEAR(j["keys"][static_cast<size_t>(k)]["B"].get<double>() / B, 1.0, 0.05) << k;
  }
  const ProgramRun text = runProgram("curve --piano '" + file + "'");
  EXPECT_NE(text.out.find("B from 11 sampled strings"), std::string::npos) << text.out;
}

TEST(Curve, TextIsATableOfEveryKey) {
  const ProgramRun run = runProgram("curve");
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> rows;
  for (std::string l; std::getline(lines, l);) rows.push_back(l);
  // Three lines stand above the table's 88 rows, so key k is in rows[3 + k].
  ASSERT_EQ(rows.size(), 3u + 88u);
  // No piano was given, so the heading names the typical B and not a count of sampled strings.
  EXPECT_NE(rows[0].find("typical B"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[2].rfind("key", 0), 0u);
  EXPECT_NE(rows[2].find("partial Hz"), std::string::npos);
  EXPECT_EQ(rows[3].rfind("A0 ", 0), 0u);
  EXPECT_EQ(rows[3 + 48].rfind("A4 ", 0), 0u);
  EXPECT_NE(rows[3 + 48].find("+0.00"), std::string::npos) << rows[3 + 48];
  EXPECT_NE(rows[3 + 48].find("440.0000"), std::string::npos) << rows[3 + 48];
  EXPECT_EQ(rows.back().rfind("C8 ", 0), 0u);
}

// ---------------------------------------------------------------- checks

// The goal: every rate within 0.01 Hz of the beat of the same partials on
// curve's own targets, with the same options. A partial is placed from the
// key's listened partial and its B by the stiff string's law.
TEST(Checks, JsonAgreesWithCurvesOwnTargets) {
  // Once with the defaults and once with other octave types, pitch and temperament, so the
  // agreement cannot rest on the defaults.
  for (const std::string options :
       {std::string(""), std::string("--octaves bass=4:2,treble=4:1 --a4 442 --temperament vallotti")}) {
    const nlohmann::json curve = curveOf(options);
    const ProgramRun run = runProgram("checks --json " + options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
    const nlohmann::json checks = nlohmann::json::parse(run.out);
    ASSERT_EQ(checks.size(), 1u);
    // Gives the frequency of partial `n` of the named key, worked out from `curve` output alone,
    // so it is independent of what `checks` reports.
    const auto partial = [&](const std::string& name, int n) {
      for (const auto& k : curve["keys"]) {
        if (k["key"] != name) continue;
        const double B = k["B"].get<double>();
        const int listened = k["partial"].get<int>();
        // A stiff string's partial m is proportional to m * sqrt(1 + B * m^2). The fundamental's
        // factor cancels in the quotient below.
        const auto law = [&](int m) { return m * std::sqrt(1.0 + B * m * m); };
        // Scales from the listened partial to the wanted one. With B = 0.0004, partial 4 from a
        // listened partial 2 is 4.0128 / 2.0016 = 2.0048 times as high, slightly more than the
        // plain 2.
        return k["partial_frequency"].get<double>() * law(n) / law(listened);
      }
      // Recorded as a failure with the key's name; the 0.0 only serves to let the lambda return.
      ADD_FAILURE() << "no key " << name;
      return 0.0;
    };
    std::map<std::string, int> count;
    for (const auto& i : checks["intervals"]) {
      const double lower = partial(i["lower"], i["partials"][0].get<int>());
      const double upper = partial(i["upper"], i["partials"][1].get<int>());
      // The rate carries no sign; which way the interval is off is told by `wide`, checked next.
      EXPECT_NEAR(i["rate"].get<double>(), std::fabs(upper - lower), 0.01) << i.dump();
      EXPECT_EQ(i["wide"].get<bool>(), upper > lower) << i.dump();
      ++count[i["interval"].get<std::string>()];
    }
    // Every key that has the interval on the keyboard above it.
    const std::map<std::string, int> each = {{"M3", 84}, {"P4", 83}, {"P5", 81}, {"M6", 79}, {"M10", 72}, {"M17", 60}};
    // Each count is 88 less the interval's semitones: 4 for M3 leaves 84, 7 for P5 leaves 81, 28
    // for M17 leaves 60. Comparing whole maps also catches an interval of another name.
    EXPECT_EQ(count, each) << options;
  }
}

TEST(Checks, TextIsATableOfEveryKeySigned) {
  const ProgramRun run = runProgram("checks");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> rows = run.lines();
  ASSERT_EQ(rows.size(), 3u + 88u);
  EXPECT_NE(rows[0].find("typical B"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[2], "key     M3 5:4    M6 5:3    P4 4:3    P5 3:2   M10 5:2   M17 5:1");
  // Key 32 is F3. Its third to A3 beats at nearly 7 Hz, 4 * 220 less 5 * 174.61, and the plus sign
  // marks it as wide.
  EXPECT_EQ(rows[3 + 32].rfind("F3       +6.", 0), 0u) << rows[3 + 32];
  // Fifths in the temperament octave are narrow.
  EXPECT_NE(rows[3 + 32].find(" -0."), std::string::npos) << rows[3 + 32];
  // Key 83 plus the 4 semitones of a major third is 87, the last key; a fourth would need key 88.
  // regex_match covers the whole row, so a second number or trailing blanks would fail.
  EXPECT_TRUE(std::regex_match(rows[3 + 83], std::regex(R"(G#7 +[-+][0-9]+\.[0-9]{2})")))
      << "only the third fits above it: " << rows[3 + 83];
  // From key 84 up no interval fits any more, and the row is the bare name with no padding after
  // it.
  EXPECT_EQ(rows[3 + 84], "A7");
  EXPECT_EQ(rows.back(), "C8");
}

// ----------------------------------------------------------- Piano view

TEST(PianoView, ShownByItsButtonAndExclusiveWithTune) {
  TunerRun tuner({"--input", "tone:A4", "--view", "piano"});
  std::vector<std::string> seen;
  // Adds one line on what is shown now, a word for each thing that is on. "graphs" is the
  // spectrum's own visibility setting, "seen" whether it is really on the screen.
  const auto note = [&](const char* when) {
    seen.push_back(std::string(when) + (PianoViewShown(panelHandle) ? " piano" : "") +
                   (TunerRun::value(PANEL_TUNE) ? " tune" : "") +
                   (uiControlVisible(panelHandle, PANEL_SPECTRUM) ? " graphs" : "") +
                   (uiControlOnScreen(panelHandle, PANEL_SPECTRUM) ? " seen" : ""));
  };
  // A click is looked at two passes later, which gives the loop time to act on it. Within a pass
  // the note comes before the click, so it records the result of the one before.
  tuner.onPass([&](long long pass) {
    if (pass == 2) {
      note("start");
      TunerRun::click(PANEL_TUNE);  // Tune takes the area: Piano goes off
    } else if (pass == 4) {
      note("tune");
      TunerRun::click(PANEL_PIANO);  // and back
    } else if (pass == 6) {
      note("piano");
      TunerRun::click(PANEL_PIANO);  // off: the graphs come back
    } else if (pass == 8) {
      note("off");
      TunerRun::click(PANEL_LED);  // stopped: the view still comes and goes
      TunerRun::click(PANEL_PIANO);
    } else if (pass == 10) {
      note("idle");
    }
  });
  tuner.finishAfter(11, [] {});
  // The run has to be over before `seen` is compared, since the callbacks fill it during the run.
  EXPECT_EQ(tuner.run(), 0);
  // Under either view the graphs keep their own visibility as the mode has
  // them (shown), and neither lets them be seen.
  EXPECT_EQ(seen, (std::vector<std::string>{"start piano graphs", "tune tune graphs", "piano piano graphs",
                                            "off graphs seen", "idle piano graphs"}));
}

TEST(PianoView, LeavingAfterAModeChangeShowsTheNewModesControls) {
  TunerRun tuner({"--input", "tone:A4", "--view", "piano"});
  // The last two start out as the opposite of what is expected, so the test cannot pass if the
  // closing callback never ran.
  bool viewShown = false, stripShown = false, spectrumShown = true;
  tuner.onPass([&](long long pass) {
    if (pass == 2) TunerRun::click(PANEL_MODE);   // beat mode under the view
    if (pass == 5) TunerRun::click(PANEL_PIANO);  // and the view away
  });
  // The panel is read while the run is still on, and the copies are checked after it.
  tuner.finishAfter(8, [&] {
    viewShown = PianoViewShown(panelHandle);
    stripShown = uiControlVisible(panelHandle, PANEL_STRIPCHART);
    spectrumShown = uiControlVisible(panelHandle, PANEL_SPECTRUM);
  });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_FALSE(viewShown);
  EXPECT_TRUE(stripShown);
  EXPECT_FALSE(spectrumShown);
}

// The keys tuned on this visit beside the fit, with their B as measured;
// a reading kept a day before, or one with no measurement, is not shown.
TEST(PianoView, ShowsTheKeysTunedThisVisitWithTheirMeasuredB) {
  const std::string file = testDataPath("piano.json");
  Piano piano;
  piano.name = "tuned";
  StringMeasurement m;
  m.partial1Hz = 440.0;
  m.B = 4.4e-4;
  m.BUncertainty = 3e-6;
  const auto now = std::chrono::system_clock::now();
  // Three readings, of which one qualifies: key 48 is fresh and measured, key 36 is 30 hours old,
  // and key 39 is fresh but has an empty measurement.
  piano.readings = {{48, 1, 0.0, 440.0, isoTime(now), m},
                    {36, 2, 0.0, 440.1, isoTime(now - std::chrono::hours(30)), m},
                    {39, 1, 0.0, 261.7, isoTime(now), {}}};
  ASSERT_EQ(writePianoFile(file, piano), "");
  TunerRun tuner({"--input", "tone:A4", "--view", "piano", "--piano", file});
  PianoViewState shown;
  tuner.finishAfter(3, [&] { shown = PianoViewLastState(panelHandle); });
  EXPECT_EQ(tuner.run(), 0);
  ASSERT_EQ(shown.tuned.size(), 1u);
  EXPECT_EQ(shown.tuned[0].key, 48);
  // Exact equality holds because the number goes through the file's JSON text and comes back as
  // the same double.
  EXPECT_EQ(shown.tuned[0].B, 4.4e-4);
  EXPECT_EQ(shown.tuned[0].BUncertainty, 3e-6);
  EXPECT_NE(shown.note.find("1 key tuned this visit"), std::string::npos) << shown.note;
}

TEST(PianoView, SavesEachPlotAsPng) {
  const std::string b = testDataPath("b.png");
  const std::string t = testDataPath("t.png");
  const std::string l = testDataPath("l.png");
  // Files from an earlier run would satisfy the size checks below even if nothing were saved now.
  fs::remove(b);
  fs::remove(t);
  fs::remove(l);
  TunerRun tuner({"--input", "tone:A4", "--view", "piano"});
  // Saving returns 0 on success, so starting from -1 makes a callback that never ran show as a
  // failure.
  int savedB = -1, savedT = -1, savedL = -1;
  tuner.finishAfter(3, [&] {
    savedB = PianoViewSavePlot(panelHandle, PianoViewPlot::Inharmonicity, b);
    // The one plot saved at a size of its own; the other two take the default size.
    savedT = PianoViewSavePlot(panelHandle, PianoViewPlot::Targets, t, 640, 300);
    savedL = PianoViewSavePlot(panelHandle, PianoViewPlot::Ladders, l);
  });
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(savedB, 0);
  EXPECT_EQ(savedT, 0);
  EXPECT_EQ(savedL, 0);
  // A lower bound that tells a drawn plot from an empty or barely begun file. file_size throws if
  // the file is missing, which googletest also reports as a failure.
  EXPECT_GT(fs::file_size(b), 1000u);
  EXPECT_GT(fs::file_size(t), 1000u);
  EXPECT_GT(fs::file_size(l), 1000u);
}

}  // namespace
