// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The headless beats command, run as the program on files written by the
// tone generator or generated here: the exact line layout in JSON and text,
// two keys struck together counted with --interval, unreadable files and
// bad command lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "piano/piano_file.h"
#include "tests/support/program_run.h"
#include "tests/support/wav_file.h"

namespace {

// Each test here hands a command line to the program through one helper and judges it by exit
// status, standard output and standard error. Sound files are written first and their paths quoted
// into the arguments; the output is then split into lines and matched as a whole against a regular
// expression, so a change of layout fails as surely as a wrong number. Status 0 goes with results,
// 1 with a file that cannot be read and 2 with a refused command line. Expected rates come from
// the same frequencies used to make the sound.
ProgramRun beats(const std::string& args) { return runProgram("beats " + args); }

// A tone file from the tone generator, as a user would make one.
std::string tone(const std::string& spec, double seconds) {
  const std::string path = testDataPath("tone.wav");
  writeToneFile(spec, path, seconds);
  return path;
}

std::string silence(double seconds) {
  const std::string path = testDataPath("silence.wav");
  writeWav16(path, std::vector<short>(static_cast<size_t>(seconds * 44100), 0));
  return path;
}

// F3 and A3 struck together, one string each with its own B, upper
// partials dying faster: their fifth and fourth partials beat at the
// returned rate.
std::string majorThird(double* beat) {
  // The offsets are in cents, 1200 to the octave: F3 lies 0.7 cent sharp and A3 0.4 cent flat of
  // the plain frequencies, so the true beat differs from the target rate.
  const double f[] = {174.614 * std::exp2(0.7 / 1200.0), 220.0 * std::exp2(-0.4 / 1200.0)};
  const double b[] = {1.1e-4, 1.3e-4};
  // Stiff-string partials lie above whole multiples of the fundamental. F3's fifth comes to about
  // 874.62 Hz and A3's fourth to about 880.71 Hz, which makes the returned beat about 6.09 per
  // second.
  const auto partial = [&](int s, int n) { return n * f[s] * std::sqrt(1.0 + b[s] * n * n); };
  *beat = std::fabs(partial(0, 5) - partial(1, 4));
  // Seven whole seconds of sound, which is why the interval test expects seven result lines.
  const size_t total = 7 * 44100;
  std::vector<short> samples(total);
  for (size_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    double v = 0.0;
    for (int s = 0; s < 2; ++s) {
      for (int n = 1; n <= 10; ++n) {
        // The fundamental decays with a time constant of 3 s, the tenth partial with 3 / 3.7,
        // about 0.8 s. The added n gives each partial its own starting phase.
        v += std::exp(-t * (1.0 + 0.3 * (n - 1)) / 3.0) / n * std::sin(2.0 * std::numbers::pi * partial(s, n) * t + n);
      }
    }
    // The amplitudes 1/n for n up to 10 sum to about 2.93 a string, so two strings at 4000 stay
    // below 23500 and the cast to short cannot overflow.
    samples[i] = static_cast<short>(std::lround(4000.0 * v));
  }
  const std::string path = testDataPath("third.wav");
  writeWav16(path, samples);
  return path;
}

// A final newline adds no empty entry and empty text gives no lines, so the size is the number of
// lines printed. Blank lines in between are kept and counted.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// One JSON line, as written: whole seconds with ".0", the rate and the
// confidence to at most two decimals, or a null rate with confidence 0.0.
struct Line {
  // The pattern admits no negative numbers, so -1 here or in the confidence means that nothing was
  // parsed.
  double time = -1.0;
  bool hasRate = false;
  double rate = 0.0;
  double confidence = -1.0;
};

// Returns false when the text departs from the layout in any character, and also when a null rate
// comes with a confidence written other than "0.0". In that last case the fields are already
// filled in.
bool parseJson(const std::string& text, Line* line) {
  static const std::regex shape(
      R"(\{"time": ([0-9]+\.0), "rate": (null|[0-9]+\.[0-9]{1,2}), "confidence": ([01]\.[0-9]{1,2})\})");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return false;
  line->time = std::stod(m[1]);
  line->hasRate = m[2] != "null";
  // std::stod throws on "null", so the rate is converted only when there is one.
  line->rate = line->hasRate ? std::stod(m[2]) : 0.0;
  line->confidence = std::stod(m[3]);
  return line->hasRate || m[3] == "0.0";
}

// A line that does not parse is reported but still added with its defaults, so the count and the
// positions of the later lines stay right. EXPECT is needed because ASSERT cannot be used in a
// function that returns a value.
std::vector<Line> jsonLines(const ProgramRun& run) {
  std::vector<Line> out;
  for (const std::string& text : lines(run.out)) {
    Line line;
    EXPECT_TRUE(parseJson(text, &line)) << "not the line layout: " << text;
    out.push_back(line);
  }
  return out;
}

// The counter's goal: within 2 % or 0.03 Hz, the larger.
double tolerance(double rate) { return std::max(0.02 * rate, 0.03); }

}  // namespace

