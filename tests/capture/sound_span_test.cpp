// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Reading one span of a sound file: the samples the whole-file reading gives
// at that place, without decoding the rest of the file. Files are written by
// tonegen into the test-data folder.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sources/sound_file.h"

namespace {

// A path of this test alone: ctest runs the cases side by side.
std::string dataPath(const std::string& name) {
  // GoogleTest has a current test only while one runs, so this may be called only from within a
  // test body or what it calls.
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = std::string(test->test_suite_name()) + "_" + test->name();
  // Names of parameterized tests contain slashes, as in Files/SoundSpanTest, which would make the
  // path point into folders that do not exist.
  for (char& c : prefix) {
    if (c == '/') c = '_';
  }
  return std::string(TUNING_TEST_DATA_DIR) + "/span_" + prefix + "_" + name;
}

// The arguments reach the shell as they are, so callers quote paths themselves. A failed ASSERT
// here leaves only this helper: the test goes on and stops at its own check of the file.
void runTonegen(const std::string& args) {
  const std::string command = std::string("\"") + TUNING_TONEGEN + "\" " + args + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Offset and count are in samples after conversion to 44100 Hz, whatever rate the options give the
// file.
struct SpanCase {
  const char* name;
  const char* file;     // written by tonegen with `options`
  const char* options;
  int64_t offset;       // in 44100 Hz samples
  int count;
};

// GoogleTest finds this by its name and argument type; without it a failure would show the struct
// as raw bytes.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class SoundSpanTest : public testing::TestWithParam<SpanCase> {};

TEST_P(SoundSpanTest, SpanIsTheWholeFilesSamplesAtThatPlace) {
  const SpanCase& c = GetParam();
  const std::string path = dataPath(c.file);
  runTonegen(std::string("A3,beats=1 \"") + path + "\" " + c.options);
  std::vector<short> whole;
  std::string error;
  ASSERT_TRUE(loadSoundFile(path, &whole, &error)) << error;

  // The filler is neither silence nor a likely match, so a sample that readSoundSpan leaves
  // unwritten shows up, in the zero tail above all. The -1 does the same for the count.
  std::vector<short> span(static_cast<size_t>(c.count), 12345);
  int got = -1;
  SoundFileInfo info;
  ASSERT_TRUE(readSoundSpan(path, c.offset, c.count, span.data(), &got, &error, &info)) << error;
  // Negative when the span starts beyond the end, hence the signed arithmetic and the clamp. With
  // 3 s, 132300 samples, an offset of 100000 leaves 32300 to read and 34236 zeros, while an offset
  // of 200000 gives -67700, clamped to 0.
  const int64_t available = static_cast<int64_t>(whole.size()) - c.offset;
  const int expected = static_cast<int>(std::clamp<int64_t>(available, 0, c.count));
  ASSERT_EQ(got, expected);
  // Converted spans too: the span starts on a frame that falls on a whole
  // output sample, far enough ahead for the converter's filter to settle.
  for (int t = 0; t < got; t++) {
    ASSERT_EQ(span[t], whole[static_cast<size_t>(c.offset + t)]) << "sample " << t;
  }
  for (int t = got; t < c.count; t++) ASSERT_EQ(span[t], 0) << "beyond the file's end at " << t;
  EXPECT_GT(info.fileRate, 0);
}

// Cases may share a file name such as a.wav because dataPath adds the case's name to it. Case
// names become part of test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, SoundSpanTest,
    testing::Values(
        SpanCase{"wav44100_start", "a.wav", "--seconds 3", 0, 66536},
        SpanCase{"wav44100_middle", "a.wav", "--seconds 3", 30001, 66536},
        SpanCase{"wav44100_runs_off_the_end", "a.wav", "--seconds 3", 100000, 66536},
        SpanCase{"wav44100_past_the_end", "a.wav", "--seconds 3", 200000, 66536},
        SpanCase{"stereo44100_middle", "s.wav", "--seconds 2 --channels 2", 777, 66536},
        SpanCase{"flac44100_middle", "a.flac", "--seconds 3", 12345, 66536},
        SpanCase{"wav48000_start", "b.wav", "--seconds 3 --rate 48000", 0, 66536},
        SpanCase{"wav48000_middle", "b.wav", "--seconds 3 --rate 48000", 44100, 66536},
        SpanCase{"flac8000_start", "c.flac", "--seconds 4 --rate 8000", 0, 66536},
        SpanCase{"flac8000_middle", "c.flac", "--seconds 4 --rate 8000", 50001, 66536},
        SpanCase{"wav96000_end", "d.wav", "--seconds 2 --rate 96000", 60000, 66536}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected wording comes from loadSoundFile itself, so the two readings must agree without the
// text being repeated here. The count must also be set to 0 on failure, not left at -1.
TEST(SoundSpan, MissingFileFailsWithTheWholeReadingsMessage) {
  const std::string path = dataPath("missing.wav");
  std::vector<short> whole;
  std::string wholeError;
  EXPECT_FALSE(loadSoundFile(path, &whole, &wholeError));
  short out[4] = {};
  int got = -1;
  std::string error;
  EXPECT_FALSE(readSoundSpan(path, 0, 4, out, &got, &error));
  EXPECT_EQ(got, 0);
  EXPECT_EQ(error, wholeError);
}

}  // namespace

namespace {

// Shared by the looping stream's tests and the reader's; each suite has its own table of cases.
struct StreamCase {
  const char* name;
  const char* options;  // tonegen's
  size_t piece;         // samples per read
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class SoundStreamTest : public testing::TestWithParam<StreamCase> {};

// Two and a half loops of the stream are the whole file's samples, looped.
TEST_P(SoundStreamTest, PlaysTheWholeFilesSamplesInALoop) {
  const StreamCase& c = GetParam();
  const std::string path = dataPath("stream.flac");
  runTonegen(std::string("C4,beats=2 \"") + path + "\" " + c.options);
  std::vector<short> whole;
  std::string error;
  ASSERT_TRUE(loadSoundFile(path, &whole, &error)) << error;
  SoundFileStream stream;
  ASSERT_TRUE(stream.open(path, &error)) << error;
  // Two seconds give 88200 samples, so 220500 are played and the file's end is crossed twice.
  const size_t total = whole.size() * 5 / 2;
  std::vector<short> played(total);
  for (size_t at = 0; at < total; at += c.piece) {
    const size_t n = std::min(c.piece, total - at);
    // Picks the second of every three pieces: with 2048 samples, those at 2048, 8192 and so on.
    // The reads after each skip show whether it moved the stream by exactly n.
    if (at % (3 * c.piece) == c.piece) {
      stream.skip(n);  // skipped samples are those read() would have given
      // Fills the skipped stretch with the expected samples so that the comparison below can run
      // over everything. This first copy stops at the file's end.
      std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(at % whole.size()),
                  std::min(n, whole.size() - at % whole.size()), played.begin() + static_cast<std::ptrdiff_t>(at));
      // The rest wraps to the file's start. For a piece of 70000 at 70000 in 88200 samples, 18200
      // are copied above and 51800 here, to position 88200. One wrap is all this handles, so a
      // piece must not be longer than the file.
      if (at % whole.size() + n > whole.size()) {
        std::copy_n(whole.begin(), at % whole.size() + n - whole.size(),
                    played.begin() + static_cast<std::ptrdiff_t>(at + whole.size() - at % whole.size()));
      }
    } else {
      stream.read(played.data() + at, n);
    }
  }
  for (size_t t = 0; t < total; t++) {
    ASSERT_EQ(played[t], whole[t % whole.size()]) << "sample " << t << " (loop " << t / whole.size() << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SoundStreamTest,
    testing::Values(StreamCase{"rate44100", "--seconds 2", 2048},
                    StreamCase{"rate44100_stereo_large_pieces", "--seconds 2 --channels 2", 70000},
                    StreamCase{"rate48000", "--seconds 2 --rate 48000", 2048},
                    StreamCase{"rate8000", "--seconds 3 --rate 8000", 4093},
                    StreamCase{"rate96000_short", "--seconds 0.3 --rate 96000", 1000}),
    [](const auto& info) { return std::string(info.param.name); });

class SoundReaderTest : public testing::TestWithParam<StreamCase> {};

// Read in pieces to its end, the reader gives the whole file's samples, no
// more; rewound, the same again.
TEST_P(SoundReaderTest, ReadsTheWholeFilesSamplesAndNoMore) {
  const StreamCase& c = GetParam();
  const std::string path = dataPath("reader.flac");
  runTonegen(std::string("C4,beats=2 \"") + path + "\" " + c.options);
  std::vector<short> whole;
  std::string error;
  ASSERT_TRUE(loadSoundFile(path, &whole, &error)) << error;
  SoundFileReader reader;
  SoundFileInfo info;
  ASSERT_TRUE(reader.open(path, &error, &info)) << error;
  EXPECT_GT(info.fileRate, 0);
  // The second pass starts from the rewind that ends the first, and must find nothing left over
  // from it.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<short> read;
    std::vector<short> piece(c.piece);
    for (size_t got; (got = reader.read(piece.data(), piece.size())) > 0;) {
      read.insert(read.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      // A short read may happen only at the end. The extra read overwrites the start of the piece,
      // so it has to come after the insert.
      if (got < piece.size()) EXPECT_EQ(reader.read(piece.data(), 1), 0u) << "more after a short read";
    }
    ASSERT_EQ(read.size(), whole.size()) << "pass " << pass;
    EXPECT_TRUE(read == whole) << "pass " << pass;
    ASSERT_TRUE(reader.rewind());
  }
  EXPECT_EQ(reader.problem(), "");
}

// The last case's piece is larger than its whole file of about 13230 samples, so its very first
// read is short.
INSTANTIATE_TEST_SUITE_P(
    Files, SoundReaderTest,
    testing::Values(StreamCase{"rate44100", "--seconds 2", 4096},
                    StreamCase{"rate44100_stereo_large_pieces", "--seconds 2 --channels 2", 70000},
                    StreamCase{"rate48000", "--seconds 2 --rate 48000", 512},
                    StreamCase{"rate8000", "--seconds 3 --rate 8000", 4093},
                    StreamCase{"rate96000_short", "--seconds 0.3 --rate 96000", 100000}),
    [](const auto& info) { return std::string(info.param.name); });

// Every file loadSoundFile refuses, the reader refuses in the same words.
TEST(SoundReader, RefusesWhatTheWholeReadingRefusesInItsWords) {
  const std::string empty = dataPath("empty.wav");
  { std::ofstream(empty, std::ios::binary); }
  const std::string noise = dataPath("noise.wav");
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is read.
  std::ofstream(noise, std::ios::binary) << "RIFF not really a sound file at all";
  const std::string headerOnly = dataPath("header.wav");
  runTonegen("A4 \"" + headerOnly + "\" --seconds 1");
  std::filesystem::resize_file(headerOnly, 44);  // the header promises a second it does not hold
  // The last entry is a folder, not a file.
  for (const std::string& path : {dataPath("missing.wav"), empty, noise, headerOnly, std::string(TUNING_TEST_DATA_DIR)}) {
    std::vector<short> whole;
    std::string wholeError;
    EXPECT_FALSE(loadSoundFile(path, &whole, &wholeError)) << path;
    // A new reader for each path, so that no refusal can depend on the one before.
    SoundFileReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(path, &error)) << path;
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(error, wholeError);
  }
}

// Opening must fail at once and leave the stream closed, rather than let the error wait for the
// first read.
TEST(SoundStream, MissingFileFailsWithTheWholeReadingsMessage) {
  const std::string path = dataPath("missing.flac");
  std::vector<short> whole;
  std::string wholeError;
  EXPECT_FALSE(loadSoundFile(path, &whole, &wholeError));
  SoundFileStream stream;
  std::string error;
  EXPECT_FALSE(stream.open(path, &error));
  EXPECT_FALSE(stream.isOpen());
  EXPECT_EQ(error, wholeError);
}

}  // namespace
