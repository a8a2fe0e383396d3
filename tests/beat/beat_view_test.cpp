// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The envelope strip chart on the real ring of beat buffers: the wave-input
// layer over file and test-tone sources, the real panel offscreen and the
// simulated clock, advanced in whole samples.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>
#include <numeric>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "capture/capture.h"
#include "platform/runtime.h"
#include "platform/uitest.h"
#include "platform/userint.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"
#include "tests/app/tuner_run.h"
#include "tests/support/program_run.h"
#include "tests/support/wav_file.h"

namespace {

constexpr int kBlock = 512;

// Set once a test of this file has started the run-time in this process.
bool gRuntimeStartedHere = false;

// Runs `test` of this binary alone in a fresh process; its exit status
// (0 when it passed), with its output shown when it failed.
int runAloneInFreshProcess(const std::string& test) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = std::string(TUNING_TEST_DATA_DIR) + "/" + std::to_string(getpid()) + "-alone.txt";
  const int status = std::system(("'" + self + "' --gtest_filter='" + test + "' >'" + out + "' 2>&1").c_str());
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0) {
    std::ifstream in(out);
    std::cerr << in.rdbuf();
  }
  std::filesystem::remove(out);
  return code;
}
constexpr uint32_t kFullBuffer = 4096;

int64_t clockSample() { return std::llround(clockNow() * 44100.0); }

// A WAV file of one beat buffer (2048 samples) in four blocks: silence,
// only negative samples, full scale, and half +100 / half -100.
std::string writeBlockPatternFile() {
  std::vector<short> samples;
  samples.insert(samples.end(), kBlock, 0);
  samples.insert(samples.end(), kBlock, -1000);
  samples.insert(samples.end(), kBlock, 32767);
  samples.insert(samples.end(), kBlock / 2, 100);
  samples.insert(samples.end(), kBlock / 2, -100);
  // One file per test: ctest runs this file's tests side by side.
  const std::string path = std::string(TUNING_TEST_DATA_DIR) + "/beat_blocks_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
  writeWav16(path, samples);
  return path;
}

class BeatView : public ::testing::Test {
 protected:
  // Leaves the process as a fresh one would be for the next test: no open
  // device, no panel.
  void TearDown() override {
    captureClose();
    if (panelHandle > 0) {
      DiscardPanel(panelHandle);
      panelHandle = 0;
    }
  }

  // Loads the panel and starts capture as the program's start-up does,
  // then changes into beat mode as the first beat pass would.
  void start(const std::string& input) {
    RuntimeOptions fast;
    fast.fast = true;
    gRuntimeStartedHere = true;
    registerTunerCallbacks();
    ASSERT_NE(InitCVIRTE(nullptr, fast, nullptr), 0);
    // The run-time starts once per process: whatever an earlier test here
    // chose is set back to this test's options.
    captureClose();
    runtimeOptions() = RuntimeOptions{};
    runtimeOptions().fast = true;
    setSimulatedClock(true);
    runtimeOptions().input = input;
    std::string error;
    ASSERT_TRUE(waveInConfigure(runtimeOptions(), &error)) << error;
    panelHandle = LoadPanel(0, TUNING_SOURCE_DIR "/data/piano-tuning.uir", PANEL);
    ASSERT_GT(panelHandle, 0) << PanelLoadError();
    initialization();
    origin_ = clockSample();
    captureStart();
    mode = 1;
    reset();
  }

  // Lets the clock run `samples` and the layer deliver them.
  void advance(int64_t samples) {
    clockSleep(static_cast<double>(samples) / 44100.0);
    waveInPump();
  }

  // Brings the stream to a whole multiple of `period` samples since the source opened.
  void alignStream(int64_t period) {
    const int64_t position = clockSample() - origin_;
    const int64_t rest = (period - position % period) % period;
    advance(rest);
  }

  static std::vector<double> chart() { return uiStripValues(panelHandle, PANEL_STRIPCHART); }

  // Sum of the non-negative samples of block `block` of beat buffer `buffer`.
  static double blockSum(int buffer, int block) {
    double sum = 0.0;
    for (int s = 0; s < kBlock; ++s) {
      const short v = pwaveIn_beat[buffer][block * kBlock + s];
      sum += v >= 0 ? v : 0;
    }
    return sum;
  }

