// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The capture calls over the real wave-input layer: start-up layout, the
// pitch record's exact span, and the beat ring's order, wrap, pause and
// reset behaviour, all on the simulated clock with the test tone.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>

#include "capture_test_support.h"
#include "platform/utility.h"
#include "platform/wavein_test.h"

namespace {

const std::string kTone = "tone:A4";
constexpr int64_t kBeatSamples = kBeatBufferSamples;

class CaptureRingTest : public CaptureFixture {};

// What the beat view does with the ring each pass, reduced to the samples it
// takes: whole blocks of 512 below the count read once, retiring a full buffer.
struct RingReader {
  int sampleIndex = 0;
  std::vector<int16_t> taken;
  std::vector<int> visited;  // buffer index of each retirement
  void pass() {
    const WAVEHDR& header = pwh_beat[bufferIndex];
    const uint32_t count = header.dwBytesRecorded.load(std::memory_order_acquire);
    const int newSamples = static_cast<int>(count / 2) - sampleIndex;
    const int blocks = newSamples / 512;
    if (blocks > 0) {
      taken.insert(taken.end(), pwaveIn_beat[bufferIndex] + sampleIndex,
                   pwaveIn_beat[bufferIndex] + sampleIndex + blocks * 512);
      sampleIndex += blocks * 512;
    }
    if (count == header.dwBufferLength) {
      retireBeatBuffer(bufferIndex);
      visited.push_back(bufferIndex);
      sampleIndex = 0;
      bufferIndex = (bufferIndex + 1) % kBeatBuffers;
    }
  }
};

TEST_F(CaptureRingTest, StartupFillsFormatLaysOutHeadersAndQueuesRecord) {
  startCapture(kTone);
  EXPECT_EQ(dev_no, 1u);
  ASSERT_NE(pwfx, nullptr);
  EXPECT_EQ(pwfx->nChannels, 1);
  EXPECT_EQ(pwfx->nSamplesPerSec, 44100u);
  EXPECT_EQ(pwfx->wFormatTag, kWaveFormatPcm);
  EXPECT_EQ(pwfx->wBitsPerSample, 16);
  EXPECT_EQ(pwfx->nBlockAlign, 2);
  EXPECT_EQ(pwfx->nAvgBytesPerSec, 88200u);
  EXPECT_EQ(pwfx->cbSize, 0);
  EXPECT_STREQ(pszText, "No error.");
  ASSERT_NE(pwic, nullptr);
  EXPECT_EQ(std::string(pwic->szPname).rfind("test tone", 0), 0u) << pwic->szPname;
  EXPECT_EQ(pwic->wChannels, 1);

  EXPECT_EQ(pwaveIn, waveIn + 1000);
  EXPECT_EQ(pwh.lpData, reinterpret_cast<char*>(waveIn));
  EXPECT_EQ(pwh.dwBufferLength, 133072u);
  EXPECT_EQ(flags(pwh), kWaveHdrPrepared | kWaveHdrInQueue);
  for (int b = 0; b < kBeatBuffers; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(pwaveIn_beat[b], waveIn + 2048 * b);
    EXPECT_EQ(pwh_beat[b].lpData, reinterpret_cast<char*>(waveIn + 2048 * b));
    EXPECT_EQ(pwh_beat[b].dwBufferLength, 4096u);
    EXPECT_EQ(flags(pwh_beat[b]), kWaveHdrPrepared);
  }
}

// Each cycle queues the record and sleeps 66536 / 44100 s, as the pitch cycle
// does, with the 2 s and 0.5 s lamp pauses between cycles. One sample before
// the end the record must still be short by exactly that sample. The tone
// strikes as each record is queued, so every record is the same strike.
TEST_F(CaptureRingTest, PitchRecordHoldsExactlyTheSamplesOfItsWait) {
  startCapture(kTone);
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle > 0) {
      clockSleep(2.0);
      waveInPump();
      clockSleep(0.5);
      waveInPump();
      queuePitchRecord();
      ASSERT_EQ(mmresult, kWaveOk);
    }
    EXPECT_EQ(recorded(pwh), 0u);
    clockSleep(kRecordSeconds - 1.0 / 44100.0);
    waveInPump();
    EXPECT_EQ(recorded(pwh), 133070u);
    EXPECT_NE(flags(pwh) & kWaveHdrInQueue, 0u);
    clockSleep(1.0 / 44100.0);
    waveInPump();
    ASSERT_EQ(recorded(pwh), 133072u);
    EXPECT_EQ(flags(pwh), kWaveHdrPrepared | kWaveHdrDone);
    const std::vector<int16_t> expected = toneSpan(kTone, 0, kRecordSamples);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), waveIn)) << "record differs from the tone";
  }
}

