// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tuner listening through a real sound server: a PulseAudio of the
// test's own (a user instance with a null sink, in folders of its own, so
// it never meets a session's server), a tone played into the sink, and the
// tuner capturing the sink's monitor through the default capture device
// (PortAudio over ALSA's "pulse" plugin). A server hands its sound over in
// fragments, a little after its time: every record must still be read whole,
// which shows in its readings. Skipped only where the server cannot start
// (scripts/install-deps.sh test installs it).
#include <gtest/gtest.h>

#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;
constexpr int kBins = 65536;  // the samples the tuner transforms

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A tone whose partials (A4's eight, stretched as a string's) lie exactly on
// bins of the tuner's transform, so it repeats every 65536 samples: every
// stretch the tuner analyses is a circular shift of one period and has the
// same magnitude spectrum, so every record reads exactly as `analyze` reads
// the file, wherever it fell, if and only if the record holds the sound
// whole (a record read before the device filled it ends in older sound, a
// different shift, and reads otherwise).
void writePeriodicTone(const fs::path& path, double seconds) {
  std::vector<short> period(kBins);
  for (int t = 0; t < kBins; ++t) {
    double v = 0.0;
    for (int n = 1; n <= 8; ++n) {
      const double bin = std::round(n * 654 * std::sqrt(1.0 + 4e-4 * n * n));
      v += 0.24 / n * std::sin(2 * M_PI * bin * t / kBins + n);
    }
    period[t] = static_cast<short>(std::lround(v * 32767.0));
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  for (double written = 0; written < seconds * kRate; written += kBins) {
    sf_write_short(file, period.data(), kBins);
  }
  sf_close(file);
}

// The readings of one measurement: the note, and each partial's key,
// frequency and cents text.
struct Reading {
  std::string note;
  std::vector<std::string> keys;
  std::vector<double> frequencies;
  std::vector<std::string> cents;
};

Reading readingOf(const nlohmann::json& line) {
  Reading r;
  r.note = line.value("note", "");
  for (const auto& p : line.at("partials")) {
    r.keys.push_back(p.value("key", ""));
    r.frequencies.push_back(p.value("frequency", 0.0));
    r.cents.push_back(p.value("cents_text", ""));
  }
  return r;
}

class SoundServer : public testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("pulseaudio") || !onPath("paplay")) {
      GTEST_SKIP() << "needs pulseaudio and paplay (pulseaudio-utils; scripts/install-deps.sh test)";
    }
    dir_ = fs::path(testing::TempDir()) / ("tuner-sound-server-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    for (const char* sub : {"runtime", "state", "home"}) fs::create_directories(dir_ / sub);
    socket_ = (dir_ / "runtime" / "native").string();
    std::ofstream(dir_ / "server.pa") << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_
                                      << "\nload-module module-null-sink sink_name=tuner_test rate=44100 channels=1"
                                         "\nset-default-sink tuner_test\nset-default-source tuner_test.monitor\n";
    // Only what this test gives it: no session bus, no user's folders.
    const std::string home = (dir_ / "home").string();
    server_ = startInBackground(
        "exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u PULSE_SERVER HOME='" + home + "' XDG_CONFIG_HOME='" + home +
        "' XDG_RUNTIME_DIR='" + (dir_ / "runtime").string() + "' PULSE_RUNTIME_PATH='" + (dir_ / "runtime").string() +
        "' PULSE_STATE_PATH='" + (dir_ / "state").string() + "' pulseaudio -n -F '" + (dir_ / "server.pa").string() +
        "' --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disable-shm=yes --realtime=no "
        "--high-priority=no --log-target=file:'" + (dir_ / "server.log").string() + "'");
    for (int i = 0; i < 200; ++i) {
      if (std::system((clientEnv() + "pactl info >/dev/null 2>&1").c_str()) == 0) return;
      if (waitUpTo(server_, 0) != -1) break;  // it gave up
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    GTEST_SKIP() << "the sound server cannot start here: " << slurp(dir_ / "server.log");
  }

  void TearDown() override {
    for (pid_t* pid : {&player_, &server_}) {
      if (*pid > 0) {
        kill(-*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The environment of a program that is to use this server alone, through
  // the machine's sound system (not the tests' own, which has no card).
  std::string clientEnv() const {
    return "env -u ALSA_CONFIG_PATH PULSE_SERVER='unix:" + socket_ + "' HOME='" + (dir_ / "home").string() + "' ";
  }

  fs::path dir_;
  std::string socket_;
  pid_t server_ = -1;
  pid_t player_ = -1;
};

TEST_F(SoundServer, RecordsCapturedThroughItReadAsAnalyzeReadsTheFile) {
  const fs::path tone = dir_ / "tone.wav";
  writePeriodicTone(tone, 60.0);
  player_ = startInBackground("exec " + clientEnv() + "paplay --device=tuner_test '" + tone.string() + "'");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(waitUpTo(player_, 0), -1) << "paplay ended at once";

  // The tuner at its real pace on the default capture device: start-up and
  // four measurements, about 18 s.
  const fs::path log = dir_ / "visit.jsonl";
  const fs::path err = dir_ / "tuner.err";
  // Under LeakSanitizer the tuner checks no leaks here: ALSA unloads the
  // pulse plugin (and libpulse with it) as PortAudio ends, and what they
  // keep for the process's life then shows as a leak of an unknown module,
  // which no suppression can name. Every other test checks the tuner's own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer = "ASAN_OPTIONS='" + std::string(asan ? asan : "") + ":detect_leaks=0' ";
  const int raw = std::system((clientEnv() + sanitizer + "QT_QPA_PLATFORM=offscreen timeout 120 '" + TUNING_PROGRAM +
                               "' --quit-after 4 --log '" + log.string() + "' 2>'" + err.string() + "'")
                                  .c_str());
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw << "\n" << slurp(err);
  EXPECT_EQ(slurp(err).find("No sound input"), std::string::npos) << slurp(err);

  const std::string analyzed = commandOutput(std::string("QT_QPA_PLATFORM=offscreen '") + TUNING_PROGRAM +
                                             "' analyze --json '" + tone.string() + "' --at 3 2>/dev/null");
  ASSERT_FALSE(analyzed.empty());
  const Reading expected = readingOf(nlohmann::json::parse(analyzed));
  ASSERT_EQ(expected.note, "A4");
  ASSERT_EQ(expected.keys.size(), 8u);

  std::istringstream lines(slurp(log));
  int measurements = 0;
  for (std::string line; std::getline(lines, line); ++measurements) {
    SCOPED_TRACE("measurement " + std::to_string(measurements + 1));
    const Reading got = readingOf(nlohmann::json::parse(line));
    EXPECT_EQ(got.note, expected.note);
    EXPECT_EQ(got.keys, expected.keys);
    EXPECT_EQ(got.cents, expected.cents);
    ASSERT_EQ(got.frequencies.size(), expected.frequencies.size());
    for (size_t p = 0; p < got.frequencies.size(); ++p) {
      // The log gives four decimals of the same double.
      EXPECT_NEAR(got.frequencies[p], expected.frequencies[p], 0.5e-4 + 1e-9) << "partial " << p + 1;
    }
  }
  EXPECT_EQ(measurements, 4);
}

}  // namespace