  int64_t origin_ = 0;
};

}  // namespace

TEST_F(BeatView, FirstPassEmptiesTheChartAndQueuesAllBuffersInOrder) {
  start("tone:A4");
  PlotStripChart(panelHandle, PANEL_STRIPCHART, beatWave, 3, 0, 0, kDataDouble);  // stale points
  bufferIndex = 7;
  uiCallLogEnable(true);
  beatViewing(0);
  EXPECT_TRUE(chart().empty());
  EXPECT_EQ(bufferIndex, 0);
  for (int b = 0; b < kBeatBuffers; ++b) {
    EXPECT_NE(pwh_beat[b].dwFlags.load() & kWaveHdrInQueue, 0u) << b;
    EXPECT_EQ(pwh_beat[b].dwBytesRecorded.load(), 0u) << b;
  }
  EXPECT_EQ(uiLampColor(panelHandle, PANEL_LED), kColorRed);
  // Queue order: buffer 0 fills first, then 1.
  advance(2048 + 100);
  EXPECT_EQ(pwh_beat[0].dwBytesRecorded.load(), kFullBuffer);
  EXPECT_EQ(pwh_beat[1].dwBytesRecorded.load(), 200u);
  EXPECT_EQ(pwh_beat[2].dwBytesRecorded.load(), 0u);
}

TEST_F(BeatView, WholeBlocksBecomePointsAndAFullBufferIsRetired) {
  start("tone:A4");
  beatViewing(0);
  advance(500);  // 1000 bytes
  beatViewing(1);
  EXPECT_TRUE(chart().empty());

  advance(12);  // 1024 bytes: samples 0..511
  beatViewing(1);
  ASSERT_EQ(chart().size(), 1u);
  EXPECT_DOUBLE_EQ(chart()[0], blockSum(0, 0));
  EXPECT_EQ(bufferIndex, 0);

  advance(1536);  // 4096 bytes: three more points, and the buffer is retired
  beatViewing(1);
  const auto points = chart();
  ASSERT_EQ(points.size(), 4u);
  for (int p = 1; p < 4; ++p) {
    EXPECT_DOUBLE_EQ(points[p], blockSum(0, p)) << p;
  }
  EXPECT_EQ(bufferIndex, 1);
  EXPECT_NE(pwh_beat[0].dwFlags.load() & kWaveHdrInQueue, 0u);  // queued again
  EXPECT_GT(points[0], 0.0);
}

TEST_F(BeatView, AFullBufferReadAtOnceGivesFourPoints) {
  start("tone:A4");
  beatViewing(0);
  advance(2048);
  beatViewing(1);
  EXPECT_EQ(chart().size(), 4u);
  EXPECT_EQ(bufferIndex, 1);
}

TEST_F(BeatView, PointIsTheSumOfTheNonNegativeSamplesOfItsBlock) {
  start(writeBlockPatternFile());
  alignStream(2048);
  beatViewing(0);
  advance(2048);
  beatViewing(1);
  EXPECT_EQ(chart(), (std::vector<double>{0.0, 0.0, 16776704.0, 25600.0}));
}

TEST_F(BeatView, BufferIndexWrapsFrom31To0) {
  start("tone:A4");
  beatViewing(0);
  std::vector<int> indexes;
  for (int n = 0; n < 33; ++n) {
    advance(2048);
    beatViewing(1);
    indexes.push_back(bufferIndex);
  }
  EXPECT_EQ(indexes[30], 31);
  EXPECT_EQ(indexes[31], 0);
  EXPECT_EQ(indexes[32], 1);
  EXPECT_EQ(chart().size(), 33u * 4u);
}

TEST_F(BeatView, PausedRingIsReadOneBufferPerPassAfterResuming) {
  start(writeBlockPatternFile());
  alignStream(2048);
  beatViewing(0);
  advance(40 * 2048);  // paused: the 32 buffers fill, the rest is dropped
  for (int b = 0; b < kBeatBuffers; ++b) {
    EXPECT_EQ(pwh_beat[b].dwBytesRecorded.load(), kFullBuffer) << b;
  }
  for (int pass = 1; pass <= kBeatBuffers; ++pass) {
    beatViewing(1);
    EXPECT_EQ(static_cast<int>(chart().size()), 4 * pass);
    EXPECT_EQ(bufferIndex, pass % kBeatBuffers);
  }
  // Each buffer held one period of the pattern; none of the dropped sound.
  const auto points = chart();
  for (size_t p = 0; p < points.size(); p += 4) {
    EXPECT_EQ(points[p + 2], 16776704.0) << p;
  }
  beatViewing(1);  // buffer 0 again, re-queued after the pause: nothing new yet
  EXPECT_EQ(chart().size(), 4u * kBeatBuffers);
}

