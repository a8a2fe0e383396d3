// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view's reference tone (its Tone button, r and Shift+R): the
// current key's target played through the sound output, until the button
// is pressed again, another key is taken up, or 10 s have passed. While it
// plays and a moment after, the microphone hears it too: no key is kept as
// tuned on what may be the tone itself.
#pragma once

#include <string>

#include "live/session.h"
#include "output/reference_tone.h"

class ReferenceTonePlayer {
 public:
  // Plays `target` of `key` as `kind`, or stops the tone playing.
  void press(int key, const tune::KeyTarget& target, ReferenceToneKind kind);
  // Every pass of the Tune view: stops the tone once the view's key is
  // another than the tone's, or its time is up.
  void pass(int key);
  void stop();
  bool playing() const { return playing_; }
  // Whether a key held in tune now may be the tone heard: while it plays
  // and kEchoSeconds after.
  bool mayHearIt() const;
  // "" while there is an output device to play on, else why not (the
  // button's tooltip), as lookAgain() last found.
  const std::string& blocked() const { return blocked_; }
  // Looks for the output device again (as the Tune view is entered).
  void lookAgain();
  // Why the last press could not play, "" when it could.
  const std::string& problem() const { return problem_; }

  static constexpr double kEchoSeconds = 0.5;

 private:
  bool playing_ = false;
  int key_ = -1;
  double startedAt_ = 0.0;  // program clock
  double stoppedAt_ = -1e9;
  std::string problem_;
  std::string blocked_;
};