// A record queued late in a strike (2.5 s after it, where a 4.05 s cycle
// drifts to) still hears the attack; a beat buffer queued there hears the
// tone ringing on.
TEST_F(CaptureRingTest, RecordQueuedLateInAStrikeStartsWithAFreshStrike) {
  startCapture(kTone);
  advanceSamples(kRecordSamples);
  captureRestart();
  clockSleep(2.5 - kRecordSeconds);
  waveInPump();
  queuePitchRecord();
  clockSleep(kRecordSeconds);
  waveInPump();
  ASSERT_EQ(recorded(pwh), 133072u);
  const std::vector<int16_t> struck = toneSpan(kTone, 0, kRecordSamples);
  EXPECT_TRUE(std::equal(struck.begin(), struck.end(), waveIn)) << "the record missed the strike";

  captureRestart();  // at once: the strike has rung for exactly one record
  restartBeatRing();
  advanceSamples(kBeatSamples);
  const std::vector<int16_t> onward = toneSpan(kTone, kRecordSamples, kBeatSamples);
  EXPECT_TRUE(std::equal(onward.begin(), onward.end(), waveIn)) << "a beat buffer struck the tone";
}

// Same wait as one Delay of the record's length: exactly 66536 samples.
TEST_F(CaptureRingTest, OneRecordLengthSleepFillsTheRecordExactly) {
  startCapture(kTone);
  clockSleep(1.5087528344671202);
  waveInPump();
  EXPECT_EQ(recorded(pwh), 133072u);
  EXPECT_NE(flags(pwh) & kWaveHdrDone, 0u);
}

// The pitch record is read once the device has filled it. A device on time
// fills it in exactly the record's length; one that hands its sound over
// late, as a sound server does, is waited for as long as it goes on; one
// that stalls ends the wait half a second after its last sample, with the
// reason on the status line until a record comes whole again.
struct RecordDevice {
  const char* name;
  double lagSeconds;  // how late every sample comes
  bool filled;
};
void PrintTo(const RecordDevice& d, std::ostream* os) { *os << d.name; }

class RecordWait : public CaptureFixture, public ::testing::WithParamInterface<RecordDevice> {
 protected:
  void TearDown() override {
    waveInSimulateLag(0.0);
    CaptureFixture::TearDown();
  }
  // To the next whole sample of the clock, where a wait of the record's
  // length is worth exactly its samples.
  static void alignClock() {
    const double next = std::ceil(clockNow() * 44100.0 + 0.5) / 44100.0;
    clockSleep(next - clockNow());
  }
};

TEST_P(RecordWait, RecordIsReadOnceTheDeviceHasFilledIt) {
  const RecordDevice& device = GetParam();
  startCapture(kTone);
  ASSERT_TRUE(awaitPitchRecord()) << "the start-up record, on time";
  waveInSimulateLag(device.lagSeconds);
  alignClock();
  std::fill(waveIn, waveIn + kRecordSamples, static_cast<short>(12345));  // the sound of an earlier record
  queuePitchRecord();
  ASSERT_EQ(mmresult, kWaveOk);
  const double queued = clockNow();
  EXPECT_EQ(awaitPitchRecord(), device.filled);
  const double waited = clockNow() - queued;
  const std::vector<int16_t> struck = toneSpan(kTone, 0, kRecordSamples);
  if (device.lagSeconds == 0.0) {
    EXPECT_NEAR(waited, kRecordSeconds, 1e-6) << "on time: the record's length, no more";
  } else if (device.filled) {
    // The lag began a fraction of a sample before the record (the clock was
    // brought to a whole sample): within two samples of the record's length
    // and the lag, and at most one short wait (20 ms) later.
    EXPECT_GE(waited, kRecordSeconds + device.lagSeconds - 2.0 / 44100.0);
    EXPECT_LT(waited, kRecordSeconds + device.lagSeconds + 0.021) << "read as soon as it was filled";
  } else {
    EXPECT_GE(waited, kRecordSeconds + kRecordStallSeconds - 1e-6);
    EXPECT_LT(waited, kRecordSeconds + kRecordStallSeconds + 0.021);
  }
  if (device.filled) {
    EXPECT_EQ(recorded(pwh), 133072u);
    EXPECT_TRUE(std::equal(struck.begin(), struck.end(), waveIn)) << "the record holds older sound";
    EXPECT_EQ(captureStatusText(), "");
    return;
  }
  EXPECT_NE(captureStatusText().find("Sound input stalled"), std::string::npos) << captureStatusText();
  EXPECT_NE(captureStatusText().find("66536 samples short"), std::string::npos) << captureStatusText();
  // The device comes back: the next record is whole and the message goes.
  waveInSimulateLag(0.0);
  captureRestart();
  queuePitchRecord();
  EXPECT_TRUE(awaitPitchRecord());
  EXPECT_TRUE(std::equal(struck.begin(), struck.end(), waveIn));
  EXPECT_EQ(captureStatusText(), "");
}

