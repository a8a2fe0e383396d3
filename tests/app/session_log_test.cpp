// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The session log when the disk refuses its lines: every failure is on the
// status line with the count of measurements not logged, the file keeps
// whole lines only, and the log resumes by itself once writing works again.
// The disk being full is the kernel's own: /dev/full refuses every write
// with ENOSPC, and a file size limit (RLIMIT_FSIZE) makes a line's write
// stop part-way on a regular file, as a disk filling up mid-line does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/session_log.h"
#include "core/state.h"
#include "core/tuner.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lowers the file size limit for the scope; writes past it fail (EFBIG) or
// stop short, and SIGXFSZ, which would end the process, is ignored.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

class SessionLogWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(TUNING_TEST_DATA_DIR) /
           ("session_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    sessionLogClose();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(SessionLogWrites, FullDiskIsReportedEveryCycleAndMeasuringGoesOn) {
  ASSERT_TRUE(sessionLogOpen("/dev/full")) << sessionLogStatus();
  EXPECT_EQ(sessionLogStatus(), "");
  sessionLogCycle(0);
  EXPECT_EQ(sessionLogStatus(), "Session log: cannot write /dev/full: No space left on device (1 measurement not logged)");
  sessionLogCycle(0);
  EXPECT_EQ(sessionLogStatus(),
            "Session log: cannot write /dev/full: No space left on device (2 measurements not logged)");
}

