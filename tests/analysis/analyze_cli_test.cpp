// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The headless analyze command, run as the program: generated WAV files,
// text and JSON output, unreadable files and bad options.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <utility>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string kDir = TUNING_TEST_DATA_DIR;

// A path of the test data folder of this test alone: ctest runs the tests
// of this binary side by side.
std::string uniquePath(const std::string& name) {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = std::string(test->test_suite_name()) + "_" + test->name();
  for (char& c : prefix) {
    if (c == '/') c = '_';
  }
  return kDir + "/" + prefix + "_" + name;
}

// Writes `seconds` of a tone with partials n * f0 (amplitude 8000 / n) as
// 16-bit PCM at `rate` with `channels` equal channels.
std::string writeTone(const std::string& name, double f0, double seconds, int rate = 44100,
                      int channels = 1) {
  const std::string path = uniquePath(name);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  const long frames = std::lround(seconds * rate);
  std::vector<short> data(static_cast<size_t>(frames) * channels);
  for (long t = 0; t < frames; t++) {
    double v = 0.0;
    for (int n = 1; n <= 8; n++) v += 8000.0 / n * std::sin(2 * M_PI * n * f0 * t / rate);
    for (int c = 0; c < channels; c++) data[t * channels + c] = static_cast<short>(std::lround(v / 2));
  }
  sf_writef_short(file, data.data(), frames);
  sf_close(file);
  return path;
}