INSTANTIATE_TEST_SUITE_P(Devices, RecordWait,
                         ::testing::Values(RecordDevice{"on_time", 0.0, true},
                                           RecordDevice{"a_sample_late", 1.0 / 44100.0, true},
                                           RecordDevice{"server_latency_26ms", 0.0264, true},
                                           RecordDevice{"late_300ms", 0.3, true},
                                           RecordDevice{"stalled", 1000.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a device nothing is queued: the record's length is waited, and
// nothing is said of a stall.
TEST_F(CaptureRingTest, WithoutADeviceTheRecordsLengthIsWaited) {
  runtimeOptions().input = "tone:A4";
  captureInitialize();
  captureClose();
  queuePitchRecord();
  EXPECT_NE(mmresult, kWaveOk);
  const double before = clockNow();
  EXPECT_FALSE(awaitPitchRecord());
  EXPECT_NEAR(clockNow() - before, kRecordSeconds, 1e-6);
  EXPECT_EQ(captureStatusText(), "");
}

TEST_F(CaptureRingTest, BeatBuffersFillInQueueOrder) {
  startCapture(kTone);
  captureRestart();
  EXPECT_EQ(mmresult, kWaveOk);
  EXPECT_EQ(flags(pwh) & kWaveHdrInQueue, 0u);
  restartBeatRing();
  EXPECT_EQ(bufferIndex, 0);
  const int64_t start = streamPosition();
  advanceSamples(3 * kBeatSamples + 1024);
  for (int b = 0; b < kBeatBuffers; ++b) {
    SCOPED_TRACE(b);
    const uint32_t want = b < 3 ? 4096u : b == 3 ? 2048u : 0u;
    EXPECT_EQ(recorded(pwh_beat[b]), want);
    EXPECT_EQ((flags(pwh_beat[b]) & kWaveHdrDone) != 0, b < 3);
    EXPECT_EQ((flags(pwh_beat[b]) & kWaveHdrInQueue) != 0, b >= 3);
  }
  const std::vector<int16_t> expected = toneSpan(kTone, start, 3 * kBeatSamples + 1024);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), waveIn));
}

// 40 buffers' worth of sound read 512 samples per pass: the reader's samples
// are the tone without gap or repeat, and the ring goes 31 -> 0.
TEST_F(CaptureRingTest, RingWrapsFrom31To0WithoutLosingSound) {
  startCapture(kTone);
  captureRestart();
  restartBeatRing();
  const int64_t start = streamPosition();
  RingReader reader;
  const int passes = 40 * 4;
  for (int p = 0; p < passes; ++p) {
    advanceSamples(512);
    reader.pass();
  }
  ASSERT_EQ(reader.visited.size(), 40u);
  EXPECT_EQ(reader.visited[31], 31);
  EXPECT_EQ(reader.visited[32], 0);
  EXPECT_EQ(bufferIndex, 40 % kBeatBuffers);
  const std::vector<int16_t> expected = toneSpan(kTone, start, reader.taken.size());
  ASSERT_EQ(reader.taken.size(), static_cast<size_t>(40 * kBeatSamples));
  EXPECT_TRUE(reader.taken == expected);
}

TEST_F(CaptureRingTest, ResetGivesBackPartlyFilledBufferThatIsNeverWrittenAgain) {
  startCapture(kTone);
  captureRestart();
  restartBeatRing();
  advanceSamples(1000);
  captureRestart();
  EXPECT_EQ(recorded(pwh_beat[0]), 2000u);
  for (int b = 0; b < kBeatBuffers; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(flags(pwh_beat[b]), kWaveHdrPrepared | kWaveHdrDone);
    EXPECT_EQ(recorded(pwh_beat[b]), b == 0 ? 2000u : 0u);
  }
  std::vector<short> before(waveIn, waveIn + kRecordSamples);
  advanceSamples(3 * 44100);
  EXPECT_EQ(recorded(pwh_beat[0]), 2000u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), waveIn)) << "sound written with nothing queued";
}

