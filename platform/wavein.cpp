// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The wave-input layer: device handle, buffer queue and the pump that copies
// a source's sound into the caller's queued buffers (see wavein.h).
//
// Everything here runs on the main thread. Counts and flags are stored with
// release order so that a reader who loads them with acquire also sees the
// samples below the count. Must not block: a pump takes only what the source
// already has.
#include "platform/wavein.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "platform/runtime.h"
#include "platform/sources/sound_file.h"
#include "platform/sources/sound_source.h"
#include "platform/sources/tone.h"
#include "platform/wavein_sources.h"
#include "platform/wavein_test.h"

struct WaveInDevice {
  std::unique_ptr<SoundSource> source;
  bool running = false;
  std::deque<WAVEHDR*> queue;  // filled front to back
  // The source stopped delivering while running: until a restart works, the
  // device counts as running (the caller's calls succeed, nothing arrives)
  // and a restart is tried every kRetrySeconds of program clock.
  bool lost = false;
  std::string lostReason;  // the source's problem() when it was lost
  double nextRetry = 0.0;
  std::string notice;      // the source's latest notice()
};

namespace {

enum class SourceKind { Live, File, Tone };

struct SourceChoice {
  SourceKind kind = SourceKind::Live;
  int liveDevice = -1;  // PortAudio index, -1 default
  std::string filePath;
  SoundFileIdentity fileIdentity;  // the file on the disk as it was opened
  ToneSpec tone;
};

struct Layer {
  bool configured = false;
  std::string configureError;  // why the lazy configuration failed, if it did
  SourceChoice choice;
  WaveInDevice* device = nullptr;  // the one open device, or null
  std::string status;  // why there is no usable device at all
  std::set<std::string> printed;
  int recoveryAttempts = 0;
  int sourceChanges = 0;
  std::string switchProblem;  // the last switch that failed, until one works
  std::string calibratedDevice;  // the capture device the calibration holds for, "" none
  double calibratedPpm = 0.0;
};

// Deliberately never destroyed: a live device may still run while static
// objects are torn down at exit, and PortAudio's own shutdown closes it.
Layer& layer() {
  static Layer* instance = new Layer;
  return *instance;
}

constexpr size_t kPumpChunk = 4096;
// A lost device is looked for again this often, seconds of program clock.
constexpr double kRetrySeconds = 2.0;

std::string noInput(const std::string& reason) { return "No sound input: " + reason + " \u2014 see --input"; }

// Each distinct status line goes to stderr once, for runs without a panel.
void printOnce(const std::string& line) {
  if (layer().printed.insert(line).second) {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void setStatus(const std::string& reason) {
  Layer& l = layer();
  l.status = noInput(reason);
  printOnce(l.status);
}

std::string lostStatus(const WaveInDevice& device) {
  return noInput(device.lostReason + " (looking for it again every " +
                 std::to_string(static_cast<int>(kRetrySeconds)) + " s)");
}

void markLost(WaveInDevice& device, const std::string& reason) {
  device.lost = true;
  device.lostReason = reason;
  device.nextRetry = clockNow() + kRetrySeconds;
  device.source->discard();
  printOnce(lostStatus(device));
}

// Watches the running source: a new problem makes the device lost; a lost
// device gets one restart per kRetrySeconds. A restart only opens and starts
// a stream, so the pump stays non-blocking; it never throws.
void superviseDevice(WaveInDevice& device) {
  if (!device.running) {
    return;
  }
  if (!device.lost) {
    const std::string problem = device.source->problem();
    if (!problem.empty()) {
      markLost(device, problem);
    }
    return;
  }
  const double now = clockNow();
  if (now < device.nextRetry) {
    return;
  }
  ++layer().recoveryAttempts;
  std::string reason;
  if (device.source->restart(&reason)) {
    device.lost = false;
    device.lostReason.clear();
    device.source->discard();  // sound from before the restart is not wanted
    std::fprintf(stderr, "Sound input: %s works again\n", device.source->name().c_str());
    return;
  }
  device.nextRetry = now + kRetrySeconds;
}

bool configureFrom(const RuntimeOptions& options, SourceChoice* choice, std::string* error) {
  const std::string& input = options.input;
  if (input.empty()) {
    choice->kind = SourceKind::Live;
    choice->liveDevice = -1;
    if (!options.device.empty()) {
      std::string why;
      const int index = findLiveInputDevice(options.device, &why);
      if (index < 0) {
        *error = "--device: " + why;
        return false;
      }
      choice->liveDevice = index;
    }
    return true;
  }
  if (input.rfind("tone:", 0) == 0) {
    choice->kind = SourceKind::Tone;
    std::string why;
    if (!parseToneSpec(input, &choice->tone, &why)) {
      *error = "--input: " + why;
      return false;
    }
    return true;
  }
  std::string why;
  // Looked at before opening: a change after it is then noticed.
  soundFileIdentity(input, &choice->fileIdentity);
  // Played from the file as it goes, a chunk at a time, never held: opened
  // once here so that a file that cannot be played is refused at once.
  SoundFileStream probe;
  if (!probe.open(input, &why)) {
    *error = "--input: " + why;
    return false;
  }
  choice->kind = SourceKind::File;
  choice->filePath = input;
  return true;
}

// Takes up the run-time options when nobody configured the layer before
// its first use.
void ensureConfigured() {
  Layer& l = layer();
  if (l.configured) {
    return;
  }
  SourceChoice choice;
  std::string error;
  if (configureFrom(runtimeOptions(), &choice, &error)) {
    l.choice = std::move(choice);
    l.configureError.clear();
  } else {
    l.configureError = error;
  }
  l.configured = true;
}

std::unique_ptr<SoundSource> makeSource(const SourceChoice& choice) {
  switch (choice.kind) {
    case SourceKind::File:
      return makeFileSource(choice.filePath, choice.fileIdentity);
    case SourceKind::Tone:
      return makeToneSource(choice.tone);
    case SourceKind::Live:
      break;
  }
  return makeLiveSource(choice.liveDevice);
}

bool validDevice(HWAVEIN hwi) { return hwi != nullptr && hwi == layer().device; }

bool validHeaderSize(uint32_t cbwh) { return cbwh == kWaveHdrSize || cbwh == sizeof(WAVEHDR); }

void giveBack(WAVEHDR* header) {
  const uint32_t flags = header->dwFlags.load(std::memory_order_acquire);
  header->dwFlags.store((flags & ~kWaveHdrInQueue) | kWaveHdrDone, std::memory_order_release);
}

// Copies the source's pending sound into the queued buffers in order; what
// finds no queued buffer is dropped, and so is whatever a lost device still
// hands over (its stream may trail a little behind its end).
void pumpDevice(WaveInDevice& device) {
  int16_t chunk[kPumpChunk];
  while (device.running && !device.lost && !device.queue.empty()) {
    WAVEHDR* header = device.queue.front();
    const uint32_t recorded = header->dwBytesRecorded.load(std::memory_order_relaxed);
    const size_t space = (header->dwBufferLength - recorded) / sizeof(int16_t);
    if (space == 0) {
      giveBack(header);
      device.queue.pop_front();
      continue;
    }
    const size_t got = device.source->read(chunk, std::min(space, kPumpChunk));
    if (got == 0) {
      break;
    }
    std::memcpy(header->lpData + recorded, chunk, got * sizeof(int16_t));
    header->dwBytesRecorded.store(recorded + static_cast<uint32_t>(got * sizeof(int16_t)),
                                  std::memory_order_release);
    if (got == space) {
      giveBack(header);
      device.queue.pop_front();
    }
  }
  if (!device.running || device.lost || device.queue.empty()) {
    device.source->discard();
  }
  superviseDevice(device);
  const std::string notice = device.source->notice();
  if (notice != device.notice) {
    device.notice = notice;
    if (!notice.empty()) {
      printOnce(notice);
    }
  }
}

const char* errorText(MMRESULT code) {
  switch (code) {
    case kWaveOk: return "No error.";
    case kWaveErrBadDevice: return "No such sound input device (none found, or the number is out of range).";
    case kWaveErrAllocated: return "The sound input device is in use or cannot be opened.";
    case kWaveErrInvalidHandle: return "The sound input handle is not open.";
    case kWaveErrNoDriver: return "The sound system is not available.";
    case kWaveErrInvalidParam: return "An argument of the sound input call is invalid.";
    case kWaveErrBadFormat: return "The sound input device does not accept the requested format.";
    case kWaveErrStillPlaying: return "The buffer is still queued.";
    case kWaveErrUnprepared: return "The buffer header has not been prepared.";
    default: return nullptr;
  }
}

}  // namespace

namespace {

// The source `options` ask for; false with the reason in `error` (may be null).
bool chooseSource(const RuntimeOptions& options, SourceChoice* choice, std::string* error) {
  std::string why;
  if (configureFrom(options, choice, &why)) {
    return true;
  }
  if (error != nullptr) {
    *error = why;
  }
  return false;
}

// Makes `choice` the layer's source for the next open, with a clean status.
void adoptChoice(SourceChoice&& choice) {
  Layer& l = layer();
  l.choice = std::move(choice);
  l.configured = true;
  l.configureError.clear();
  l.status.clear();
  l.switchProblem.clear();
  ++l.sourceChanges;
}

}  // namespace

bool waveInConfigure(const RuntimeOptions& options, std::string* error) {
  SourceChoice choice;
  if (!chooseSource(options, &choice, error)) {
    return false;
  }
  adoptChoice(std::move(choice));
  return true;
}

bool waveInListDevices(std::FILE* out, std::string* error) {
  return listLiveInputDevices(out, error) && listLiveDevices(out, true, error);
}

namespace {
bool switchTo(const RuntimeOptions& options, std::string* error) {
  SourceChoice choice;
  if (!chooseSource(options, &choice, error)) {
    return false;
  }
  Layer& l = layer();
  if (l.device != nullptr) {
    WaveInDevice& device = *l.device;
    pumpDevice(device);  // what the old source delivered still lands
    auto source = makeSource(choice);
    std::string reason;
    if (source->open(&reason) != kWaveOk || (device.running && !source->start(&reason))) {
      if (error != nullptr) {
        *error = reason;
      }
      return false;
    }
    device.source->stop();
    device.source->close();
    device.source = std::move(source);
    device.lost = false;
    device.lostReason.clear();
    device.notice.clear();
  }
  adoptChoice(std::move(choice));
  return true;
}
}  // namespace

bool waveInSwitchSource(const std::string& input, std::string* error) {
  RuntimeOptions options = runtimeOptions();
  options.input = input;
  return switchTo(options, error);
}

bool waveInSwitchToDevice(const std::string& device, std::string* error) {
  RuntimeOptions options = runtimeOptions();
  options.input.clear();
  options.device = device;
  return switchTo(options, error);
}

std::vector<std::string> waveInDeviceNames() { return liveInputDeviceNames(); }

std::string waveInSourceName() {
  ensureConfigured();
  const Layer& l = layer();
  switch (l.choice.kind) {
    case SourceKind::File: return "sound file " + l.choice.filePath;
    case SourceKind::Tone: return "test tone " + l.choice.tone.text.substr(l.choice.tone.text.rfind(':') + 1);
    case SourceKind::Live: break;
  }
  if (l.choice.liveDevice < 0) return "default capture device";
  const std::string name = liveInputDeviceName(l.choice.liveDevice);
  return "capture device " + (name.empty() ? std::string("?") : name);
}

int waveInSourceChanges() { return layer().sourceChanges; }
bool waveInDeviceOpen() { return layer().device != nullptr; }

void waveInSetSwitchProblem(const std::string& text) {
  layer().switchProblem = text;
  if (!text.empty()) printOnce(text);
}

uint32_t waveInGetNumDevs() {
  ensureConfigured();
  const Layer& l = layer();
  if (!l.configureError.empty()) {
    return 0;
  }
  if (l.choice.kind != SourceKind::Live) {
    return 1;
  }
  if (l.choice.liveDevice >= 0) {
    return liveInputDeviceName(l.choice.liveDevice).empty() ? 0 : 1;
  }
  return static_cast<uint32_t>(liveInputDeviceCount());
}

MMRESULT waveInOpen(HWAVEIN* phwi, uint32_t uDeviceID, const WAVEFORMATEX* pwfx, uintptr_t dwCallback,
                    uintptr_t dwInstance, uint32_t fdwOpen) {
  if (phwi == nullptr || pwfx == nullptr) {
    return kWaveErrInvalidParam;
  }
  *phwi = nullptr;
  // Only polling use is offered: no callback, window, thread or event.
  if (dwCallback != 0 || dwInstance != 0 || fdwOpen != 0) {
    return kWaveErrInvalidParam;
  }
  if (uDeviceID != 0) {
    return kWaveErrBadDevice;
  }
  if (pwfx->wFormatTag != kWaveFormatPcm || pwfx->nChannels != 1 || pwfx->nSamplesPerSec != kCaptureRate ||
      pwfx->wBitsPerSample != 16 || pwfx->nBlockAlign != 2 || pwfx->nAvgBytesPerSec != 2 * kCaptureRate) {
    return kWaveErrBadFormat;
  }
  ensureConfigured();
  Layer& l = layer();
  if (l.device != nullptr) {
    return kWaveErrAllocated;
  }
  if (!l.configureError.empty()) {
    setStatus(l.configureError);
    return kWaveErrBadDevice;
  }
  auto device = std::make_unique<WaveInDevice>();
  device->source = makeSource(l.choice);
  std::string reason;
  const MMRESULT opened = device->source->open(&reason);
  if (opened != kWaveOk) {
    setStatus(reason);
    return opened;
  }
  l.device = device.release();
  *phwi = l.device;
  return kWaveOk;
}

MMRESULT waveInGetDevCapsA(uintptr_t uDeviceID, WAVEINCAPS* pwic, uint32_t cbwic) {
  if (pwic == nullptr || cbwic == 0) {
    return kWaveErrInvalidParam;
  }
  if (uDeviceID != 0 || waveInGetNumDevs() == 0) {
    return kWaveErrBadDevice;
  }
  const Layer& l = layer();
  std::string name;
  switch (l.choice.kind) {
    case SourceKind::Live: name = liveInputDeviceName(l.choice.liveDevice); break;
    case SourceKind::File: name = "file " + l.choice.filePath; break;
    case SourceKind::Tone: name = "test tone " + l.choice.tone.text; break;
  }
  WAVEINCAPS caps{};
  caps.vDriverVersion = 0x0100;
  std::strncpy(caps.szPname, name.c_str(), sizeof(caps.szPname) - 1);
  caps.dwFormats = kWaveFormat44M16;
  caps.wChannels = 1;
  std::memcpy(pwic, &caps, std::min<size_t>(cbwic, sizeof(caps)));
  return kWaveOk;
}

MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, uint32_t cchText) {
  if (pszText == nullptr || cchText == 0) {
    return kWaveErrInvalidParam;
  }
  const char* known = errorText(mmrError);
  std::string text = known != nullptr ? known : "Unknown sound input error " + std::to_string(mmrError) + ".";
  const size_t n = std::min<size_t>(text.size(), cchText - 1);
  std::memcpy(pszText, text.data(), n);
  pszText[n] = '\0';
  return known != nullptr ? kWaveOk : kWaveErrInvalidParam;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) {
  if (!validDevice(hwi)) {
    return kWaveErrInvalidHandle;
  }
  if (pwh == nullptr || !validHeaderSize(cbwh) || pwh->lpData == nullptr || pwh->dwBufferLength < 2) {
    return kWaveErrInvalidParam;
  }
  const uint32_t flags = pwh->dwFlags.load(std::memory_order_acquire);
  if ((flags & kWaveHdrInQueue) != 0) {
    return kWaveErrStillPlaying;
  }
  pwh->dwFlags.store(flags | kWaveHdrPrepared, std::memory_order_release);
  return kWaveOk;
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh) {
  if (!validDevice(hwi)) {
    return kWaveErrInvalidHandle;
  }
  if (pwh == nullptr || !validHeaderSize(cbwh)) {
    return kWaveErrInvalidParam;
  }
  const uint32_t flags = pwh->dwFlags.load(std::memory_order_acquire);
  if ((flags & kWaveHdrPrepared) == 0) {
    return kWaveErrUnprepared;
  }
  if ((flags & kWaveHdrInQueue) != 0) {
    return kWaveErrStillPlaying;
  }
  // Sound that arrived before this call belongs to the buffers queued
  // before it, or is dropped when there were none: the new buffer starts
  // recording at its queueing time.
  pumpDevice(*hwi);
  if (hwi->queue.empty() && hwi->source) {
    hwi->source->recordQueued(pwh->dwBufferLength / sizeof(int16_t));
  }
  // A queued buffer reports no sound until the device writes into it.
  pwh->dwBytesRecorded.store(0, std::memory_order_release);
  pwh->dwFlags.store((flags & ~kWaveHdrDone) | kWaveHdrInQueue, std::memory_order_release);
  hwi->queue.push_back(pwh);
  return kWaveOk;
}

MMRESULT waveInStart(HWAVEIN hwi) {
  if (!validDevice(hwi)) {
    return kWaveErrInvalidHandle;
  }
  if (hwi->running) {
    return kWaveOk;
  }
  pumpDevice(*hwi);  // drops what a stopped device heard
  hwi->running = true;
  if (hwi->lost) {
    return kWaveOk;  // the retries go on; the caller's buffers wait for them
  }
  std::string reason;
  if (!hwi->source->start(&reason)) {
    markLost(*hwi, reason);
    return kWaveErrNoDriver;
  }
  return kWaveOk;
}

MMRESULT waveInReset(HWAVEIN hwi) {
  if (!validDevice(hwi)) {
    return kWaveErrInvalidHandle;
  }
  pumpDevice(*hwi);  // what arrived before the reset still lands in its buffer
  hwi->source->stop();
  hwi->running = false;
  for (WAVEHDR* header : hwi->queue) {
    giveBack(header);
  }
  hwi->queue.clear();
  hwi->source->discard();
  return kWaveOk;
}

MMRESULT waveInClose(HWAVEIN hwi) {
  if (!validDevice(hwi)) {
    return kWaveErrInvalidHandle;
  }
  waveInReset(hwi);
  hwi->source->close();
  delete hwi;
  layer().device = nullptr;
  return kWaveOk;
}

void waveInPump() {
  WaveInDevice* device = layer().device;
  if (device != nullptr) {
    pumpDevice(*device);
  }
}

std::string waveInStatusText() {
  const Layer& l = layer();
  std::string text = l.status;
  if (!l.switchProblem.empty()) {
    text += (text.empty() ? "" : "  ") + l.switchProblem;
  }
  if (l.device != nullptr) {
    const WaveInDevice& device = *l.device;
    for (const std::string& part : {device.lost ? lostStatus(device) : std::string(), device.notice}) {
      if (!part.empty()) {
        text += (text.empty() ? "" : "  ") + part;
      }
    }
  }
  return text;
}

int waveInRecoveryAttempts() { return layer().recoveryAttempts; }

std::string waveInClockRefusal() {
  ensureConfigured();
  const SourceChoice& choice = layer().choice;
  if (choice.kind == SourceKind::File) {
    return "--input: a sound file has no capture clock to measure; calibrate a capture device (--device NAME, or "
           "none for the default)";
  }
  if (choice.kind == SourceKind::Tone && choice.tone.clockPpm == 0.0) {
    return "--input: a test tone plays at the program's own clock; give it a card's clock (tone:KEY,clock=PPM) or "
           "calibrate a capture device";
  }
  return {};
}

bool waveInMeasureClock(double seconds, std::vector<ClockPoint>* points, std::string* device, std::string* error,
                        const std::function<void(double)>& progress) {
  ensureConfigured();
  Layer& l = layer();
  if (!l.configureError.empty()) {
    *error = l.configureError;
    return false;
  }
  if (const std::string why = waveInClockRefusal(); !why.empty()) {
    *error = why;
    return false;
  }
  std::unique_ptr<SoundSource> source = makeSource(l.choice);
  std::string reason;
  if (source->open(&reason) != kWaveOk || !source->start(&reason)) {
    *error = reason;
    source->close();
    return false;
  }
  *device = source->name();
  points->clear();
  std::vector<int16_t> drain(kPumpChunk);
  const double start = clockNow();
  double reported = 0.0;
  source->takeClockPoints(points);  // from here on
  if (progress) progress(0.0);
  for (;;) {
    while (source->read(drain.data(), drain.size()) == drain.size()) {
    }
    source->takeClockPoints(points);
    const std::string problem = source->problem();
    if (!problem.empty()) {
      *error = problem;
      source->stop();
      source->close();
      return false;
    }
    const double done = clockNow() - start;
    if (done >= seconds) break;
    if (progress && done - reported >= 1.0) {
      reported = std::floor(done);
      progress(done);
    }
    clockSleep(0.02);
  }
  source->stop();
  source->close();
  return true;
}

void waveInSetCalibration(const std::string& device, double ppm) {
  layer().calibratedDevice = device;
  layer().calibratedPpm = device.empty() ? 0.0 : ppm;
}

std::optional<double> waveInCalibrationPpm() {
  const Layer& l = layer();
  if (l.device == nullptr || l.calibratedDevice.empty() || !l.device->source->ownClock() ||
      l.device->source->name() != l.calibratedDevice) {
    return std::nullopt;
  }
  return l.calibratedPpm;
}

double waveInSampleRate() {
  const std::optional<double> ppm = waveInCalibrationPpm();
  return ppm ? kCaptureRate * (1.0 + *ppm * 1e-6) : static_cast<double>(kCaptureRate);
}
