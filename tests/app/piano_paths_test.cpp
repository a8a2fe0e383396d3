// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Piano paths from every front end: each path that is no usable piano file
// is refused by `sample`, `curve`, `follow` and the window alike, at once,
// with one line and exit status 2; a read-only file is refused by the
// command that saves and left byte for byte by every command. And the
// piano file under its writers: concurrent `sample` runs lose no string, a
// writer that cannot take the lock gives up, a link is written through,
// a file-size limit is reported, a killed save's temporary file is removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "piano/piano_file.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A single string of `toneText`, 2 s long.
std::string tone(const std::string& name, const std::string& toneText) {
  const std::string path = testDataPath(name + ".wav");
  writeToneFile(toneText + ",beats=0", path, 2.0);
  return path;
}

// A piano file whose strings are keys `keys` (the text as writePianoFile
// would write it, but checked by nothing).
std::string pianoWithKeys(const std::string& name, const std::vector<int>& keys) {
  nlohmann::ordered_json j = pianoToJson(Piano{});
  for (const int key : keys) {
    j["strings"].push_back({{"key", key},
                            {"f0", 100.0},
                            {"B", 1e-4},
                            {"f0_uncertainty_cents", 0.1},
                            {"B_uncertainty", 1e-5},
                            {"when", "2026-12-31T08:00:00Z"}});
  }
  const std::string path = testDataPath(name);
  std::ofstream(path) << j.dump(2) << "\n";
  return path;
}

// What a path is, to the byte for a small file: its kind, inode, size,
// modification time and permissions, and a small file's text.
std::string identity(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "none";
  std::string id = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
                   " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) id += "\n" + slurp(path);
  return id;
}

struct PathKind {
  const char* name;
  std::function<std::string()> make;  // the path, made for the running test
  const char* words;                  // in the refusal
  bool onlyForSaving;                 // refused by `sample` only; the others read it
};

std::string fifo() {
  const std::string path = testDataPath("fifo.json");
  fs::remove(path);
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
  return path;
}

const PathKind kKinds[] = {
    {"Fifo", fifo, "is a FIFO (named pipe), not a file", false},
    {"EndlessDevice", [] { return std::string("/dev/zero"); }, "is a character device, not a file", false},
    {"Folder",
     [] {
       const std::string path = testDataPath("folder");
       fs::create_directories(path);
       return path;
     },
     "is a folder, not a file", false},
    {"OneGigabyte",
     [] {
       const std::string path = testDataPath("big.json");
       std::ofstream(path) << "{";
       fs::resize_file(path, std::uintmax_t{1} << 30);  // sparse
       return path;
     },
     "is too large (1073741824 bytes; a piano file holds at most 4 MiB)", false},
    {"MoreStringsThanKeys",
     [] {
       std::vector<int> keys;
       for (int i = 0; i < 89; ++i) keys.push_back(i % 88);
       return pianoWithKeys("many.json", keys);
     },
     "field \"strings\": holds 89 strings, more than the 88 keys of a piano", false},
    {"TwoStringsOfOneKey", [] { return pianoWithKeys("twice.json", {12, 48, 50, 48}); },
     "field \"strings[3].key\": A4 is sampled twice (also strings[1]); a piano file holds one string per key",
     false},
    {"ReadOnly",
     [] {
       const std::string path = pianoWithKeys("read-only.json", {12, 48});
       fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       return path;
     },
     "read-only: left as it is; save under another name", true},
};

struct FrontEnd {
  const char* name;
  const char* command;  // in the message: "piano-tuning" or "piano-tuning COMMAND"
  bool saves;
  std::function<std::string(const std::string& piano, const std::string& sound)> args;
};

const FrontEnd kFrontEnds[] = {
    {"Sample", "piano-tuning sample", true,
     [](const std::string& p, const std::string& s) { return "sample --piano '" + p + "' '" + s + "'"; }},
    {"Curve", "piano-tuning curve", false, [](const std::string& p, const std::string&) {
       return "curve --piano '" + p + "'";
     }},
    {"Follow", "piano-tuning follow", false,
     [](const std::string& p, const std::string& s) { return "follow --piano '" + p + "' '" + s + "'"; }},
    {"Window", "piano-tuning", false, [](const std::string& p, const std::string&) {
       return "--piano '" + p + "' --input tone:A4 --fast --view tune --quit-after 3";
     }},
};

class PianoPath : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PianoPath, IsRefusedAtOnceWithOneLineOrLeftAsItWas) {
  const PathKind& kind = kKinds[std::get<0>(GetParam())];
  const FrontEnd& front = kFrontEnds[std::get<1>(GetParam())];
  const std::string piano = kind.make();
  const std::string sound = tone("a4", "A4");
  const std::string before = identity(piano);
  // A path that made the program wait would be ended here, failing.
  const ProgramRun run = runProgram(front.args(piano, sound), 20);
  EXPECT_EQ(identity(piano), before) << "the path changed";
  if (kind.onlyForSaving && !front.saves) {
    EXPECT_EQ(run.status, 0) << run.err;
    return;
  }
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string first = run.err.substr(0, run.err.find('\n'));
  EXPECT_EQ(run.err, first + "\nsee " + front.command + " --help\n");
  EXPECT_EQ(first, std::string(front.command) + ": --piano: piano file \"" + piano + "\": " + kind.words);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    EveryFrontEnd, PianoPath,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(kKinds))),
                     testing::Range(0, static_cast<int>(std::size(kFrontEnds)))),
    [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
      return std::string(kKinds[std::get<0>(info.param)].name) + "_" + kFrontEnds[std::get<1>(info.param)].name;
    });

