// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live PortAudio path without a sound card: each case runs the probe
// helper in its own process with a self-contained ALSA configuration
// (ALSA_CONFIG_PATH, in a temporary HOME) whose default capture device is a
// file, or a card that is not there. Self-contained, so that no system
// plugin (PulseAudio's, say) is probed: the run does not depend on what the
// machine has installed, and ThreadSanitizer sees only our threads' work.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ProbeRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

class LiveDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TUNING_HAVE_ALSA
    GTEST_SKIP() << "built without ALSA: the file-backed capture device needs ALSA's file plugin";
#endif
    char pattern[] = "/tmp/tuning-live-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    if (!home_.empty()) {
      std::system(("rm -rf '" + home_ + "'").c_str());
    }
  }

  void writeAlsaConfig(const std::string& text) { std::ofstream(home_ + "/alsa.conf") << text; }

  // Makes `samples` the sound of the default capture device: a raw file that
  // ALSA's file plugin plays, with a null slave so it runs as fast as read.
  void useRampAsDefaultDevice(const std::vector<short>& samples) {
    const std::string raw = home_ + "/in.raw";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(short)));
    writeAlsaConfig("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n  infile \"" +
                    raw + "\"\n  format \"raw\"\n}\n");
  }

  // `out` "--loss" runs the probe's unplug-and-replug script instead.
  ProbeRun runProbe(const std::string& out, const std::string& device = "") {
    const std::string command = "env ALSA_CONFIG_PATH='" + home_ + "/alsa.conf' HOME='" + home_ + "' '" + TUNING_CAPTURE_PROBE + "' '" +
                                out + "'" + (device.empty() ? "" : " '" + device + "'") + " 2>&1";
    ProbeRun run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      return run;
    }
    char chunk[512];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
      run.output.append(chunk, n);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  std::string home_;
};

// 16-bit samples of the raw file the ALSA file plugin plays as the default
// capture device; the null slave makes it run as fast as it is read, so the
// record's 66536 samples arrive within a few passes.
std::vector<short> rampSamples() {
  std::vector<short> samples(100000);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<short>(static_cast<int>((i * 7) % 60000) - 30000);
  }
  return samples;
}

TEST_F(LiveDeviceTest, SamplesOfTheDefaultDeviceArriveInTheQueuedRecord) {
  const std::vector<short> ramp = rampSamples();
  useRampAsDefaultDevice(ramp);
  const std::string out = home_ + "/out.raw";
  const ProbeRun run = runProbe(out);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  if (run.output.find("dev_no=0") != std::string::npos) {
    GTEST_SKIP() << "ALSA's file plugin gave PortAudio no capture device here:\n" << run.output;
  }
  EXPECT_NE(run.output.find("mmrError=0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("recorded=133072"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("status=\n"), std::string::npos) << run.output;

  std::ifstream in(out, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 133072u);
  const auto* got = reinterpret_cast<const short*>(bytes.data());
  // The record is the file's sound from its start, sample for sample.
  for (size_t i = 0; i < 66536; ++i) {
    ASSERT_EQ(got[i], ramp[i]) << "sample " << i;
  }
}

// A device unplugged while recording (simulated where the real stream would
// meet it: its stream ends from the device thread, and it can be neither
// found nor opened): the status line names it, the loop goes on with no
// sound arriving, the layer looks for it every 2 s of program clock (the
// probe's clock moves 0.25 s a pass, so exactly twice in 4.75 s), and once
// it is back the status clears and the waiting record fills.
TEST_F(LiveDeviceTest, UnpluggedDeviceIsReportedAndComesBackByItself) {
  const std::vector<short> ramp = rampSamples();
  useRampAsDefaultDevice(ramp);
  const ProbeRun run = runProbe("--loss");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  if (run.output.find("dev_no=0") != std::string::npos) {
    GTEST_SKIP() << "ALSA's file plugin gave PortAudio no capture device here:\n" << run.output;
  }
  const std::string lost = "No sound input: capture device \"default\" stopped: ";
  for (const std::string& line :
       {std::string("sound-before=1\n"), std::string("lost-noticed=1\n"), "lost-status=" + lost,
        std::string("queued=0\n"), std::string("attempts-while-lost=2\n"), std::string("recorded-while-lost=0\n"),
        "status-while-lost=" + lost, std::string("recovered=1\n"), std::string("status-after=\n"),
        std::string("record-after=1\n"), std::string("recorded-after=133072\n")}) {
    EXPECT_NE(run.output.find(line), std::string::npos) << "no \"" << line << "\" in:\n" << run.output;
  }
  EXPECT_NE(run.output.find("\u2014 see --input"), std::string::npos) << run.output;
}

TEST_F(LiveDeviceTest, NamedDeviceIsFoundByPartOfItsName) {
  writeAlsaConfig("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"/dev/null\"\n}\n");
  const ProbeRun found = runProbe(home_ + "/out.raw", "DEFAU");
  ASSERT_EQ(found.exitCode, 0) << found.output;
  EXPECT_NE(found.output.find("mmrError=0"), std::string::npos) << found.output;
  const ProbeRun missing = runProbe(home_ + "/out.raw", "no-such-device");
  EXPECT_EQ(missing.exitCode, 3) << missing.output;
  EXPECT_NE(missing.output.find("--device: no capture device named \"no-such-device\""), std::string::npos)
      << missing.output;
}

// No card: the program runs on, every call fails silently, the record stays
// empty, and one status line says why, printed once.
TEST_F(LiveDeviceTest, WithoutACaptureDeviceCaptureRunsOnSilently) {
  writeAlsaConfig("pcm.!default {\n  type hw\n  card 99\n}\nctl.!default {\n  type hw\n  card 99\n}\n");
  const ProbeRun run = runProbe(home_ + "/out.raw");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  if (run.output.find("dev_no=0") == std::string::npos) {
    GTEST_SKIP() << "this machine has a capture device of its own:\n" << run.output;
  }
  EXPECT_NE(run.output.find("mmrError=2"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("recorded=0"), std::string::npos) << run.output;
  const std::string line = "No sound input: no capture device found \u2014 see --input";
  EXPECT_NE(run.output.find("status=" + line), std::string::npos) << run.output;
  const size_t printed = run.output.find(line + "\n");
  ASSERT_NE(printed, std::string::npos) << run.output;
  // Printed on stderr once; the other occurrence is the probe's status= line.
  size_t count = 0;
  for (size_t at = run.output.find(line); at != std::string::npos; at = run.output.find(line, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << run.output;
}

}  // namespace
