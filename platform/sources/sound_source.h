// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The one backend interface behind the wave-input layer, and the three
// sources that implement it: a live PortAudio device, a sound file played at
// the program clock's pace, and the synthetic test tone.
//
// Threads: every member is called on the main thread only. A live source's
// device thread touches nothing but its own locked FIFO and atomics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock_point.h"
#include "platform/sources/tone.h"
#include "platform/wavein.h"

class SoundSource {
 public:
  virtual ~SoundSource() = default;

  // Acquires the device or prepares the generator. Returns kWaveOk, or a
  // kWaveErr* code with `reason` set (one phrase naming the device and the
  // library's message); a failed open leaves the source closed.
  virtual MMRESULT open(std::string* reason) = 0;
  // Begins delivering sound; false with `reason` when the device refuses.
  virtual bool start(std::string* reason) = 0;
  // Stops delivering at once. Safe when not started.
  virtual void stop() = 0;
  // Releases the device. Safe in any state.
  virtual void close() = 0;
  // Takes up to `max` of the samples delivered so far, oldest first.
  virtual size_t read(int16_t* out, size_t max) = 0;
  // Drops every sample delivered so far.
  virtual void discard() = 0;
  // "" while the source is healthy; else why it no longer delivers (e.g. the
  // device went away while recording), as "capture device "NAME" stopped:
  // REASON". Only meaningful between start and stop.
  virtual std::string problem() = 0;
  // After a problem: releases the device, opens it again and starts it.
  // False with `reason` while it is still gone (the source is then closed,
  // and may be asked again). Must not wait for the device.
  virtual bool restart(std::string* reason) {
    stop();
    close();
    return open(reason) == kWaveOk && start(reason);
  }
  // "" normally; else a condition the user should know of that does not
  // stop the sound (a played file that vanished from the disk). Cheap: a
  // source that must look at the outside world does so at a low rate of the
  // program clock.
  virtual std::string notice() { return {}; }
  // A buffer of `samples` samples was queued while none was: what the
  // source delivers from now on begins a new record. Nothing to do for a
  // device or a file, which cannot know when the user strikes.
  virtual void recordQueued(size_t /*samples*/) {}
  // Name for capabilities and messages.
  virtual std::string name() const = 0;

  // Whether the source delivers at a sound card's clock of its own (a live
  // device, a tone standing for a card with clock=): what a calibration
  // measures and corrects. A file or a plain tone plays at the program's
  // clock, the exact rate it is called.
  virtual bool ownClock() const { return false; }
  // From the first call on while started: each delivery of frames, noted
  // with the monotonic clock it came at; every call hands over those noted
  // since the one before. Nothing for a source without a clock of its own.
  virtual void takeClockPoints(std::vector<ClockPoint>* /*out*/) {}
};

// Clock-driven sources: between two reads they deliver exactly the samples
// that the program clock says have passed, counted from open() on a grid of
// round(clockNow() * 44100) samples, and keep sounding while stopped (the
// samples are then dropped by the caller).
//
// The test tone strikes at open and every kStrikePeriodSeconds after, and
// also whenever a record of at least kToneStrikeRecordSamples is queued
// onto an empty queue, as a technician strikes the key when the lamp turns
// red: a measurement cycle lasts a little longer than the strike period,
// so without this every record would fall later in the decay than the last.
// The beat ring's short buffers keep the regular strikes.
inline constexpr size_t kToneStrikeRecordSamples = 44100;
std::unique_ptr<SoundSource> makeToneSource(const ToneSpec& spec);
// What a sound file looked like on the disk when it was opened.
struct SoundFileIdentity {
  long long size = -1;       // bytes
  long long modifiedNs = 0;  // modification time, ns since the epoch
};
// Reads the file's identity; false when it cannot be looked at (errno set).
bool soundFileIdentity(const std::string& path, SoundFileIdentity* identity);

// How often the file source looks whether its file is still there, seconds
// of program clock.
inline constexpr double kFileCheckSeconds = 3.0;

// Plays the file at `path` from the start, looping at the end (seeking
// back to its start), a chunk at a time (SoundFileStream), so that its
// length costs no memory. The file is opened at open() and read as it
// plays; notice() says when it was deleted or changed on the disk after
// `opened` (a deleted file plays on from the open file).
std::unique_ptr<SoundSource> makeFileSource(const std::string& path, const SoundFileIdentity& opened);

// Live devices through PortAudio. `deviceIndex` is a PortAudio device index,
// or -1 for the default input device. The source keeps about 3 s of sound
// in its FIFO; what arrives beyond that before the next read is dropped.
std::unique_ptr<SoundSource> makeLiveSource(int deviceIndex);

// Initialises PortAudio once per process (its own and ALSA's start-up
// chatter on stderr silenced). False with `error` when it cannot start.
bool livePortAudioReady(std::string* error);
// Number of PortAudio devices that can record; 0 when PortAudio fails.
int liveInputDeviceCount();
// Finds an input device by exact name, else by unique substring (case
// ignored). Returns its PortAudio index, or -1 with `error` listing why.
int findLiveInputDevice(const std::string& name, std::string* error);
// The same for a capture (`output` false) or an output device.
int findLiveDevice(const std::string& name, bool output, std::string* error);
// The same list of the capture (`output` false) or the output devices,
// under "Capture devices:" or "Output devices:".
bool listLiveDevices(std::FILE* out, bool output, std::string* error);
// Name of a PortAudio input device (-1: the default one); "" when absent.
std::string liveInputDeviceName(int deviceIndex);
// Writes "Capture devices:" and a line per input device ("  name", marked
// when default; "  none"); false with the reason in *error, writing
// nothing, when PortAudio cannot start.
bool listLiveInputDevices(std::FILE* out, std::string* error);
// The capture devices' names in PortAudio's order; empty when it cannot start.
std::vector<std::string> liveInputDeviceNames();
