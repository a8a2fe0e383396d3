// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The live sound source over PortAudio. The device thread (PortAudio's
// callback) only appends to a bounded locked FIFO; the main thread drains it.
// Must not touch wave headers, the measurement state or anything else the
// main thread owns.
#include <portaudio.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/sources/sound_file.h"
#include "platform/sources/sound_source.h"
#include "platform/wavein_test.h"

#ifdef TUNING_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace {

constexpr size_t kFifoSamples = 3 * kCaptureRate;

// Set by tests: every device acts as unplugged (see wavein_test.h).
std::atomic<bool> gSimulatedLoss{false};

#ifdef TUNING_HAVE_ALSA
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}
#endif

// Runs `body` with stderr pointed at /dev/null: the sound libraries print
// probing chatter (missing cards, absent JACK server) while initialising.
template <typename F>
auto withQuietStderr(F body) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) {
    ::dup2(null, STDERR_FILENO);
  }
  auto result = body();
  std::fflush(stderr);
  if (saved >= 0 && null >= 0) {
    ::dup2(saved, STDERR_FILENO);
  }
  if (null >= 0) {
    ::close(null);
  }
  if (saved >= 0) {
    ::close(saved);
  }
  return result;
}

struct PortAudioSession {
  PaError status = paNotInitialized;
  PortAudioSession() {
#ifdef TUNING_HAVE_ALSA
    snd_lib_error_set_handler(quietAlsaError);
#endif
    status = withQuietStderr([] { return Pa_Initialize(); });
  }
  ~PortAudioSession() {
    if (status == paNoError) {
      Pa_Terminate();
    }
  }
  // PortAudio lists its devices once, when it starts: a device plugged in
  // again only shows up after a restart of the library. Only while no stream
  // is open. Takes as long as PortAudio's start-up (its device probing).
  void rescan() {
    if (status == paNoError) {
      Pa_Terminate();
    }
    status = withQuietStderr([] { return Pa_Initialize(); });
  }
};