TEST_F(BeatView, LeavingBeatModeGivesBackPartlyFilledBuffersUnread) {
  start("tone:A4");
  beatViewing(0);
  advance(1000);
  mode = 0;
  reset();  // the change to pitch mode resets the device
  const uint32_t partly = pwh_beat[0].dwBytesRecorded.load();
  EXPECT_EQ(partly, 2000u);
  EXPECT_EQ(pwh_beat[0].dwFlags.load() & kWaveHdrInQueue, 0u);
  EXPECT_NE(pwh_beat[0].dwFlags.load() & kWaveHdrDone, 0u);
  advance(5000);
  EXPECT_EQ(pwh_beat[0].dwBytesRecorded.load(), partly);  // nothing more written
  EXPECT_EQ(pwh_beat[1].dwBytesRecorded.load(), 0u);
  EXPECT_FALSE(uiControlVisible(panelHandle, PANEL_STRIPCHART));
  // Back in beat mode the ring starts afresh: the old samples are never shown.
  mode = 1;
  reset();
  beatViewing(0);
  beatViewing(1);
  EXPECT_TRUE(chart().empty());
}

// The beat counter beside the chart, fed by the same passes. The test tone
// strikes every 4 s of its stream and damps half a second before the next
// strike; the stream is aligned to a strike before beat mode starts, so
// sound time since the restart is time since the strike.
class BeatCounter : public BeatView {
 protected:
  static constexpr int64_t kStrikeSamples = 4 * 44100;

  void startAtStrike(const std::string& input) {
    start(input);
    alignStream(kStrikeSamples);
    beatViewing(0);
  }

  // Beat mode over at least `seconds` of sound from the restart on, a
  // buffer per pass.
  void runUntil(double seconds) {
    const auto buffers = static_cast<int64_t>(std::ceil(seconds * 44100.0 / 2048.0));
    for (; passes_ < buffers; ++passes_) {
      advance(2048);
      beatViewing(1);
    }
  }

  static std::string rateText() { return uiControlText(panelHandle, PANEL_BEAT_RATE); }
  static std::vector<double> marks() { return uiStripBeatMarks(panelHandle, PANEL_STRIPCHART); }

  int64_t passes_ = 0;
};

constexpr const char* kNoRate = "- beats/s";
constexpr double kSecondsPerPoint = 512.0 / 44100.0;

TEST_F(BeatCounter, ShowsTheRateOfTwoStringsWithinTheGoal) {
  startAtStrike("tone:A4,beats=2");
  EXPECT_EQ(rateText(), kNoRate);
  EXPECT_TRUE(marks().empty());
  runUntil(3.0);
  const std::string text = rateText();
  ASSERT_EQ(text.size(), std::string("2.00 beats/s").size()) << text;
  ASSERT_EQ(text.substr(4), " beats/s") << text;
  const double rate = std::stod(text);
  // The counter's goal: within 2 % or 0.03 Hz, the larger.
  EXPECT_NEAR(rate, 2.0, std::max(0.02 * 2.0, 0.03)) << text;
}

