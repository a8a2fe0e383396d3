// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The reference tone: a key's target made audible, for tuning by ear or
// checking a unison against it. Either partial 1 alone, a sine on its
// target, or the tone of a stiff string of the key's B whose every partial
// lies where that string puts it, so the partial listened to sits on its
// target. It plays kReferenceToneSeconds, fading in and out so that it
// neither clicks nor stops with a knock, and ends sooner, with the same
// fade, when released. The samples are the closed form's: partial n at
// sample i is sin(2 pi f_n i / rate), its phase taken afresh from the
// sample's number every kToneResync samples, so a tone of any length keeps
// its frequency to the last digit. Value types in and out; the sound output
// it is played through is the platform's (platform/sound_output.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound_output.h"

inline constexpr double kReferenceToneSeconds = 10.0;
inline constexpr double kReferenceFadeSeconds = 0.03;
inline constexpr int kStringTonePartials = 16;  // at most; none at or above 0.45 of the rate

enum class ReferenceToneKind { Partial1, String };

struct ReferenceTone {
  ReferenceToneKind kind = ReferenceToneKind::Partial1;
  double partial1Hz = 440.0;  // the key's target
  double B = 0.0;             // the string's, for the string's tone
  int listenedPartial = 1;    // the partial whose target it is to sit on
  double seconds = kReferenceToneSeconds;
};

struct ToneComponent {
  int partial = 1;
  double hz = 0.0;
  double amplitude = 0.0;  // of full scale
};

// What the tone sounds at `rate`: a sine of amplitude 0.3 on partial 1, or
// the string's partials 1 to 16 (those below 0.45 of the rate) at
// partialOfString(partial1Hz, B, n), each 1/n of the first, 0.5 of full
// scale in all; partial `listenedPartial` always among them while it lies
// below 0.45 of the rate.
std::vector<ToneComponent> referenceToneComponents(const ReferenceTone& tone, double rate);

class ReferenceToneRenderer final : public SoundRenderer {
 public:
  ReferenceToneRenderer(const ReferenceTone& tone, double rate);
  size_t render(float* out, size_t frames) override;
  void release() override { released_.store(true, std::memory_order_release); }

 private:
  double envelope(uint64_t i);
  static constexpr uint64_t kToneResync = 512;

  std::vector<ToneComponent> components_;
  double rate_;
  uint64_t length_;       // samples before the end
  uint64_t fade_;         // samples of a fade
  uint64_t position_ = 0;
  uint64_t releaseAt_ = UINT64_MAX;  // where the released fade began
  std::atomic<bool> released_{false};
  std::vector<double> re_, im_, stepRe_, stepIm_;  // each partial's phasor and its turn per sample
};