// Initialised on first use and terminated at exit, after every live source
// (each holds the session alive through this function's static).
PortAudioSession& session() {
  static PortAudioSession instance;
  return instance;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isInput(PaDeviceIndex index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  return info != nullptr && info->maxInputChannels > 0;
}

// Bounded FIFO between the device thread (push) and the main thread (pop).
class SampleFifo {
 public:
  SampleFifo() : ring_(kFifoSamples) {}
  void push(const int16_t* in, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // When full, the newest sound is dropped: queued buffers then hold the
    // oldest sound, as a device that fills them in order would leave them.
    const size_t room = ring_.size() - size_;
    const size_t take = std::min(n, room);
    for (size_t s = 0; s < take; ++s) {
      ring_[(head_ + size_ + s) % ring_.size()] = in[s];
    }
    size_ += take;
  }
  size_t pop(int16_t* out, size_t max) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t take = std::min(max, size_);
    for (size_t s = 0; s < take; ++s) {
      out[s] = ring_[(head_ + s) % ring_.size()];
    }
    head_ = (head_ + take) % ring_.size();
    size_ -= take;
    return take;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = 0;
    size_ = 0;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> ring_;
  size_t head_ = 0;
  size_t size_ = 0;
};

std::string paText(PaError error) {
  const char* text = Pa_GetErrorText(error);
  return text != nullptr ? text : "unknown PortAudio error";
}

class LiveSource final : public SoundSource {
 public:
  explicit LiveSource(int deviceIndex) : requested_(deviceIndex) {}
  ~LiveSource() override { close(); }

  MMRESULT open(std::string* reason) override {
    close();
    std::string initError;
    if (!livePortAudioReady(&initError)) {
      *reason = initError;
      return kWaveErrNoDriver;
    }
    const PaDeviceIndex index = deviceIndex();
    if (index == paNoDevice || index < 0 || !isInput(index) || gSimulatedLoss.load(std::memory_order_acquire)) {
      if (!name_.empty()) {
        *reason = "capture device \"" + name_ + "\" stopped: it is not there any more";
      } else {
        *reason = requested_ >= 0 ? "the chosen capture device is no longer there" : "no capture device found";
      }
      return kWaveErrBadDevice;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    name_ = info->name != nullptr ? info->name : "?";
    if (requested_ >= 0) {
      wantedName_ = name_;
    }
    PaStreamParameters params{};
    params.device = index;
    params.channelCount = 1;
    params.sampleFormat = paInt16;
    params.suggestedLatency = info->defaultLowInputLatency;
    const PaError supported = Pa_IsFormatSupported(&params, nullptr, kCaptureRate);
    if (supported != paFormatIsSupported) {
      *reason = "capture device \"" + name_ + "\" refuses 16-bit mono 44100 Hz (" + paText(supported) + ")";
      return kWaveErrBadFormat;
    }
    PaStream* stream = nullptr;
    const PaError opened = Pa_OpenStream(&stream, &params, nullptr, kCaptureRate,
                                         paFramesPerBufferUnspecified, paClipOff, &LiveSource::callback, this);
    if (opened != paNoError) {
      *reason = "cannot open capture device \"" + name_ + "\" (" + paText(opened) + ")";
      return kWaveErrAllocated;
    }
    stream_ = stream;
    return kWaveOk;
  }

  bool start(std::string* reason) override {
    if (stream_ == nullptr) {
      *reason = "capture device is not open";
      return false;
    }
    if (started_) {
      return true;
    }
    fifo_.clear();
    framesDelivered_ = 0;
    const PaError rc = Pa_StartStream(stream_);
    if (rc != paNoError) {
      *reason = "cannot start capture device \"" + name_ + "\" (" + paText(rc) + ")";
      return false;
    }
    started_ = true;
    return true;
  }

  void stop() override {
    if (stream_ != nullptr && started_) {
      // Abort: the sound still in the device's own buffers is not wanted.
      // A failure here leaves a stream that is stopped or gone either way.
      Pa_AbortStream(stream_);
    }
    started_ = false;
  }

  void close() override {
    stop();
    if (stream_ != nullptr) {
      Pa_CloseStream(stream_);
      stream_ = nullptr;
    }
    fifo_.clear();
  }

  size_t read(int16_t* out, size_t max) override { return fifo_.pop(out, max); }
  void discard() override { fifo_.clear(); }

  std::string problem() override {
    if (stream_ == nullptr || !started_) {
      return {};
    }
    const PaError active = Pa_IsStreamActive(stream_);
    if (active == 1) {
      return {};
    }
    if (active < 0) {
      return "capture device \"" + name_ + "\" stopped: " + paText(active);
    }
    return "capture device \"" + name_ + "\" stopped: it delivers no more sound (unplugged?)";
  }

  // Releases the stream, lets PortAudio list the devices afresh when the
  // one we want is missing (it may have come back under a new index), and
  // opens and starts it again.
  bool restart(std::string* reason) override {
    close();
    if (deviceIndex() < 0 || gSimulatedLoss.load(std::memory_order_acquire)) {
      session().rescan();
    }
    return open(reason) == kWaveOk && start(reason);
  }

  std::string name() const override { return name_; }

  bool ownClock() const override { return true; }
  void takeClockPoints(std::vector<ClockPoint>* out) override {
    std::lock_guard<std::mutex> lock(clockMutex_);
    watchingClock_.store(true, std::memory_order_release);
    out->insert(out->end(), clockPoints_.begin(), clockPoints_.end());
    clockPoints_.clear();
  }

 private:
  // Device thread. Only the FIFO is touched.
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<LiveSource*>(user);
    if (gSimulatedLoss.load(std::memory_order_acquire)) {
      return paAbort;  // what an unplugged device's stream does: it ends
    }
    if (input != nullptr) {
      self->fifo_.push(static_cast<const int16_t*>(input), frames);
    }
    // The frames count whether or not the FIFO had room: the card delivered them.
    self->framesDelivered_ += static_cast<int64_t>(frames);
    if (self->watchingClock_.load(std::memory_order_acquire)) {
      const double now =
          std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      std::lock_guard<std::mutex> lock(self->clockMutex_);
      self->clockPoints_.push_back({now, self->framesDelivered_});
    }
    return paContinue;
  }

  // The device to open: by name once it was opened by index (indices change
  // when PortAudio lists the devices afresh), else the default input.
  PaDeviceIndex deviceIndex() const {
    if (wantedName_.empty()) {
      return requested_ >= 0 ? requested_ : Pa_GetDefaultInputDevice();
    }
    for (PaDeviceIndex d = 0; d < Pa_GetDeviceCount(); ++d) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
      if (isInput(d) && info->name != nullptr && wantedName_ == info->name) {
        return d;
      }
    }
    return paNoDevice;
  }

  int requested_;
  std::string wantedName_;  // name of the device chosen by index, once opened
  std::string name_;
  PaStream* stream_ = nullptr;
  bool started_ = false;
  SampleFifo fifo_;
  // The device thread's count of frames since start, and the deliveries
  // noted for a calibration once one asked (takeClockPoints).
  int64_t framesDelivered_ = 0;
  std::atomic<bool> watchingClock_{false};
  std::mutex clockMutex_;
  std::vector<ClockPoint> clockPoints_;
};

}  // namespace