struct CliRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CliRun analyze(const std::string& args) {
  const std::string errPath = uniquePath("stderr.txt");
  const std::string command = std::string("QT_QPA_PLATFORM=offscreen '") + TUNING_PROGRAM +
                              "' analyze " + args + " 2>'" + errPath + "'";
  CliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.err = slurp(errPath);
  return run;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// The value text after "key": in a one-line JSON object (up to , or }).
std::string field(const std::string& json, const std::string& key, size_t from = 0) {
  const std::string tag = "\"" + key + "\": ";
  const size_t at = json.find(tag, from);
  if (at == std::string::npos) return "<missing>";
  const size_t start = at + tag.size();
  size_t end = start;
  if (json[start] == '"') {
    end = json.find('"', start + 1) + 1;
  } else {
    while (end < json.size() && json[end] != ',' && json[end] != '}' && json[end] != ']') end++;
  }
  return json.substr(start, end - start);
}

TEST(AnalyzeCli, TableNamesTheNoteAndThePartials) {
  const std::string a4 = writeTone("analyze_a4.wav", 440.0, 2.0);
  const CliRun run = analyze("'" + a4 + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("note: A4"), std::string::npos) << run.out;
  // Partial 1 close to 440 Hz (3 decimals), partial 2 near 880 Hz on A5.
  EXPECT_NE(run.out.find(" 440.0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 880.0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("A5"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("piano-tuning analyze"), std::string::npos) << run.err;
}

// From a text console: no display and no platform chosen by the user.
TEST(AnalyzeCli, WorksWithoutAnyDisplay) {
  const std::string a4 = writeTone("nodisplay_a4.wav", 440.0, 2.0);
  const std::string errPath = uniquePath("stderr.txt");
  const std::string command = std::string("env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY '") +
                              TUNING_PROGRAM + "' analyze '" + a4 + "' 2>'" + errPath + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int raw = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal: " << raw;
  EXPECT_EQ(WEXITSTATUS(raw), 0) << slurp(errPath);
  EXPECT_NE(out.find("note: A4"), std::string::npos) << out;
}

TEST(AnalyzeCli, JsonOneObjectPerFileWithEveryKey) {
  const std::string a4 = writeTone("analyze_a4.wav", 440.0, 2.0);
  const std::string a3 = writeTone("analyze_a3_stereo_48k.wav", 220.0, 2.0, 48000, 2);
  const CliRun run = analyze("--json '" + a4 + "' '" + a3 + "' --threshold 4");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = lines(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  for (const char* key : {"file", "offset", "shift", "points", "threshold", "first_peak", "level",
                          "fundamental_estimate", "note", "partials"}) {
    EXPECT_NE(field(out[0], key), "<missing>") << key;
  }
  EXPECT_EQ(field(out[0], "file"), "\"" + a4 + "\"");
  // The layout of the object as readers of the log expect it.
  EXPECT_EQ(out[0].rfind("{\"file\": \"" + a4 + "\", \"offset\": 0, \"shift\": 1000, ", 0), 0u) << out[0];
  EXPECT_EQ(field(out[0], "offset"), "0");
  EXPECT_EQ(field(out[0], "shift"), "1000");
  EXPECT_EQ(field(out[0], "points"), "65536");
  EXPECT_EQ(field(out[0], "threshold"), "4");
  EXPECT_EQ(field(out[0], "first_peak"), "false");
  EXPECT_EQ(field(out[0], "note"), "\"A4\"");
  EXPECT_EQ(field(out[1], "note"), "\"A3\"");
  const double estimate = std::stod(field(out[0], "fundamental_estimate"));
  EXPECT_NEAR(estimate, 440.0, 1.0);
  // The first partial: every key of a partial, frequency within 1 cent.
  const size_t p1 = out[0].find("\"partials\": [");
  for (const char* key : {"number", "bin", "peak", "frequency", "key", "cents", "cents_text",
                          "marked"}) {
    EXPECT_NE(field(out[0], key, p1), "<missing>") << key;
  }
  EXPECT_EQ(field(out[0], "number", p1), "1");
  EXPECT_NEAR(1200 * std::log2(std::stod(field(out[0], "frequency", p1)) / 440.0), 0.0, 1.0);
  EXPECT_EQ(field(out[0], "key", p1), "\"A4\"");
  EXPECT_EQ(field(out[0], "marked", p1), "false");
  // Eight partials per file.
  size_t count = 0;
  for (size_t at = out[0].find("\"number\": "); at != std::string::npos;
       at = out[0].find("\"number\": ", at + 1)) {
    count++;
  }
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(out[0].find("nan"), std::string::npos);
  EXPECT_EQ(out[0].find("inf"), std::string::npos);
}

TEST(AnalyzeCli, SilenceHasNoNoteAndNoPartials) {
  const std::string quiet = writeTone("analyze_silence.wav", 0.0, 2.0);
  const CliRun run = analyze("--json '" + quiet + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(field(run.out, "fundamental_estimate"), "-1");
  EXPECT_EQ(field(run.out, "note"), "null");
  EXPECT_NE(run.out.find("\"partials\": []"), std::string::npos) << run.out;
  EXPECT_EQ(field(run.out, "level"), "0");
}

TEST(AnalyzeCli, ShortFileIsPaddedWithSilenceAndWarned) {
  const std::string shortFile = writeTone("analyze_short.wav", 440.0, 1.0);
  const CliRun run = analyze("--json --at 0.5 '" + shortFile + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(field(run.out, "offset"), "22050");
  EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(shortFile), std::string::npos) << run.err;
}

// Peak resident size in KiB of one run of the program, its stdout in `out`.
long programPeakKiB(const std::vector<std::string>& args, std::string* out, int* status) {
  const std::string outPath = uniquePath("peak_stdout.txt");
  std::vector<std::string> words = {TUNING_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
  for (const char* keep : {"HOME", "PATH", "XDG_RUNTIME_DIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                           "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int raw = 0;
  rusage usage{};
  if (wait4(pid, &raw, 0, &usage) != pid) return -1;
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  *out = slurp(outPath);
  return usage.ru_maxrss;
}

long peakKiB(std::vector<std::string> args, std::string* out, int* status) {
  args.insert(args.begin(), "analyze");
  return programPeakKiB(args, out, status);
}

// 99.8 minutes at 8 kHz, silent after a three-second A4: about 160 KB of
// FLAC, 1.5 GB if it were decoded and converted whole.
std::string writeLongQuietFlac(const std::string& name) {
  const std::string path = uniquePath(name);
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  const long total = 998L * 6 * 8000;
  std::vector<short> block(65536, 0);
  for (int t = 0; t < 3 * 8000; t++) block[t] = static_cast<short>(8000 * std::sin(2 * M_PI * 440.0 * t / 8000));
  for (long done = 0; done < total;) {
    const long n = std::min<long>(static_cast<long>(block.size()), total - done);
    sf_writef_short(file, block.data(), n);
    if (done == 0) std::fill(block.begin(), block.end(), short{0});
    done += n;
  }
  sf_close(file);
  return path;
}

struct LongFileCase {
  const char* name;
  const char* at;
  const char* note;  // JSON of the note field
};

void PrintTo(const LongFileCase& c, std::ostream* os) { *os << c.name; }

class AnalyzeLongFile : public testing::TestWithParam<LongFileCase> {};

// Only the record is decoded: the run costs what a three-second file's run
// costs, give or take the decoder's own buffers, wherever the record lies.
TEST_P(AnalyzeLongFile, CostsOnlyItsRecord) {
  const std::string longFile = writeLongQuietFlac("long.flac");
  const std::string shortFile = writeTone("three_seconds.wav", 440.0, 3.0);
  std::string out;
  int status = -1;
  const long small = peakKiB({"--json", shortFile}, &out, &status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(small, 0);
  const long large = peakKiB({"--json", "--at", GetParam().at, longFile}, &out, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(field(out, "note"), GetParam().note) << out;
  // 32 MiB: far below the 1.5 GB of decoding everything, far above a
  // decoder's buffers and the converter's span.
  EXPECT_LT(large - small, 32 * 1024) << "three seconds: " << small << " KiB, long file: " << large << " KiB";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(large, 100 * 1024) << "peak resident size in KiB";
#endif
}

// Played as the input, the long file streams: the tuner's peak stays that of
// a short file's run. Two measurements on the simulated clock cover start-up,
// the first record and the refills of the stream.
TEST(InputLongFile, StreamsThroughABoundedBuffer) {
  const std::string longFile = writeLongQuietFlac("long.flac");
  const std::string shortFile = writeTone("three_seconds.wav", 440.0, 3.0);
  const std::string logShort = uniquePath("short.log");
  const std::string logLong = uniquePath("long.log");
  std::remove(logShort.c_str());
  std::remove(logLong.c_str());
  std::string out;
  int status = -1;
  const long small = programPeakKiB(
      {"--input", shortFile, "--fast", "--quit-after", "4", "--log", logShort}, &out, &status);
  ASSERT_EQ(status, 0);
  const long large = programPeakKiB(
      {"--input", longFile, "--fast", "--quit-after", "4", "--log", logLong}, &out, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(slurp(logLong).find("\"note\": \"A4\""), std::string::npos) << slurp(logLong);
  EXPECT_LT(large - small, 32 * 1024) << "short file: " << small << " KiB, long file: " << large << " KiB";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(large, 150 * 1024) << "peak resident size in KiB";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Records, AnalyzeLongFile,
    testing::Values(LongFileCase{"at_the_start", "0", "\"A4\""},
                    LongFileCase{"an_hour_in", "3600", "null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzeCli, UnreadableFilesAreNamedAndTheOthersStillAnalysed) {
  const std::string a4 = writeTone("analyze_a4.wav", 440.0, 2.0);
  const std::string missing = uniquePath("no_such_file.wav");
  const std::string text = uniquePath("not_a_sound.wav");
  std::ofstream(text) << "this is not a sound file\n";
  const CliRun run = analyze("--json '" + missing + "' '" + text + "' '" + a4 + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
  const auto out = lines(run.out);
  ASSERT_EQ(out.size(), 1u) << run.out;
  EXPECT_EQ(field(out[0], "note"), "\"A4\"");
}

// The window's shift control stops at 1000; the command takes any shift the
// record allows, as its help says (before, 2000 was refused as a value "the
// panel does not accept").
TEST(AnalyzeCli, TakesAShiftBeyondTheWindowsControl) {
  const std::string a4 = writeTone("analyze_a4.wav", 440.0, 2.0);
  const CliRun run = analyze("--json '" + a4 + "' --shift 60000 --points 4096");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto out = lines(run.out);
  ASSERT_EQ(out.size(), 1u) << run.out;
  EXPECT_EQ(field(out[0], "shift"), "60000");
  EXPECT_EQ(field(out[0], "points"), "4096");
  EXPECT_EQ(field(out[0], "note"), "\"A4\"");
}

struct BadArgs {
  const char* name;
  const char* args;
  const char* message;  // part of the complaint
};
void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.name; }


class AnalyzeBadOptions : public testing::TestWithParam<BadArgs> {};

TEST_P(AnalyzeBadOptions, OneLineAndStatusTwo) {
  const CliRun run = analyze(GetParam().args);
  EXPECT_EQ(run.status, 2);
  // One line with the reason, then where the help is.
  const std::string first = run.err.substr(0, run.err.find('\n'));
  EXPECT_EQ(first.rfind("piano-tuning analyze: ", 0), 0u) << run.err;
  EXPECT_NE(first.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.err, first + "\nsee piano-tuning analyze --help\n");
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, AnalyzeBadOptions,
    testing::Values(BadArgs{"noFile", "", "no sound file"},
                    BadArgs{"unknownOption", "x.wav --loud", "unknown option '--loud'"},
                    BadArgs{"unknownShortOption", "x.wav -q", "unknown option '-q'"},
                    BadArgs{"missingValue", "x.wav --points", "--points needs a value: a whole number from 1 to 65536"},
                    BadArgs{"flagWithValue", "x.wav --json=1", "--json takes no value"},
                    BadArgs{"shiftNotInteger", "x.wav --shift 2.5", "--shift needs a whole number from 0 to 66535, not '2.5'"},
                    BadArgs{"pointsTooMany", "x.wav --points 65537", "--points"},
                    BadArgs{"pointsZero", "x.wav --points 0", "--points"},
                    BadArgs{"shiftNegative", "x.wav --shift -1", "--shift"},
                    BadArgs{"pastTheRecord", "x.wav --shift 2000", "66536"},
                    BadArgs{"atNotANumber", "x.wav --at soon", "--at needs a number of seconds from 0 to 1e9, not 'soon'"},
                    BadArgs{"atNegative", "x.wav --at -1", "--at needs a number of seconds from 0 to 1e9, not '-1'"},
                    BadArgs{"thresholdNotInteger", "x.wav --threshold 2.5", "--threshold"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzeCli, HelpListsTheOptionsAndExitsZero) {
  for (const char* args : {"--help", "-h", "x.wav --help"}) {
    const CliRun run = analyze(args);
    EXPECT_EQ(run.status, 0) << args;
    EXPECT_NE(run.out.find("Usage: piano-tuning analyze"), std::string::npos) << run.out;
    for (const char* option : {"--at SECONDS", "--shift N", "--points N", "--threshold T", "--first-peak", "--json"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option << " in\n" << run.out;
    }
    EXPECT_EQ(run.err.find("piano-tuning analyze:"), std::string::npos) << run.err;
  }
}

// The JSON text, byte for byte, as the analyze command wrote it before its
// writer moved to a JSON library: generated files (the test tone at several
// keys, rates and channel counts, a short file, silence, and names that
// need escaping), with the default options and with every option changed.
// Any change in a value's text is a regression: readers compare it with an
// independent implementation.
struct ExpectedJson {
  const char* name;
  const char* options;
  const char* expectedFile;
};

void PrintTo(const ExpectedJson& c, std::ostream* os) { *os << c.name; }

class AnalyzeJsonText : public testing::TestWithParam<ExpectedJson> {};

TEST_P(AnalyzeJsonText, IsByteForByteAsBefore) {
  const std::string dir = uniquePath("files");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // name, tonegen arguments (empty: two seconds of silence); the beat rate
  // is given where the tone's default once was, so the files stay the ones
  // the expected output was taken from.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a4.wav", "A4,beats=0.3 --seconds 3"},
      {"b441.wav", "441.5,cents=3,beats=0.5 --seconds 2 --rate 48000 --channels 2"},
      {"c8.wav", "C8,beats=0.3 --seconds 2"},
      {"cs2.wav", "C#2,b=0.0004,beats=0.3 --seconds 3"},
      {"ctl\x01.wav", "D4,beats=0.3 --seconds 2"},
      {"g5.wav", "G5,partials=1,beats=0.3 --seconds 1"},
      {"quiet.wav", "A0,beats=0.3 --seconds 2"},
      {"silence.wav", ""},
      {"tab\t\xc3\xa4.wav", "A2,beats=1.5,b=0.0002,level=0.05 --seconds 2"},
      {"we\"ird\\name.wav", "E3,beats=0.3 --seconds 2"},
  };
  std::string names;
  for (const auto& [name, tone] : files) {
    const std::string path = dir + "/" + name;
    if (tone.empty()) {
      SF_INFO info{};
      info.samplerate = 44100;
      info.channels = 1;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
      ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
      const std::vector<short> zeros(88200, 0);
      sf_writef_short(file, zeros.data(), static_cast<sf_count_t>(zeros.size()));
      sf_close(file);
    } else {
      const std::string spec = tone.substr(0, tone.find(' '));
      const std::string rest = tone.substr(spec.size());
      const std::string command = std::string("'") + TUNING_TONEGEN + "' '" + spec + "' '" + path + "'" + rest;
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    names += " '" + name + "'";
  }
  const std::string errPath = uniquePath("stderr.txt");
  const std::string command = "cd '" + dir + "' && QT_QPA_PLATFORM=offscreen '" + TUNING_PROGRAM +
                              "' analyze --json " + GetParam().options + names + " 2>'" + errPath + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ASSERT_EQ(pclose(pipe), 0) << slurp(errPath);
  const std::string expected = slurp(std::string(TUNING_SOURCE_DIR) + "/tests/analysis/expected/" + GetParam().expectedFile);
  ASSERT_FALSE(expected.empty());
  const auto got = lines(out);
  const auto want = lines(expected);
  ASSERT_EQ(got.size(), want.size()) << out;
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i], want[i]) << "file " << files[i].first;
  }
  EXPECT_EQ(out, expected);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AnalyzeJsonText,
    testing::Values(ExpectedJson{"defaults", "", "analyze_json_defaults.jsonl"},
                    ExpectedJson{"everyOptionChanged", "--at 0.5 --shift 0 --points 4096 --threshold 5 --first-peak",
                                 "analyze_json_options.jsonl"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
