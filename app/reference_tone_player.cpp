// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/reference_tone_player.h"

#include <memory>

#include "platform/runtime.h"
#include "platform/sound_output.h"

void ReferenceTonePlayer::press(int key, const tune::KeyTarget& target, ReferenceToneKind kind) {
  // While a tone plays, a press stops it whichever key it names; a second press starts the new
  // one. With nothing playing, a negative key does nothing, as stop() then returns at once.
  if (playing_ || key < 0) {
    stop();
    return;
  }
  const SoundOutputDevice device = soundOutputDevice();
  if (device.name.empty()) {
    problem_ = blocked_ = device.why;
    return;
  }
  ReferenceTone tone;
  tone.kind = kind;
  tone.partial1Hz = target.partial1Hz;
  tone.B = target.B;
  tone.listenedPartial = target.listenedPartial;
  problem_.clear();
  if (!soundOutputPlay(std::make_unique<ReferenceToneRenderer>(tone, device.rate), &problem_)) return;
  playing_ = true;
  key_ = key;
  startedAt_ = clockNow();
}

void ReferenceTonePlayer::pass(int key) {
  if (!playing_) return;
  if (key != key_ || clockNow() - startedAt_ >= kReferenceToneSeconds || !soundOutputPlaying()) stop();
}

void ReferenceTonePlayer::stop() {
  if (!playing_) return;
  soundOutputStop();
  playing_ = false;
  stoppedAt_ = clockNow();
}

// stoppedAt_ starts far in the past, so this is false before the first tone. A tone stopped at
// 12.0 s still counts at 12.4 s and no longer at 12.5 s.
bool ReferenceTonePlayer::mayHearIt() const { return playing_ || clockNow() - stoppedAt_ < kEchoSeconds; }

void ReferenceTonePlayer::lookAgain() {
  const SoundOutputDevice device = soundOutputDevice();
  blocked_ = device.name.empty() ? device.why : std::string();
}
