// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The test-tone and sound-file sources: sound generated on demand at the
// program clock's pace. They never block and never start a thread, so they
// run the same under the real and the simulated clock. The file source
// reads its file as it plays and stats it only at a low rate.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/runtime.h"
#include "platform/sources/sound_file.h"
#include "platform/sources/sound_source.h"
#include "platform/wavein_test.h"

namespace {

// Set by tests (wavein_test.h): samples handed over this long after their time.
double gLagSeconds = 0.0;

// Samples on the capture grid at the current program time, less the lag.
// Rounding (not truncating) keeps a wait of 66536 / 44100 s worth exactly
// 66536 samples although the clock holds that wait in whole nanoseconds.
int64_t clockSample(double rate) { return std::llround((clockNow() - gLagSeconds) * rate); }

class ClockedSource : public SoundSource {
 public:
  // `rate`: the samples delivered per second of the program clock.
  explicit ClockedSource(double rate = kCaptureRate) : rate_(rate) {}
  MMRESULT open(std::string*) override {
    origin_ = clockSample(rate_);
    delivered_ = 0;
    return kWaveOk;
  }
  bool start(std::string*) override { return true; }
  void stop() override {}
  void close() override {}
  size_t read(int16_t* out, size_t max) override {
    const int64_t due = clockSample(rate_) - origin_ - delivered_;
    if (due <= 0) {
      return 0;
    }
    const size_t n = std::min(static_cast<size_t>(due), max);
    produce(out, n);
    delivered_ += static_cast<int64_t>(n);
    return n;
  }
  void discard() override {
    const int64_t due = clockSample(rate_) - origin_ - delivered_;
    if (due > 0) {
      advance(static_cast<uint64_t>(due));
      delivered_ += due;
    }
  }
  std::string problem() override { return {}; }

 protected:
  virtual void produce(int16_t* out, size_t n) = 0;
  virtual void advance(uint64_t n) = 0;
  // Samples due by now since open, delivered or dropped, and when.
  ClockPoint due() const { return {clockNow(), clockSample(rate_) - origin_}; }

 private:
  double rate_;
  int64_t origin_ = 0;     // clock sample at open
  int64_t delivered_ = 0;  // samples produced or skipped since open
};

class ToneSource final : public ClockedSource {
 public:
  explicit ToneSource(const ToneSpec& spec)
      : ClockedSource(kCaptureRate * (1.0 + spec.clockPpm * 1e-6)), spec_(spec), generator_(spec, kCaptureRate) {}
  // With clock= the tone stands for a card whose clock runs off: its
  // frames come at that card's pace, and each look hands over where the
  // count stands, noted up to kCardHandoverSeconds late as a real card's
  // driver hands them over (the same delays for the same seed).
  bool ownClock() const override { return spec_.clockPpm != 0.0; }
  void takeClockPoints(std::vector<ClockPoint>* out) override {
    if (!ownClock()) return;
    ClockPoint p = due();
    uint64_t z = spec_.seed + 0x9e3779b97f4a7c15ULL * ++handovers_;  // splitmix64
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    p.seconds += kCardHandoverSeconds * static_cast<double>(z >> 11) * 0x1.0p-53;
    out->push_back(p);
  }
  MMRESULT open(std::string* reason) override {
    generator_.setPosition(0);
    return ClockedSource::open(reason);
  }
  // A tone standing for a card is named for the card, so that whatever it
  // plays, a calibration of it holds for it.
  std::string name() const override {
    if (!ownClock()) return "test tone " + spec_.text;
    char card[96];
    std::snprintf(card, sizeof card, "simulated capture device (clock %+g ppm)", spec_.clockPpm);
    return card;
  }
  void recordQueued(size_t samples) override {
    if (samples >= kToneStrikeRecordSamples) {
      discard();  // the sound so far is not the record's
      generator_.setPosition(0);
    }
  }

 protected:
  void produce(int16_t* out, size_t n) override { generator_.render(out, n); }
  void advance(uint64_t n) override { generator_.skip(n); }

 private:
  static constexpr double kCardHandoverSeconds = 0.002;
  ToneSpec spec_;
  ToneGenerator generator_;
  uint64_t handovers_ = 0;
};

// Watches a played file for going away or changing: one stat every
// kFileCheckSeconds of program clock, whatever the pump rate; the first look
// comes kFileCheckSeconds after the watch was made. `keep` says what the
// source does about it.
class FileWatch {
 public:
  FileWatch(std::string path, SoundFileIdentity opened, std::string keep)
      : path_(std::move(path)), opened_(opened), keep_(std::move(keep)) {}
  const std::string& notice() {
    const double now = clockNow();
    if (nextCheck_ < 0.0) {
      nextCheck_ = now + kFileCheckSeconds;
    }
    if (now < nextCheck_) {
      return notice_;
    }
    nextCheck_ = now + kFileCheckSeconds;
    SoundFileIdentity current;
    if (!soundFileIdentity(path_, &current)) {
      notice_ = errno == ENOENT || errno == ENOTDIR
                    ? "Sound file " + path_ + " is gone" + keep_
                    : "Sound file " + path_ + " cannot be checked (" + std::strerror(errno) + ")" + keep_;
    } else if (current.size != opened_.size || current.modifiedNs != opened_.modifiedNs) {
      notice_ = "Sound file " + path_ + " changed" + keep_;
    } else {
      notice_.clear();
    }
    return notice_;
  }

 private:
  std::string path_;
  SoundFileIdentity opened_;
  std::string keep_;
  double nextCheck_ = -1.0;  // program clock of the next look at the file
  std::string notice_;
};

// A sound file, played through a bounded buffer straight from the file,
// which stays open while the source is; it is only looked at for notice(),
// every kFileCheckSeconds.
class FileSource final : public ClockedSource {
 public:
  FileSource(std::string path, SoundFileIdentity opened)
      : path_(std::move(path)), watch_(path_, opened, " \u2014 playing on from the file as opened") {}
  MMRESULT open(std::string* reason) override {
    if (!stream_.open(path_, reason)) return kWaveErrBadDevice;
    return ClockedSource::open(reason);
  }
  void close() override { stream_.close(); }
  std::string name() const override { return "file " + path_; }

  std::string notice() override { return watch_.notice(); }

 protected:
  void produce(int16_t* out, size_t n) override { stream_.read(out, n); }
  void advance(uint64_t n) override { stream_.skip(n); }

 private:
  std::string path_;
  FileWatch watch_;
  SoundFileStream stream_;
};

}  // namespace

void waveInSimulateLag(double seconds) { gLagSeconds = seconds > 0.0 ? seconds : 0.0; }

std::unique_ptr<SoundSource> makeFileSource(const std::string& path, const SoundFileIdentity& opened) {
  return std::make_unique<FileSource>(path, opened);
}

std::unique_ptr<SoundSource> makeToneSource(const ToneSpec& spec) {
  return std::make_unique<ToneSource>(spec);
}

bool soundFileIdentity(const std::string& path, SoundFileIdentity* identity) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return false;
  }
  identity->size = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
  identity->modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}