TEST(BeatsCli, TwoStringsShowTheirRateOnceTheWindowHoldsEnoughBeats) {
  const ProgramRun run = beats("--json '" + tone("A4,beats=2", 6) + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  const std::vector<Line> got = jsonLines(run);
  ASSERT_EQ(got.size(), 6u) << run.out;
  // Line s, counted from 0, carries the time s + 1: the first line is stamped 1.0, at the end of
  // its second. Whole numbers are exact in a double, so plain equality will do.
  for (size_t s = 0; s < got.size(); ++s) EXPECT_EQ(got[s].time, static_cast<double>(s + 1));
  // One second holds two beats, fewer than the counter waits for.
  EXPECT_FALSE(got[0].hasRate);
  // These are seconds, not indexes, hence the s - 1 below.
  for (int s : {2, 3}) {
    ASSERT_TRUE(got[s - 1].hasRate) << "at " << s << " s";
    EXPECT_NEAR(got[s - 1].rate, 2.0, tolerance(2.0)) << "at " << s << " s";
    EXPECT_GT(got[s - 1].confidence, 0.5);
    EXPECT_LE(got[s - 1].confidence, 1.0);
  }
  // The tone damps at 3.5 s and is struck again at 4 s: no rate across the damper.
  EXPECT_FALSE(got[3].hasRate);
  EXPECT_EQ(got[3].confidence, 0.0);
}

TEST(BeatsCli, ASingleStringAndSilenceShowNoRate) {
  for (const std::string& file : {tone("A4,beats=0", 6), silence(3)}) {
    const ProgramRun run = beats("--json '" + file + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Line> got = jsonLines(run);
    // Without this, a run that printed nothing would pass, as the loop below would have no line to
    // check.
    EXPECT_FALSE(got.empty());
    for (const Line& line : got) {
      EXPECT_FALSE(line.hasRate) << file << " at " << line.time << " s: " << line.rate;
      EXPECT_EQ(line.confidence, 0.0);
    }
  }
}

TEST(BeatsCli, OnlyWholeSecondsOfSoundGetALine) {
  const ProgramRun run = beats("--json '" + tone("A4,beats=2", 2.5) + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonLines(run).size(), 2u) << run.out;
  // Half a second is 22050 samples. Too little sound for a line is still a success, with empty
  // output and status 0.
  const ProgramRun short_ = beats("--json '" + silence(0.5) + "'");
  EXPECT_EQ(short_.status, 0) << short_.err;
  EXPECT_TRUE(short_.out.empty()) << short_.out;
}

TEST(BeatsCli, TextIsOneReadableLinePerSecond) {
  const ProgramRun run = beats("'" + tone("A4,beats=2", 3) + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> got = lines(run.out);
  ASSERT_EQ(got.size(), 3u) << run.out;
  EXPECT_EQ(got[0], "   1.0 s      - beats/s");
  // Only seconds 2 and 3 are accepted and a dash is not, so both remaining rows must show a rate.
  const std::regex rate(R"(   ([23])\.0 s   ([0-9]\.[0-9]{2}) beats/s  confidence ([01]\.[0-9]{2}))");
  for (size_t s = 1; s < got.size(); ++s) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[s], m, rate)) << got[s];
    EXPECT_NEAR(std::stod(m[2]), 2.0, tolerance(2.0)) << got[s];
  }
}

