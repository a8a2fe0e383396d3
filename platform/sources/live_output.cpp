// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sound output over PortAudio: one stream at a time, its callback the
// only user of the renderer while it runs. A stream that ended (its
// renderer done, or released and faded) is closed by the main thread at the
// next call, never by the callback.
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/runtime.h"
#include "platform/sound_output.h"
#include "platform/sources/sound_source.h"

namespace {

// Plays a renderer's mono samples on a PortAudio output device, or hands the renderer to a test's
// recorder when one is set. Starting a sound picks the device, opens a stream and keeps it in the
// single Output; from then on the device thread pulls samples through the callback. Stopping only
// asks the renderer to fade, so the stream stays until soundOutputPlaying() finds it finished or
// another call closes it.
bool isOutput(PaDeviceIndex index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  return info != nullptr && info->maxOutputChannels > 0;
}

std::string deviceName(PaDeviceIndex index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  return info != nullptr && info->name != nullptr ? info->name : "?";
}

// The device the run plays on: --output's, else the default one; paNoDevice
// with `why`, as the Tone button's tooltip says it, when there is none.
PaDeviceIndex chosenOutput(std::string* why) {
  const std::string& wanted = runtimeOptions().output;
  if (!wanted.empty()) {
    std::string error;
    const int found = findLiveDevice(wanted, true, &error);
    if (found < 0) *why = "No sound output: " + error;
    return found < 0 ? paNoDevice : found;
  }
  // This branch needs PortAudio already started; soundOutputDevice() checks that before calling
  // here.
  const PaDeviceIndex d = Pa_GetDefaultOutputDevice();
  if (d == paNoDevice || !isOutput(d)) {
    *why = "No sound output device: the reference tone has nowhere to play";
    return paNoDevice;
  }
  return d;
}

// PortAudio holds a raw pointer to this object, so it must keep its address until the stream is
// closed.
struct Stream {
  PaStream* stream = nullptr;
  std::unique_ptr<SoundRenderer> renderer;
  int channels = 1;
  std::vector<float> mono;  // the renderer's samples before they are spread over the channels
  std::atomic<bool> ended{false};

  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<Stream*>(user);
    auto* out = static_cast<float*>(output);
    size_t done = 0;
    bool ended = false;
    // Renders in pieces that fit `mono`: 10000 frames become 4096, 4096 and 1808. A renderer that
    // ends exactly on a buffer's last frame is noticed one callback later, when it writes nothing.
    while (done < frames && !ended) {
      const size_t n = std::min<size_t>(frames - done, self->mono.size());
      const size_t got = self->renderer->render(self->mono.data(), n);
      for (size_t i = 0; i < got; ++i) {
        for (int c = 0; c < self->channels; ++c) out[(done + i) * self->channels + c] = self->mono[i];
      }
      done += got;
      ended = got < n;
    }
    // The whole buffer must be filled: in stereo, ending after 200 of 512 frames leaves floats 400
    // to 1023 to silence.
    std::fill(out + done * self->channels, out + frames * self->channels, 0.0f);
    if (!ended) return paContinue;
    self->ended.store(true, std::memory_order_release);
    return paComplete;
  }
};

struct Output {
  std::shared_ptr<RecordingOutput> recorder;  // a test's, in place of the sound system
  std::unique_ptr<Stream> playing;
};

Output& output() {
  static Output* o = new Output;  // never destroyed: a stream may still run at exit
  return *o;
}

// Cuts the sound without a fade. The renderer is freed only after the stream is closed, when the
// callback can no longer use it.
void closeStream() {
  std::unique_ptr<Stream>& s = output().playing;
  if (!s) return;
  Pa_AbortStream(s->stream);
  Pa_CloseStream(s->stream);
  s.reset();
}

}  // namespace

// Grows the record, renders straight into it, then trims it: with 100 samples held, asking for 50
// and getting 30 leaves 130 and marks the end, so later pulls return 0.
size_t RecordingOutput::pull(size_t frames) {
  if (!renderer_ || ended_) return 0;
  const size_t from = samples_.size();
  samples_.resize(from + frames);
  const size_t got = renderer_->render(samples_.data() + from, frames);
  samples_.resize(from + got);
  ended_ = got < frames;
  return got;
}

void soundOutputUseForTest(std::shared_ptr<RecordingOutput> recorder) {
  // Must come before the switch: once a recorder is set, stop and playing no longer look at the
  // stream.
  closeStream();
  output().recorder = std::move(recorder);
}

SoundOutputDevice soundOutputDevice() {
  SoundOutputDevice d;
  if (const auto& r = output().recorder) {
    if (r->why_.empty()) {
      d.name = "recording output";
      d.rate = r->rate_;
    } else {
      d.why = r->why_;
    }
    return d;
  }
  std::string why;
  if (!livePortAudioReady(&why)) {
    d.why = "No sound output: " + why;
    return d;
  }
  const PaDeviceIndex index = chosenOutput(&d.why);
  if (index == paNoDevice) return d;
  d.name = deviceName(index);
  d.rate = Pa_GetDeviceInfo(index)->defaultSampleRate;
  return d;
}

std::string soundOutputCheck(const std::string& name) {
  std::string why;
  return findLiveDevice(name, true, &why) < 0 ? why : std::string();
}

bool soundOutputPlay(std::unique_ptr<SoundRenderer> renderer, std::string* why) {
  if (const auto& r = output().recorder) {
    if (!r->why_.empty()) {
      *why = r->why_;
      return false;
    }
    r->renderer_ = std::move(renderer);
    r->ended_ = false;
    return true;
  }
  // What was playing is cut here, even if the new sound then fails to start.
  closeStream();
  const SoundOutputDevice device = soundOutputDevice();
  if (device.name.empty()) {
    *why = device.why;
    return false;
  }
  std::string ignored;
  const PaDeviceIndex index = chosenOutput(&ignored);
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  auto s = std::make_unique<Stream>();
  s->renderer = std::move(renderer);
  s->channels = std::min(2, info->maxOutputChannels);
  // Sized before the stream starts, so the callback itself never allocates.
  s->mono.resize(4096);
  PaStreamParameters params{};
  params.device = index;
  params.channelCount = s->channels;
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultLowOutputLatency;
  PaError rc = Pa_OpenStream(&s->stream, nullptr, &params, device.rate, paFramesPerBufferUnspecified, paClipOff,
                             &Stream::callback, s.get());
  if (rc == paNoError) {
    rc = Pa_StartStream(s->stream);
    // Stream has no destructor that closes it, so a failed start must do so here.
    if (rc != paNoError) Pa_CloseStream(s->stream);
  }
  if (rc != paNoError) {
    const char* text = Pa_GetErrorText(rc);
    *why = "output device \"" + device.name + "\" cannot play (" + (text ? text : "?") + ")";
    return false;
  }
  // The callback may already be running; only the pointer moves, not the Stream.
  output().playing = std::move(s);
  return true;
}

void soundOutputStop() {
  if (const auto& r = output().recorder) {
    if (r->renderer_) r->renderer_->release();
    return;
  }
  if (output().playing) output().playing->renderer->release();
}

bool soundOutputPlaying() {
  if (const auto& r = output().recorder) return r->renderer_ && !r->ended_;
  std::unique_ptr<Stream>& s = output().playing;
  if (!s) return false;
  // The flag tells that the renderer ran out; the PortAudio check also catches a stream that
  // stopped by itself or reports an error.
  if (s->ended.load(std::memory_order_acquire) || Pa_IsStreamActive(s->stream) != 1) {
    closeStream();
    return false;
  }
  return true;
}