TEST_F(SessionLogWrites, LineCutShortIsTakenBackAndTheLogResumesWhenThereIsRoom) {
  const fs::path log = dir_ / "visit.jsonl";
  ASSERT_TRUE(sessionLogOpen(log.string())) << sessionLogStatus();
  sessionLogCycle(0);
  sessionLogCycle(0);
  ASSERT_EQ(sessionLogStatus(), "");
  const std::string before = contentOf(log);
  ASSERT_EQ(linesOf(before).size(), 2u);
  {
    // Room for 10 more bytes: the next line's write stops after them.
    FileSizeLimit limit(before.size() + 10);
    sessionLogCycle(0);
    EXPECT_NE(sessionLogStatus().find("Session log: cannot write " + log.string() + ": "), std::string::npos)
        << sessionLogStatus();
    EXPECT_NE(sessionLogStatus().find("(1 measurement not logged)"), std::string::npos) << sessionLogStatus();
    EXPECT_EQ(contentOf(log), before) << "a torn line was left in the log";
    sessionLogCycle(0);
    EXPECT_NE(sessionLogStatus().find("(2 measurements not logged)"), std::string::npos) << sessionLogStatus();
    EXPECT_EQ(contentOf(log), before);
  }
  sessionLogCycle(0);
  EXPECT_EQ(sessionLogStatus(), "");
  const std::string after = contentOf(log);
  ASSERT_EQ(after.substr(0, before.size()), before);
  const std::vector<std::string> lines = linesOf(after);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(after.back(), '\n');
  for (const std::string& line : lines) {
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
}

struct UnopenableCase {
  const char* name;
  const char* path;    // inside the test's folder; "" names the folder itself
  bool fifo;           // make `path` a FIFO that nobody reads
  const char* reason;  // the system's reason, as the status line and *reason give it
};
void PrintTo(const UnopenableCase& c, std::ostream* os) { *os << c.name; }

class SessionLogUnopenable : public SessionLogWrites, public ::testing::WithParamInterface<UnopenableCase> {};

// Each refusal names the reason, comes back at once (a FIFO without a reader
// used to wait for one for ever) and leaves nothing to write to.
TEST_P(SessionLogUnopenable, IsRefusedAtOnceWithTheReason) {
  const UnopenableCase& c = GetParam();
  const fs::path log = dir_ / c.path;
  if (c.fifo) {
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  }
  std::string reason = "stale";
  EXPECT_FALSE(sessionLogOpen(log.string(), &reason));
  EXPECT_EQ(reason, c.reason);
  const std::string expected = "Session log: cannot open " + log.string() + ": " + c.reason;
  EXPECT_EQ(sessionLogStatus(), expected);
  sessionLogCycle(0);  // nothing to write to; no crash, the reason stays
  EXPECT_EQ(sessionLogStatus(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionLogUnopenable,
    ::testing::Values(UnopenableCase{"missingFolder", "no-such-folder/visit.jsonl", false, "No such file or directory"},
                      UnopenableCase{"aFolder", "", false, "Is a directory"},
                      UnopenableCase{"fifoWithoutReader", "visit.fifo", true,
                                     "no program is reading the pipe (start the reader first)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pipe whose reader has left: each line is a failed write, like a full
// disk, and the process lives on (SIGPIPE would have ended it).
TEST_F(SessionLogWrites, ReaderLeavingIsAFailedWriteNotTheEnd) {
  const fs::path fifo = dir_ / "visit.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(sessionLogOpen(fifo.string())) << sessionLogStatus();
  sessionLogCycle(0);
  EXPECT_EQ(sessionLogStatus(), "");
  char text[4096];
  const ssize_t got = ::read(reader, text, sizeof text);
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(text, 10), "{\"time\": \"");
  EXPECT_EQ(text[got - 1], '\n');
  ::close(reader);
  sessionLogCycle(0);
  EXPECT_EQ(sessionLogStatus(), "Session log: cannot write " + fifo.string() + ": Broken pipe (1 measurement not logged)");
  sessionLogCycle(0);
  EXPECT_EQ(sessionLogStatus(), "Session log: cannot write " + fifo.string() + ": Broken pipe (2 measurements not logged)");
}

// The text of a line, apart from its time, as the writer wrote it before it
// moved to a JSON library: numbers with four decimals, null for a missing
// key, the bars in order.
TEST_F(SessionLogWrites, LineTextIsAsBefore) {
  const fs::path log = dir_ / "visit.jsonl";
  const char* const keys[] = {"A4", "A5", "E6", "A6", "C#7", "E7", "G7", "A7"};
  const double frequencies[] = {440.0951, 880.0, 1322.51708419, 1765.94175, 0.00004, -12.5, 3109.57010733, 123456.789};
  const char* const cents[] = {"0.4", "1.0", "5.3", "5.8", "-----", "14.2", "-14.6", "21.8"};
  for (int j = 0; j < 8; ++j) {
    namep[j] = j == 5 ? nullptr : keys[j];
    fp[j] = frequencies[j];
    std::snprintf(centStr[j], sizeof centStr[j], "%s", cents[j]);
  }
  std::snprintf(beatName[0], sizeof beatName[0], "1:1");
  std::snprintf(beatName[1], sizeof beatName[1], "2:3");
  beatf[0] = 0.5;
  beatf[1] = -1.23456789;
  ASSERT_TRUE(sessionLogOpen(log.string())) << sessionLogStatus();
  sessionLogCycle(2);
  const std::vector<std::string> lines = linesOf(contentOf(log));
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  ASSERT_EQ(line.rfind("{\"time\": \"", 0), 0u) << line;
  const size_t afterTime = line.find("\", \"note\"");
  ASSERT_NE(afterTime, std::string::npos) << line;
  // The reference is the snapshot's (other tests of this process may hold one).
  const char* reference = heldReferenceName();
  const std::string referenceText = reference != nullptr ? "\"" + std::string(reference) + "\"" : "null";
  EXPECT_EQ(line.substr(afterTime + 1),
            ", \"note\": \"A4\", \"partials\": ["
            "{\"number\": 1, \"key\": \"A4\", \"frequency\": 440.0951, \"cents_text\": \"0.4\"}, "
            "{\"number\": 2, \"key\": \"A5\", \"frequency\": 880.0000, \"cents_text\": \"1.0\"}, "
            "{\"number\": 3, \"key\": \"E6\", \"frequency\": 1322.5171, \"cents_text\": \"5.3\"}, "
            "{\"number\": 4, \"key\": \"A6\", \"frequency\": 1765.9417, \"cents_text\": \"5.8\"}, "
            "{\"number\": 5, \"key\": \"C#7\", \"frequency\": 0.0000, \"cents_text\": \"-----\"}, "
            "{\"number\": 6, \"key\": null, \"frequency\": -12.5000, \"cents_text\": \"14.2\"}, "
            "{\"number\": 7, \"key\": \"G7\", \"frequency\": 3109.5701, \"cents_text\": \"-14.6\"}, "
            "{\"number\": 8, \"key\": \"A7\", \"frequency\": 123456.7890, \"cents_text\": \"21.8\"}], "
            "\"reference\": " + referenceText + ", \"bars\": [{\"label\": \"1:1\", \"value\": 0.5000}, "
            "{\"label\": \"2:3\", \"value\": -1.2346}]}");
  for (int j = 0; j < 8; ++j) {
    namep[j] = nullptr;
    fp[j] = 0.0;
    centStr[j][0] = '\0';
  }
}

}  // namespace