bool livePortAudioReady(std::string* error) {
  const PaError status = session().status;
  if (status != paNoError) {
    if (error != nullptr) {
      *error = "the sound system cannot start (PortAudio: " + paText(status) + ")";
    }
    return false;
  }
  return true;
}

int liveInputDeviceCount() {
  if (!livePortAudioReady(nullptr)) {
    return 0;
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  int inputs = 0;
  for (PaDeviceIndex d = 0; d < count; ++d) {
    inputs += isInput(d) ? 1 : 0;
  }
  return inputs;
}

namespace {

// Capture devices record, output devices play.
bool hasChannels(PaDeviceIndex d, bool output) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
  return info != nullptr && (output ? info->maxOutputChannels : info->maxInputChannels) > 0;
}

const char* kindOf(bool output) { return output ? "output" : "capture"; }

}  // namespace

int findLiveDevice(const std::string& name, bool output, std::string* error) {
  const std::string kind = kindOf(output);
  std::string initError;
  if (!livePortAudioReady(&initError)) {
    *error = "cannot look for " + kind + " device \"" + name + "\": " + initError;
    return -1;
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  std::vector<PaDeviceIndex> partial;
  std::string known;
  const std::string wanted = lowered(name);
  for (PaDeviceIndex d = 0; d < count; ++d) {
    if (!hasChannels(d, output)) {
      continue;
    }
    const std::string deviceName = Pa_GetDeviceInfo(d)->name != nullptr ? Pa_GetDeviceInfo(d)->name : "";
    if (deviceName == name) {
      return d;
    }
    if (!wanted.empty() && lowered(deviceName).find(wanted) != std::string::npos) {
      partial.push_back(d);
    }
    known += (known.empty() ? "" : ", ") + ("\"" + deviceName + "\"");
  }
  if (partial.size() == 1) {
    return partial[0];
  }
  if (known.empty()) {
    known = "none";
  }
  if (partial.empty()) {
    *error = "no " + kind + " device named \"" + name + "\" (" + kind + " devices: " + known + ")";
  } else {
    *error = kind + " device name \"" + name + "\" is ambiguous (" + kind + " devices: " + known + ")";
  }
  return -1;
}

int findLiveInputDevice(const std::string& name, std::string* error) { return findLiveDevice(name, false, error); }

std::string liveInputDeviceName(int deviceIndex) {
  if (!livePortAudioReady(nullptr)) {
    return {};
  }
  const PaDeviceIndex index = deviceIndex >= 0 ? deviceIndex : Pa_GetDefaultInputDevice();
  if (index == paNoDevice || index < 0 || !isInput(index)) {
    return {};
  }
  const char* name = Pa_GetDeviceInfo(index)->name;
  return name != nullptr ? name : "?";
}

bool listLiveDevices(std::FILE* out, bool output, std::string* error) {
  if (!livePortAudioReady(error)) {
    return false;
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  const PaDeviceIndex fallback = output ? Pa_GetDefaultOutputDevice() : Pa_GetDefaultInputDevice();
  std::fprintf(out, "%s devices:\n", output ? "Output" : "Capture");
  int listed = 0;
  for (PaDeviceIndex d = 0; d < count; ++d) {
    if (!hasChannels(d, output)) {
      continue;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(d);
    std::fprintf(out, "  %s%s\n", info->name != nullptr ? info->name : "?", d == fallback ? " (default)" : "");
    ++listed;
  }
  if (listed == 0) {
    std::fprintf(out, "  none\n");
  }
  return true;
}

bool listLiveInputDevices(std::FILE* out, std::string* error) { return listLiveDevices(out, false, error); }

std::vector<std::string> liveInputDeviceNames() {
  std::vector<std::string> names;
  if (!livePortAudioReady(nullptr)) {
    return names;
  }
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex d = 0; d < count; ++d) {
    if (isInput(d)) {
      names.emplace_back(Pa_GetDeviceInfo(d)->name != nullptr ? Pa_GetDeviceInfo(d)->name : "?");
    }
  }
  return names;
}

void waveInSimulateDeviceLoss(bool lost) { gSimulatedLoss.store(lost, std::memory_order_release); }

std::unique_ptr<SoundSource> makeLiveSource(int deviceIndex) {
  return std::make_unique<LiveSource>(deviceIndex);
}