TEST_F(BeatCounter, MarksLieOneBeatPeriodApartOnTheLoudnessPeaks) {
  startAtStrike("tone:A4,beats=2");
  runUntil(3.0);
  const std::vector<double> at = marks();
  const std::vector<double> points = chart();
  ASSERT_GE(at.size(), 4u) << rateText();
  const double rate = std::stod(rateText());
  for (size_t k = 1; k < at.size(); ++k) {
    // Two decimals shown, the marks from the unrounded rate.
    EXPECT_NEAR(at[k] - at[k - 1], 1.0 / rate, 0.01 / (rate * rate)) << k;
  }
  // From the window's start (after the strike) to a little past the newest point.
  const double newest = static_cast<double>(points.size() - 1) * kSecondsPerPoint;
  EXPECT_GT(at.front(), 0.0);
  EXPECT_LT(at.back(), newest + 1.3);
  // Each mark within the curve stands on a crest: the chart is louder there
  // than half a beat period later.
  int checked = 0;
  for (const double x : at) {
    const auto crest = static_cast<size_t>(std::lround(x / kSecondsPerPoint));
    const auto trough = static_cast<size_t>(std::lround((x + 0.5 / rate) / kSecondsPerPoint));
    if (trough >= points.size()) continue;
    EXPECT_GT(points[crest], points[trough]) << "mark at " << x << " s";
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

TEST_F(BeatCounter, UpdatesOncePerSecondOfSound) {
  startAtStrike("tone:A4,beats=2");
  uiCallLogEnable(true);
  uiCallLogClear();
  runUntil(3.0);
  uiCallLogEnable(false);
  int rateUpdates = 0;
  int markUpdates = 0;
  for (const std::string& call : uiCallLog()) {
    rateUpdates += call.rfind("SetCtrlVal 64 ", 0) == 0 ? 1 : 0;
    markUpdates += call.rfind("SetStripChartBeatMarks 33 ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(rateUpdates, 3);
  EXPECT_EQ(markUpdates, 3);
}

TEST_F(BeatCounter, NoRateAndNoMarksForASingleString) {
  startAtStrike("tone:A4,beats=0");
  for (double t = 1.0; t <= 3.0; t += 1.0) {
    runUntil(t);
    EXPECT_EQ(rateText(), kNoRate) << "at " << t << " s";
    EXPECT_TRUE(marks().empty()) << "at " << t << " s";
  }
  EXPECT_GT(chart().size(), 200u) << "the chart still shows the envelope";
}

TEST_F(BeatCounter, MarksGoWithTheRateAndComeBackWithTheNextStrike) {
  startAtStrike("tone:A4,beats=2");
  runUntil(3.0);
  ASSERT_FALSE(marks().empty());
  runUntil(4.0);  // damped at 3.5 s, struck again at 4 s
  EXPECT_EQ(rateText(), kNoRate);
  EXPECT_TRUE(marks().empty());
  runUntil(6.0);
  EXPECT_NE(rateText(), kNoRate);
  ASSERT_FALSE(marks().empty());
  EXPECT_GT(marks().front(), 4.0) << "marks only over the new strike";
}

TEST_F(BeatCounter, ARestartForgetsTheRateAndTheMarks) {
  startAtStrike("tone:A4,beats=2");
  runUntil(3.0);
  ASSERT_NE(rateText(), kNoRate);
  beatViewing(0);
  EXPECT_EQ(rateText(), kNoRate);
  EXPECT_TRUE(marks().empty());
}

// The chart as beat mode shows it on the real panel (its size there, 430
// points a screen), scrolling, with the counter's marks coming with each
// strike, moving with the curve and going: whatever frames were moved on
// screen in between, the screen shows exactly what a whole redraw of the
// chart draws.
TEST_F(BeatCounter, ChartOnScreenMatchesAWholeRedrawAsTheMarksMove) {
  start("tone:A4,beats=2");
  ASSERT_EQ(DisplayPanel(panelHandle), kUiOk);
  alignStream(kStrikeSamples);
  beatViewing(0);
  // The chart draws a frame at most every 40 ms of real time: two passes
  // (two beat buffers, 93 ms of sound) are given that long, and before a
  // look the frames still due are let through.
  const auto frame = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    ProcessDrawEvents();
  };
  int looksWithMarks = 0;
  for (int n = 1; n <= 130; ++n) {  // 12 s of sound: three strikes, the screen scrolling from 5 s on
    for (int pass = 0; pass < 2; ++pass) {
      advance(2048);
      beatViewing(1);
    }
    frame();
    if (n % 5 == 0) {
      frame();
      frame();
      EXPECT_EQ(uiStripScreenDifference(panelHandle, PANEL_STRIPCHART), 0) << "at " << n * 4096 / 44100.0 << " s";
      looksWithMarks += uiStripBeatMarks(panelHandle, PANEL_STRIPCHART).empty() ? 0 : 1;
    }
  }
  EXPECT_GE(looksWithMarks, 6);
  EXPECT_GT(uiStripMovedFrames(panelHandle, PANEL_STRIPCHART), 100) << "frames are moved, not drawn whole";
}

TEST_F(BeatCounter, ShownInBeatModeOnlyAndTheChartKeepsItsPoints) {
  start("tone:A4,beats=2");
  EXPECT_TRUE(uiControlVisible(panelHandle, PANEL_BEAT_RATE));
  beatViewing(0);
  for (int n = 0; n < 100; ++n) {
    advance(2048);
    beatViewing(1);
  }
  EXPECT_EQ(chart().size(), 400u) << "four points per buffer, as without the counter";
  mode = 0;
  reset();
  EXPECT_FALSE(uiControlVisible(panelHandle, PANEL_BEAT_RATE));
  mode = 1;
  reset();
  EXPECT_TRUE(uiControlVisible(panelHandle, PANEL_BEAT_RATE));
}

// F3 and A3 of the test tone struck together (single strings; the tone
// strikes every 4 s), as one sound file of `seconds`.
std::string thirdF3A3(double seconds) {
  const std::string lower = std::string(TUNING_TEST_DATA_DIR) + "/beat_f3.wav";
  const std::string upper = std::string(TUNING_TEST_DATA_DIR) + "/beat_a3.wav";
  writeToneFile("F3,strings=1", lower, seconds);
  writeToneFile("A3,strings=1,seed=2", upper, seconds);
  std::vector<short> sum;
  for (const std::string& path : {lower, upper}) {
    const std::vector<short> samples = readWav16(path);
    sum.resize(samples.size(), 0);
    for (size_t i = 0; i < samples.size(); ++i) sum[i] = static_cast<short>(sum[i] / 2 + samples[i] / 2);
  }
  const std::string path = std::string(TUNING_TEST_DATA_DIR) + "/beat_f3a3.wav";
  writeWav16(path, sum);
  return path;
}

// The interval chosen under the count: the rate of the coinciding partials
// with the targets' beside it, the chart as without the choice; back to
// "unison", the plain count of the whole sound.
TEST_F(BeatCounter, AnIntervalChosenIsCountedBesideItsTarget) {
  const std::string sound = thirdF3A3(8.0);
  start(sound);
  EXPECT_TRUE(uiControlVisible(panelHandle, PANEL_BEAT_INTERVAL));
  EXPECT_TRUE(uiControlVisible(panelHandle, PANEL_BEAT_KEY));
  EXPECT_EQ(uiControlText(panelHandle, PANEL_BEAT_INTERVAL), "unison");
  ASSERT_TRUE(uiUserSetValue(panelHandle, PANEL_BEAT_INTERVAL, 1));
  ASSERT_TRUE(uiUserSetValue(panelHandle, PANEL_BEAT_KEY, 32));
  EXPECT_EQ(uiControlText(panelHandle, PANEL_BEAT_INTERVAL), "M3 5:4");
  EXPECT_EQ(uiControlText(panelHandle, PANEL_BEAT_KEY), "F3");
  alignStream(8 * 44100);
  beatViewing(0);
  EXPECT_EQ(rateText().rfind("M3 F3\u2013A3: - beats/s, target ", 0), 0u) << rateText();
  runUntil(3.0);
  const std::regex shown(std::string("M3 F3\u2013A3: ") + R"(([0-9]+\.[0-9]{2}) beats/s, target ([0-9]+\.[0-9]{2}))");
  std::smatch m;
  const std::string text = rateText();
  ASSERT_TRUE(std::regex_match(text, m, shown)) << text;
  // The tone's own strings: F3's fifth partial against A3's fourth.
  const auto partial = [](double f0, double b, int n) { return n * f0 * std::sqrt(1.0 + b * n * n); };
  const double truth = std::fabs(partial(174.614, 1e-4, 5) - partial(220.0, 1.41421e-4, 4));
  EXPECT_NEAR(std::stod(m[1]), truth, std::max(0.05 * truth, 0.1)) << text;
  EXPECT_NEAR(std::stod(m[2]), 6.8, 0.5) << text;
  EXPECT_EQ(chart().size(), static_cast<size_t>(4 * passes_)) << "four points per buffer, as without the choice";

  ASSERT_TRUE(uiUserSetValue(panelHandle, PANEL_BEAT_INTERVAL, 0));
  runUntil(3.1);
  EXPECT_EQ(rateText(), kNoRate) << "the count starts afresh on the whole sound";
  mode = 0;
  reset();
  EXPECT_FALSE(uiControlVisible(panelHandle, PANEL_BEAT_INTERVAL));
  EXPECT_FALSE(uiControlVisible(panelHandle, PANEL_BEAT_KEY));
}

TEST(BeatViewEndToEnd, EnvelopeRisesAndFallsAtTheUnisonBeatRate) {
  // The whole program starts its run-time once per process, with its own
  // options: after the tests above in this process it runs in a fresh one.
  if (gRuntimeStartedHere) {
    ASSERT_EQ(runAloneInFreshProcess("BeatViewEndToEnd.EnvelopeRisesAndFallsAtTheUnisonBeatRate"), 0);
    return;
  }
  gRuntimeStartedHere = true;
  // Two strings 2 Hz apart: the fundamental's envelope has a 0.5 s period,
  // 43.07 points at 512 samples a point.
  TunerRun tuner({"--input", "tone:A4,beats=2", "--mode", "beat"});
  double beatStart = -1.0;
  std::vector<double> points;
  tuner.onPass([&](long long pass) {
    if (pass == 0) {
      beatStart = clockNow();
    }
  });
  // When each point first stood on the chart: (clock, points so far).
  std::vector<std::pair<double, int>> arrivals;
  tuner.onEvents([&] {
    if (beatStart >= 0.0) {
      arrivals.emplace_back(clockNow(), uiStripPointCount(panelHandle, PANEL_STRIPCHART));
    }
    if (beatStart >= 0.0 && points.empty() && clockNow() > beatStart + 8.5) {
      points = uiStripValues(panelHandle, PANEL_STRIPCHART);
      TunerRun::click(PANEL_QUIT_BUTTON);
    }
  });
  ASSERT_EQ(tuner.run(), 0);
  captureClose();  // the program never closes it; the tests after this one open their own
  ASSERT_GT(points.size(), 600u);

  // No point reaches the chart later than one beat buffer (46.4 ms) after
  // the last of its samples was recorded.
  const double bufferSeconds = 2048.0 / 44100.0;
  double worst = 0.0;
  size_t seen = 0;
  for (const auto& [t, count] : arrivals) {
    for (; seen < static_cast<size_t>(count); ++seen) {
      const double recorded = beatStart + (seen + 1) * 512.0 / 44100.0;
      worst = std::max(worst, t - recorded);
    }
  }
  EXPECT_GT(seen, 600u);
  EXPECT_LT(worst, bufferSeconds) << "a point arrived " << worst * 1000 << " ms after its sound";
  RecordProperty("worst_point_delay_ms", static_cast<int>(worst * 1000));

  // The stretch of one strike, from 0.5 s after it to just before the
  // damper: the source strikes every 4 s from its start (clock 0).
  const double secondsPerPoint = 512.0 / 44100.0;
  std::vector<double> level;
  for (size_t p = 0; p < points.size(); ++p) {
    const double t = beatStart + p * secondsPerPoint;
    const double sinceStrike = std::fmod(t, 4.0);
    if (t > 4.0 && t < 8.0 && sinceStrike > 0.5 && sinceStrike < 3.3) {
      level.push_back(std::log(points[p] + 1.0));
    }
  }
  ASSERT_GT(level.size(), 200u);
  // Remove the decay (a straight line in log), then find the strongest
  // autocorrelation lag between 0.25 s and 1 s.
  const double n = static_cast<double>(level.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t p = 0; p < level.size(); ++p) {
    sx += p;
    sy += level[p];
    sxx += static_cast<double>(p) * p;
    sxy += p * level[p];
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double intercept = (sy - slope * sx) / n;
  for (size_t p = 0; p < level.size(); ++p) {
    level[p] -= intercept + slope * p;
  }
  int bestLag = 0;
  double best = -1e300;
  for (int lag = 22; lag <= 86; ++lag) {
    double sum = 0;
    for (size_t p = 0; p + lag < level.size(); ++p) {
      sum += level[p] * level[p + lag];
    }
    sum /= static_cast<double>(level.size() - lag);
    if (sum > best) {
      best = sum;
      bestLag = lag;
    }
  }
  const double period = bestLag * secondsPerPoint;
  EXPECT_NEAR(period, 0.5, 0.5 * 0.05) << "lag " << bestLag;
}