// With --interval each line also gives the targets' rate: the typical
// grand's, or the piano file's.
TEST(BeatsCli, AnIntervalIsCountedWhereItsPartialsMeetBesideItsTarget) {
  double truth = 0.0;
  const std::string file = majorThird(&truth);
  const ProgramRun run = beats("--json --interval F3:A3 '" + file + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  // The target is the fourth group and is required even when the rate is null.
  const std::regex shape(
      R"(\{"time": ([0-9]+\.0), "rate": (null|[0-9]+\.[0-9]{1,2}), "confidence": ([01]\.[0-9]{1,2}), )"
      R"("target": ([0-9]+\.[0-9]{1,2})\})");
  const std::vector<std::string> got = lines(run.out);
  ASSERT_EQ(got.size(), 7u) << run.out;
  int shown = 0;
  for (const std::string& line : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    EXPECT_NEAR(std::stod(m[4]), 6.8, 0.5) << "the thirds of the temperament octave: " << line;
    // The first second is left out, and a null later on is tolerated; the count of shown rates
    // below limits how many there may be.
    if (std::stod(m[1]) < 2.0 || m[2] == "null") continue;
    ++shown;
    // At 6.09 beats the tolerance is about 0.30, so a printed rate of 6.8, the centre of the
    // target range, would fail here.
    EXPECT_NEAR(std::stod(m[2]), truth, std::max(0.05 * truth, 0.1)) << line;
  }
  EXPECT_GE(shown, 4) << run.out;
  // The plain count of the same sound does not find the third's beat.
  int plainRight = 0;
  // jsonLines also checks that the plain run prints no target, since its pattern ends after the
  // confidence. One line may land near the true rate by chance.
  for (const Line& line : jsonLines(beats("--json '" + file + "'"))) {
    plainRight += line.hasRate && std::fabs(line.rate - truth) <= std::max(0.05 * truth, 0.1) ? 1 : 0;
  }
  EXPECT_LE(plainRight, 1);

  // The keys are given upper first, yet the heading must still name them lower first.
  const ProgramRun text = beats("--interval A3:F3 '" + file + "'");
  ASSERT_EQ(text.status, 0) << text.err;
  const std::vector<std::string> rows = lines(text.out);
  // The text form puts one heading line before the seven lines for the seconds.
  ASSERT_EQ(rows.size(), 8u) << text.out;
  const std::regex head(R"(M3 F3-A3: partials 5:4 at [0-9.]+ and [0-9.]+ Hz, target [0-9.]+ beats/s \(wide\))");
  EXPECT_TRUE(std::regex_match(rows[0], head)) << rows[0];

  // A piano file's own A4 moves the targets, and so the predicted rate.
  const std::string piano = testDataPath("high.json");
  Piano high446;
  high446.a4 = 446.0;
  // An empty string from the writer means success; otherwise the comparison shows what it
  // returned.
  ASSERT_EQ(writePianoFile(piano, high446), "");
  const ProgramRun high = beats("--json --interval F3:A3 --piano '" + piano + "' '" + file + "'");
  ASSERT_EQ(high.status, 0) << high.err;
  const std::string first = lines(high.out).at(0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, shape)) << first;
  // Beat rates grow in proportion to pitch, so the centre moves from 6.8 to 6.8 * 446 / 440, about
  // 6.89.
  EXPECT_NEAR(std::stod(m[4]), 6.8 * 446.0 / 440.0, 0.6) << first;
}

TEST(BeatsCli, AMissingOrBrokenFileIsNamedAndFails) {
  const std::string missing = testDataPath("missing.wav");
  const ProgramRun run = beats("'" + missing + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty()) << run.out;
  // rfind with position 0 tests for a prefix: the message must begin with the command's name.
  EXPECT_EQ(run.err.rfind("piano-tuning beats: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;

  const std::string text = testDataPath("notes.wav");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // program runs.
  std::ofstream(text) << "not a sound\n";
  const ProgramRun broken = beats("--json '" + text + "'");
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.out.empty()) << broken.out;
  EXPECT_NE(broken.err.find(text), std::string::npos) << broken.err;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The reason may be just the start of the message, as with "--piano: ".
struct BadLine {
  const char* name;
  const char* args;
  const char* reason;
};

// GoogleTest finds this by argument type and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class BeatsCliRefuses : public testing::TestWithParam<BadLine> {};

TEST_P(BeatsCliRefuses, WithItsReasonAndWhereTheHelpIs) {
  const ProgramRun run = beats(GetParam().args);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find(std::string("piano-tuning beats: ") + GetParam().reason), std::string::npos) << run.err;
  // With no newline in the output this takes all of it, and the comparison below then fails for
  // want of the help line. Standard error must be exactly two lines.
  const std::string first = run.err.substr(0, run.err.find('\n'));
  EXPECT_EQ(run.err, first + "\nsee piano-tuning beats --help\n");
}

// The sound files named here are not created by the test: status 2 is expected, not the 1 of an
// unreadable file, so the command line has to be refused first.
INSTANTIATE_TEST_SUITE_P(Lines, BeatsCliRefuses,
                         testing::Values(BadLine{"NoFile", "", "no sound file given"},
                                         BadLine{"UnknownOption", "--rate 3 a.wav", "unknown option"},
                                         BadLine{"TwoFiles", "a.wav b.wav", "unexpected argument 'b.wav'"},
                                         BadLine{"JsonTakesNoValue", "--json=yes a.wav", "--json takes no value"},
                                         BadLine{"IntervalOfOneKey", "--interval F3 a.wav",
                                                 "--interval needs two keys as LOWER:UPPER, e.g. F3:A3, not 'F3'"},
                                         BadLine{"IntervalUnknownKey", "--interval F3:H3 a.wav",
                                                 "--interval needs two keys as LOWER:UPPER, e.g. F3:A3, not 'F3:H3'"},
                                         BadLine{"IntervalNotCounted", "--interval F3:B3 a.wav",
                                                 "--interval: F3 and B3 make none of the intervals M3, M6, P4, P5, "
                                                 "M10, M17, P8, P12 or P15"},
                                         BadLine{"IntervalPianoMissing",
                                                 "--interval F3:A3 --piano /nonexistent/p.json a.wav", "--piano: "}),
                         [](const testing::TestParamInfo<BadLine>& info) { return info.param.name; });

TEST(BeatsCli, HelpListsTheCommand) {
  const ProgramRun all = runProgram("--help");
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("beats"), std::string::npos) << all.out;
  const ProgramRun one = beats("--help");
  EXPECT_EQ(one.status, 0);
  EXPECT_NE(one.out.find("--json"), std::string::npos) << one.out;
}