// Paused in beat mode: the ring fills all 32 buffers, then the sound is
// dropped; on resuming, the old buffers are read one per pass before any
// newer sound, and the newer sound starts when a buffer is queued again.
TEST_F(CaptureRingTest, PausedRingFillsAllBuffersDropsTheRestAndIsReadOnePerPass) {
  startCapture(kTone);
  captureRestart();
  restartBeatRing();
  const int64_t start = streamPosition();
  for (int idle = 0; idle < 15; ++idle) {  // 3 s of 0.2 s idle sleeps
    clockSleep(0.2);
    waveInPump();
  }
  for (int b = 0; b < kBeatBuffers; ++b) {
    ASSERT_EQ(recorded(pwh_beat[b]), 4096u) << b;
    ASSERT_EQ(flags(pwh_beat[b]) & kWaveHdrInQueue, 0u) << b;
  }
  const std::vector<int16_t> paused = toneSpan(kTone, start, kBeatBuffers * kBeatSamples);
  ASSERT_TRUE(std::equal(paused.begin(), paused.end(), waveIn));

  const int64_t resumed = streamPosition();
  RingReader reader;
  for (int p = 0; p < kBeatBuffers; ++p) {  // beat passes follow without sleeping
    reader.pass();
    waveInPump();
  }
  ASSERT_EQ(reader.visited.size(), static_cast<size_t>(kBeatBuffers));
  EXPECT_TRUE(reader.taken == paused) << "the paused buffers were not read in order";
  EXPECT_EQ(bufferIndex, 0);
  EXPECT_EQ(recorded(pwh_beat[0]), 0u);

  advanceSamples(kBeatSamples);
  reader.pass();
  const std::vector<int16_t> fresh = toneSpan(kTone, resumed, kBeatSamples);
  ASSERT_EQ(reader.taken.size(), static_cast<size_t>((kBeatBuffers + 1) * kBeatSamples));
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), reader.taken.end() - kBeatSamples))
      << "sound after the pause should start when the first buffer was queued again";
}

TEST_F(CaptureRingTest, HeaderCallsRefuseWhatTheyCannotDo) {
  startCapture(kTone);
  HWAVEIN hwi = *phwi;
  short data[64] = {};
  WAVEHDR loose{};
  loose.lpData = reinterpret_cast<char*>(data);
  loose.dwBufferLength = sizeof(data);
  EXPECT_EQ(waveInAddBuffer(hwi, &loose, kWaveHdrSize), kWaveErrUnprepared);
  EXPECT_EQ(waveInPrepareHeader(hwi, &loose, 7), kWaveErrInvalidParam);
  EXPECT_EQ(waveInPrepareHeader(hwi, &loose, kWaveHdrSize), kWaveOk);
  EXPECT_EQ(waveInAddBuffer(hwi, &loose, kWaveHdrSize), kWaveOk);
  EXPECT_EQ(waveInAddBuffer(hwi, &loose, kWaveHdrSize), kWaveErrStillPlaying);
  EXPECT_EQ(waveInAddBuffer(nullptr, &loose, kWaveHdrSize), kWaveErrInvalidHandle);
  EXPECT_EQ(waveInStart(nullptr), kWaveErrInvalidHandle);
  EXPECT_EQ(waveInReset(nullptr), kWaveErrInvalidHandle);
  HWAVEIN second = nullptr;
  EXPECT_EQ(waveInOpen(&second, 0, pwfx, 0, 0, 0), kWaveErrAllocated);
  WAVEFORMATEX stereo = *pwfx;
  stereo.nChannels = 2;
  EXPECT_EQ(waveInOpen(&second, 0, &stereo, 0, 0, 0), kWaveErrBadFormat);
  EXPECT_EQ(waveInOpen(&second, 1, pwfx, 0, 0, 0), kWaveErrBadDevice);
  EXPECT_EQ(waveInGetDevCapsA(1, pwic, cbwic), kWaveErrBadDevice);
  EXPECT_EQ(waveInReset(hwi), kWaveOk);
  EXPECT_EQ(flags(loose), kWaveHdrPrepared | kWaveHdrDone);
}

TEST(WaveInErrorText, EveryCodeHasItsOwnText) {
  const MMRESULT codes[] = {kWaveOk, kWaveErrBadDevice, kWaveErrAllocated, kWaveErrInvalidHandle,
                            kWaveErrNoDriver, kWaveErrInvalidParam, kWaveErrBadFormat,
                            kWaveErrStillPlaying, kWaveErrUnprepared};
  std::vector<std::string> texts;
  for (const MMRESULT code : codes) {
    char text[200];
    EXPECT_EQ(waveInGetErrorTextA(code, text, sizeof(text)), kWaveOk) << code;
    EXPECT_GT(std::strlen(text), 5u) << code;
    texts.emplace_back(text);
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "two codes share a text";

  char small[8];
  EXPECT_EQ(waveInGetErrorTextA(kWaveErrBadFormat, small, sizeof(small)), kWaveOk);
  EXPECT_EQ(std::strlen(small), 7u);  // truncated, terminated
  char unknown[200];
  EXPECT_EQ(waveInGetErrorTextA(999, unknown, sizeof(unknown)), kWaveErrInvalidParam);
  EXPECT_NE(std::string(unknown).find("999"), std::string::npos);
}

}  // namespace
