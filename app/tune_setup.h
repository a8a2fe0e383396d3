// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the Tune view and `follow` tune to, and how they name a struck key:
// the open piano file's targets when there is one, else equal temperament at
// the chosen A4 with the string's own B. Shared by both front ends so they
// always read the same.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live/session.h"
#include "piano/keys.h"
#include "piano/stiff_string.h"
#include "piano/targets.h"

// The open piano's curve and the strings tuned on this visit, which the
// targets of the keys tuned after them learn from (app/tune_setup.cpp).
struct TunedPiano;

struct TuneSetup {
  double a4 = 440.0;
  bool a4ForRun = false;  // `a4` stands over the piano file's own A4 (--a4): for this run only
  int partial = 0;     // the partial to listen to; 0: the register's
  std::string piano;   // piano file whose targets to tune to; "" none
  double sampleRate = 44100.0;  // the rate the sound was taken at (a calibrated capture device's)
  std::string origin;  // one line for the view: what it tunes to
  TemperamentOctave temperamentOctave = TemperamentOctave::F3F4;  // the piano file's
  std::shared_ptr<TunedPiano> tuned;  // made by makeTuneSession with a piano file
};

// A session for `setup` (whose origin line and tuned piano it fills in), or
// null with the reason in `why` (a piano file that cannot be read).
std::unique_ptr<tune::Session> makeTuneSession(TuneSetup* setup, std::string* why);

// The keys the open piano file already holds tuned readings of (88
// entries; none without a piano file).
std::vector<bool> tunedKeysOf(const TuneSetup& setup);

// What the string reading finds of the string `session` hears now (since
// its strike), for keeping with `reading`'s key; nothing when it finds no
// string there, or one whose partial 1 lies more than a quarter tone from
// the key's target.
std::optional<StringMeasurement> measureKeptString(const TuneSetup& setup, const tune::Session& session,
                                                   const tune::SessionReading& reading);

// Keeps a key that held inside the tolerance: in the session log and, with
// a piano file, in the file (through updatePianoFile) with what was
// measured of its string, from where the targets of the keys tuned after
// it are placed against it. Returns "" or why the piano file could not be
// changed (one line naming the file).
std::string keepTunedKey(const TuneSetup& setup, const tune::SessionReading& reading,
                         const std::optional<StringMeasurement>& measured);

// A pitch raise: every key tuned `overpull[key]` cents above its target
// (the session asks the target of its key again, retarget()), and each key
// kept with its overpull; nothing ends the raise. Needs a piano file.
void setOverpull(const TuneSetup& setup, const std::optional<std::array<double, kKeyCount>>& overpull);
// The overpull `key` is tuned with now; nothing outside a raise.
std::optional<double> overpullOf(const TuneSetup& setup, int key);
// The open piano's curve (without the strings tuned since); null without a
// piano file.
const TuningCurve* pianoCurveOf(const TuneSetup& setup);
