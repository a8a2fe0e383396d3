// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/pitch_raise_pass.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "piano/pitch_raise.h"

namespace {

constexpr const char* kMeasuringHelp =
    "Enter or p: tune with the overpull   \u2192: pass this key over   Esc: no pitch raise";

std::string centsText(double cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f c", cents);
  return text;
}

// A stamp that cannot be parsed counts as an earlier visit. The age is taken without its sign, so
// a stamp somewhat ahead of this clock still belongs to the visit, and an age of exactly
// kVisitHours does too.
bool measuredThisVisit(const PresentPitch& p, std::chrono::system_clock::time_point now) {
  const auto when = parseIsoTime(p.when);
  if (!when) return false;
  const auto age = now > *when ? now - *when : *when - now;
  return age <= kVisitHours;
}

}  // namespace

void PitchRaisePass::press(const TuneSetup& setup, tune::Session* session, int panel) {
  switch (phase_) {
    case Phase::Off: startMeasuring(setup, panel); break;
    case Phase::Measuring: startRaising(setup, session, panel); break;
    case Phase::Raising: end(setup, session, panel); break;
  }
}

// The phase and a fresh StrikePass are set before the first check, so that show() has a pass to
// draw even when there is no piano file or curve and only the problem can be told.
void PitchRaisePass::startMeasuring(const TuneSetup& setup, int panel) {
  phase_ = Phase::Measuring;
  strikes_ = std::make_unique<StrikePass>(pitchRaiseKeys());
  last_.clear();
  problem_ = false;
  const TuningCurve* curve = pianoCurveOf(setup);
  if (setup.piano.empty() || curve == nullptr) {
    last_ = "A pitch raise keeps the piano's pitch in its piano file: start with --piano FILE";
    problem_ = true;
    show(panel);
    return;
  }
  // A raise measured on this visit goes on where it was; one of an earlier
  // visit measured a piano that has moved since, and goes.
  const auto now = std::chrono::system_clock::now();
  // The lambda returns whether it removed an entry, so a list that held only this visit's pitches
  // is reported as unchanged.
  const PianoUpdate u = updatePianoFile(setup.piano, [&](Piano& piano) {
    const size_t before = piano.pitchRaise.measured.size();
    std::erase_if(piano.pitchRaise.measured, [&](const PresentPitch& p) { return !measuredThisVisit(p, now); });
    return piano.pitchRaise.measured.size() != before;
  });
  if (!u.error.empty()) {
    last_ = u.error;
    problem_ = true;
  }
  for (const PresentPitch& p : u.piano.pitchRaise.measured) {
    if (!measuredThisVisit(p, now)) continue;
    // Cents of the measured partial from its target: 435 Hz against 440 Hz is 1200 * log2(435 /
    // 440), about -19.8.
    strikes_->take(p.key, 1200.0 * std::log2(p.partial1Hz / curve->keys[static_cast<size_t>(p.key)].partial1Hz));
  }
  if (strikes_->takenCount() > 0 && !problem_) {
    last_ = std::to_string(strikes_->takenCount()) + " keys measured earlier on this visit";
  }
  show(panel);
}

// Needs a piano curve, which pass() checks before calling. Each way out that fails sets problem_
// and leaves strikes_ as it was, so the strike does not count as taken.
void PitchRaisePass::takeStrike(const TuneSetup& setup, const StringReading& reading) {
  const TuningCurve* curve = pianoCurveOf(setup);
  if (!reading.found) {
    last_ = "no string heard in that strike: strike again, and let it ring for a second";
    problem_ = true;
    return;
  }
  // The strike goes to the nearest of the pass's own keys, which need not be the one the view
  // names; below zero means none fits.
  const int key = nearestKeyOf(*curve, strikes_->keys(), reading.partial1);
  if (key < 0) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (%.2f Hz) is not one of the keys measured: strike C, E or G",
                  reading.key.c_str(), reading.partial1);
    last_ = text;
    problem_ = true;
    return;
  }
  const double cents = 1200.0 * std::log2(reading.partial1 / curve->keys[static_cast<size_t>(key)].partial1Hz);
  PresentPitch present{key, reading.partial1, reading.centsUncertainty, isoTime(std::chrono::system_clock::now())};
  // An older pitch of the key goes before the new one is added, so striking a key twice leaves one
  // entry, the later.
  const PianoUpdate u = updatePianoFile(setup.piano, [&](Piano& piano) {
    std::erase_if(piano.pitchRaise.measured, [&](const PresentPitch& p) { return p.key == key; });
    piano.pitchRaise.measured.push_back(present);
    return true;
  });
  // The file comes first: startRaising() plans from the file alone, so a key counted here but not
  // kept there would be missing from the raise.
  if (!u.error.empty()) {
    last_ = keyName(key) + " not kept: " + u.error;
    problem_ = true;
    return;
  }
  strikes_->take(key, cents);
  last_ = keyName(key) + " taken: " + centsText(cents) + " from its target";
  problem_ = false;
}