// --------------------------------------------------------- the writers

std::vector<int> keysIn(const std::string& piano) {
  const PianoFileResult r = readPianoFile(piano);
  std::vector<int> keys;
  if (r.piano) {
    for (const SampledString& s : r.piano->strings) keys.push_back(s.key);
  }
  return keys;
}

// Four `sample` runs started together, each adding a key of its own, in 50
// rounds: every run says it added its string, and every string is there.
TEST(PianoWriters, ConcurrentSamplesLoseNoString) {
  const std::vector<std::string> sounds = {tone("a1", "A1"), tone("a2", "A2"), tone("a3", "A3"), tone("a4", "A4")};
  const std::string piano = testDataPath("piano.json");
  std::string together;
  for (const std::string& s : sounds) {
    together += "QT_QPA_PLATFORM=offscreen '" + std::string(TUNING_PROGRAM) + "' sample --piano '" + piano + "' '" +
                s + "' >/dev/null 2>&1 & pids=\"$pids $!\"; ";
  }
  // The number of runs that failed.
  together = "failed=0; pids=; " + together + "for p in $pids; do wait $p || failed=$((failed + 1)); done; exit $failed";
  constexpr int kRounds = 50;
  int lost = 0, failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    fs::remove(piano);
    const int status = std::system(together.c_str());
    failed += WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    lost += 4 - static_cast<int>(keysIn(piano).size());
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(failed, 0);
  std::printf("[writers] 4 sample runs x %d rounds: %d of %d strings lost, %d runs failed\n", kRounds, lost,
              4 * kRounds, failed);
}

TEST(PianoWriters, ASampleThatCannotTakeTheLockSaysSoAndChangesNothing) {
  const std::string piano = pianoWithKeys("held.json", {12});
  const std::string before = slurp(piano);
  const int held = ::open((piano + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const ProgramRun run = runProgram("sample --piano '" + piano + "' '" + tone("a4", "A4") + "'", 60);
  ::close(held);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "piano-tuning sample: piano file \"" + piano + "\": another program is saving it (its lock \"" +
                         piano + ".lock\" is held); gave up after 5 s, nothing changed\n");
  EXPECT_EQ(slurp(piano), before);
}

TEST(PianoWriters, ALinkedPianoFilesTargetIsUpdatedAndTheLinkKept) {
  const std::string target = pianoWithKeys("target.json", {12});
  const std::string link = testDataPath("link.json");
  fs::remove(link);
  fs::create_symlink(fs::path(target).filename(), link);
  const ProgramRun run = runProgram("sample --piano '" + link + "' '" + tone("a4", "A4") + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(keysIn(target), (std::vector<int>{12, 48}));
}

// A sample run under a file-size limit too small for the new file, with
// SIGXFSZ as a shell leaves it: the run says why and ends by itself.
TEST(PianoWriters, AFileSizeLimitIsReportedAndLeavesNoTemporaryFile) {
  std::vector<int> keys;
  for (int k = 0; k < 60; ++k) keys.push_back(k);
  const std::string piano = pianoWithKeys("limited.json", keys);
  const std::string before = slurp(piano);
  const std::string err = testDataPath("err.txt");
  const std::string command = "QT_QPA_PLATFORM=offscreen '" + std::string(TUNING_PROGRAM) + "' sample --piano '" +
                              piano + "' '" + tone("c8", "C8") + "' >/dev/null 2>'" + err + "'";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(99);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The shell passes a signal's end on as 128 + its number.
  EXPECT_EQ(WEXITSTATUS(status), 1) << slurp(err);
  EXPECT_EQ(slurp(err), "piano-tuning sample: piano file \"" + piano + "\": cannot be written: File too large\n");
  EXPECT_EQ(slurp(piano), before);
  for (const auto& e : fs::directory_iterator(fs::path(piano).parent_path())) {
    EXPECT_EQ(e.path().filename().string().rfind(fs::path(piano).filename().string() + ".tmp-", 0), std::string::npos)
        << e.path();
  }
}

TEST(PianoWriters, AKilledSavesTemporaryFileIsGoneAfterTheNextSample) {
  const std::string piano = pianoWithKeys("killed.json", {12});
  const std::string leftover = piano + ".tmp-Qx81Zc";
  std::ofstream(leftover) << "{\"version\": 1, \"name\": \"half";
  ASSERT_EQ(runProgram("sample --piano '" + piano + "' '" + tone("a4", "A4") + "'").status, 0);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(keysIn(piano), (std::vector<int>{12, 48}));
}

}  // namespace
