// The session log when the disk refuses its lines: every failure is on the
// status line with the count of measurements not logged, the file keeps
// whole lines only, and the log resumes by itself once writing works again.
// The disk being full is the kernel's own: /dev/full refuses every write
// with ENOSPC, and a file size limit (RLIMIT_FSIZE) makes a line's write
// stop part-way on a regular file, as a disk filling up mid-line does.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/session_log.h"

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

TEST_F(SessionLogWrites, UnwritablePathIsReportedAtOpen) {
  const fs::path log = dir_ / "no-such-folder" / "visit.jsonl";
  EXPECT_FALSE(sessionLogOpen(log.string()));
  EXPECT_EQ(sessionLogStatus(), "Session log: cannot open " + log.string() + ": No such file or directory");
  sessionLogCycle(0);  // nothing to write to; no crash, the reason stays
  EXPECT_EQ(sessionLogStatus(), "Session log: cannot open " + log.string() + ": No such file or directory");
}

}  // namespace