// Works from the file read afresh, not from strikes_. Until the checks have passed, the phase, the
// overpull and the session are left alone, so a caller that gets false can go on measuring.
bool PitchRaisePass::startRaising(const TuneSetup& setup, tune::Session* session, int panel) {
  const TuningCurve* curve = pianoCurveOf(setup);
  const PianoFileResult read = curve ? openPianoFile(setup.piano) : PianoFileResult{};
  if (!read.piano) {
    last_ = curve ? read.error : last_;
    problem_ = true;
    show(panel);
    return false;
  }
  const PitchRaisePlan plan = pianoPitchRaise(*read.piano, *curve);
  if (plan.measuredKeys == 0) {
    last_ = "nothing measured yet: strike the keys named first (Esc: no pitch raise)";
    problem_ = true;
    show(panel);
    return false;
  }
  measuredKeys_ = plan.measuredKeys;
  // The overpull is set before retarget(), so that the session takes up its targets with it; end()
  // keeps the same order.
  setOverpull(setup, plan.overpullCents);
  session->retarget();
  phase_ = Phase::Raising;
  StrikePassShow(panel, false);
  return true;
}

// Raising keeps strikes_ alive for this case: when startRaising() fails it calls show(), which
// reads strikes_, and only then does end() hide the view and release it.
void PitchRaisePass::resume(const TuneSetup& setup, tune::Session* session, int panel) {
  if (phase_ == Phase::Raising && !startRaising(setup, session, panel)) end(setup, session, panel);
}

// The pitches measured stay in the piano file, so a press later on the same visit starts from
// them.
void PitchRaisePass::end(const TuneSetup& setup, tune::Session* session, int panel) {
  phase_ = Phase::Off;
  strikes_.reset();
  setOverpull(setup, std::nullopt);
  session->retarget();
  StrikePassShow(panel, false);
}

void PitchRaisePass::pass(const TuneSetup& setup, tune::Session* session, int panel) {
  if (phase_ != Phase::Measuring) return;
  // end() releases strikes_, so Cancel must return at once; a Finish that fails lets the pass go
  // on with the remaining events.
  for (const StrikePassAction a : StrikePassTakeEvents(panel)) {
    switch (a) {
      case StrikePassAction::Finish:
        if (startRaising(setup, session, panel)) return;
        break;
      case StrikePassAction::Cancel: end(setup, session, panel); return;
      case StrikePassAction::Skip: strikes_->skip(); break;
    }
  }
  StringReading reading;
  if (pianoCurveOf(setup) && strikes_->strikeRead(*session, setup.a4, &reading)) {
    takeStrike(setup, reading);
    // After the last key the raise starts by itself.
    if (strikes_->next() < 0 && !problem_ && startRaising(setup, session, panel)) return;
  }
  show(panel);
}

void PitchRaisePass::show(int panel) {
  StrikePassState v;
  v.title = "Pitch raise: measuring the piano's pitch at C, E and G of every octave (" +
            std::to_string(strikes_->takenCount()) + " of " + std::to_string(strikes_->keys().size()) + ")";
  v.nextKey = strikes_->next();
  const int then = strikes_->afterNext();
  v.prompt = v.nextKey < 0 ? "every key measured: Enter tunes with the overpull"
             : then >= 0   ? "let it ring for a second; then " + keyName(then)
                           : "let it ring for a second: the last key";
  v.last = last_;
  v.problem = problem_;
  v.keysHelp = kMeasuringHelp;
  v.keys = strikes_->viewKeys();
  if (!StrikePassShown(panel)) StrikePassShow(panel, true);
  StrikePassUpdate(panel, v);
}

std::string PitchRaisePass::line(const TuneSetup& setup, int key) const {
  if (phase_ != Phase::Raising) return {};
  const std::optional<double> overpull = overpullOf(setup, key);
  if (!overpull) return "pitch raise from " + std::to_string(measuredKeys_) + " keys measured (p: end it)";
  return "pitch raise: " + centsText(*overpull) + " overpull here (p: end it)";
}
