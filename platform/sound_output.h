// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Sound output: one stream on an output device playing what a renderer
// writes (the Tune view's reference tone). The calls come from the main
// thread; once handed over, the renderer runs on the device's own thread
// and nothing else touches it there but release().
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class SoundRenderer {
 public:
  virtual ~SoundRenderer() = default;
  // Writes the next `frames` samples, mono, full scale 1.0; returns how many
  // it wrote, fewer than asked once it has ended.
  virtual size_t render(float* out, size_t frames) = 0;
  // Asks it to end soon, after a short fade; safe from any thread.
  virtual void release() = 0;
};

// The output device the run plays on: the one --output named, else the
// default one. `name` is "" when there is none, and `why` then says why.
struct SoundOutputDevice {
  std::string name;
  double rate = 0.0;  // frames per second the renderer is to be made for
  std::string why;
};
SoundOutputDevice soundOutputDevice();

// Checks an output device name (exact, else a unique part, case ignored):
// "" when there is such a device, else why not, listing the devices.
std::string soundOutputCheck(const std::string& name);

// Plays `renderer`, made for soundOutputDevice().rate, in place of anything
// playing. False with the reason when the device cannot play.
bool soundOutputPlay(std::unique_ptr<SoundRenderer> renderer, std::string* why);
// Ends what plays, with its fade. Nothing when nothing plays.
void soundOutputStop();
// Whether something plays: false after a stop, or once the renderer ended.
bool soundOutputPlaying();


// A fake output device for tests, in place of the sound system: it holds
// the renderer it is given and records what the renderer writes each time
// the test pulls, as a device asks for its next buffer. Made with `why`
// non-empty it stands for a machine without an output device.
class RecordingOutput {
 public:
  explicit RecordingOutput(double rate, std::string why = {}) : rate_(rate), why_(std::move(why)) {}
  // Asks the renderer for `frames` samples; returns how many it wrote (0
  // when nothing plays). They are appended to samples().
  size_t pull(size_t frames);
  const std::vector<float>& samples() const { return samples_; }
  void clear() { samples_.clear(); }
  bool holding() const { return renderer_ != nullptr; }

 private:
  friend bool soundOutputPlay(std::unique_ptr<SoundRenderer>, std::string*);
  friend void soundOutputStop();
  friend bool soundOutputPlaying();
  friend SoundOutputDevice soundOutputDevice();
  double rate_;
  std::string why_;
  std::unique_ptr<SoundRenderer> renderer_;
  bool ended_ = false;
  std::vector<float> samples_;
};
// Makes `output` the run's output device; null gives the sound system back.
void soundOutputUseForTest(std::shared_ptr<RecordingOutput> output);
