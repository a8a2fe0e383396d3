// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/session.h"

#include <algorithm>
#include <cmath>

namespace tune {

namespace {
// Sound is worked through in pieces of at most one KeyFollower block, so a key change found in a
// piece is applied before the readers hear that same piece.
constexpr size_t kChunk = KeyFollower::kBlock;
}  // namespace

double KeyTarget::partialHz(int n) const {
  // The string's f0 that puts partial 1 on its target, then partial n of it.
  const double f0 = partial1Hz / std::sqrt(1.0 + B);
  // For n = 1 this gives partial1Hz back whatever B is. With partial1Hz 220 and B 0.0004, partial
  // 2 lies at 440.26 Hz instead of 440.
  return n * f0 * std::sqrt(1.0 + B * n * n);
}

Session::Session(TargetFor targets, KeyNamer namer, SessionOptions options, double sampleRate)
    : targets_(std::move(targets)),
      follower_(std::move(namer), sampleRate),
      options_(options),
      keeper_(options.tolerance),
      rate_(sampleRate) {
  // There is at least one reader, as a negative extraBands counts as 0; the rest of the class
  // relies on readers_[0] being the listened partial.
  readers_.assign(1 + std::max(0, options.extraBands), PhaseReader(sampleRate));
  scratch_.resize(readers_.size());
  standIn_ = PhaseReader(sampleRate);
  heard_.assign(kKeptSound, 0.0);
}

std::vector<double> Session::soundSinceOnset(size_t skip, size_t most) const {
  const double since = follower_.sinceOnset();
  if (since < 0.0) return {};
  // Capped at what was heard, so that with n <= after the index heardTotal_ - n below cannot wrap
  // under zero. With 10000 samples since the onset, skip 2000 and most 4096, the newest 4096 are
  // returned.
  const size_t after = std::min<size_t>(static_cast<size_t>(std::llround(since * rate_)), heardTotal_);
  if (after <= skip) return {};
  const size_t n = std::min({after - skip, most, kKeptSound});
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = heard_[(heardTotal_ - n + i) % kKeptSound];
  return out;
}

// Also run for an unchanged key, to take up new targets or options; each run drops the beat
// history. With no key (negative) the readers keep their old targets, and push() then leaves its
// readings invalid.
void Session::listenTo(int keyNumber) {
  listening_ = keyNumber;
  beat_.reset();
  if (keyNumber < 0) return;
  target_ = targets_ ? targets_(keyNumber) : KeyTarget{};
  const int listened = options_.partial > 0 ? options_.partial : std::max(1, target_.listenedPartial);
  target_.listenedPartial = listened;
  const double spacing = target_.partialHz(1);
  // The listened partial first, then the lowest others.
  std::vector<int> partials = {listened};
  // The listened partial is skipped so that it isn't read twice: listening to 3 with two extra
  // bands gives 3, 1, 2.
  for (int n = 1; static_cast<int>(partials.size()) < static_cast<int>(readers_.size()); ++n) {
    if (n != listened) partials.push_back(n);
  }
  for (size_t r = 0; r < readers_.size(); ++r) {
    readers_[r].setTarget({keyNumber, partials[r], target_.partialHz(partials[r]), spacing});
  }
  // Half the listened partial (the fundamental's octave above in the bass),
  // or partial 2 above the fundamental.
  const int standIn = listened >= 2 ? std::max(1, listened / 2) : 2;
  standIn_.setTarget({keyNumber, standIn, target_.partialHz(standIn), spacing});
}

void Session::retarget() { listenTo(follower_.key()); }

void Session::setPartial(int partial) {
  options_.partial = std::max(0, partial);
  listenTo(follower_.key());
}

void Session::setExtraBands(int bands) {
  options_.extraBands = std::max(0, bands);
  // New readers are copies of the first, with its kept sound and its place in the hop, so all
  // readers still finish their hops together, as push() needs. The copies also carry its target,
  // which listenTo() then replaces.
  readers_.resize(1 + static_cast<size_t>(options_.extraBands), readers_.front());
  scratch_.resize(readers_.size());
  listenTo(follower_.key());
}

void Session::lock(int keyNumber) {
  follower_.lock(keyNumber);
  listenTo(follower_.key());
}

void Session::step(int delta) {
  follower_.step(delta);
  listenTo(follower_.key());
}

// The readers are left as they are: push() sets them afresh once the follower's key differs or a
// naming is confirmed.
void Session::unlock() { follower_.unlock(); }

void Session::push(const int16_t* samples, size_t n, std::vector<SessionReading>* out) {
  double chunk[kChunk];
  for (size_t at = 0; at < n; at += kChunk) {
    const size_t len = std::min(kChunk, n - at);
    // Maps -32768 to -1.0 and 32767 to just under 1.
    for (size_t t = 0; t < len; ++t) chunk[t] = samples[at + t] / 32768.0;
    push(chunk, len, out);
  }
}

void Session::push(const double* samples, size_t n, std::vector<SessionReading>* out) {
  for (size_t at = 0; at < n; at += kChunk) {
    const size_t len = std::min(kChunk, n - at);
    for (size_t t = 0; t < len; ++t) heard_[(heardTotal_ + t) % kKeptSound] = samples[at + t];
    heardTotal_ += len;
    follower_.push(samples + at, len);
    // A new key, or the struck string just named again (its reading may
    // stretch the targets differently): set the readers afresh.
    const bool named = follower_.takeConfirmed();
    if (follower_.key() != listening_ || named) listenTo(follower_.key());
    // Every reader gets the same samples, so index h means the same hop in each scratch_ list. The
    // lists are cleared per piece, since their readings have already been passed on.
    for (size_t r = 0; r < readers_.size(); ++r) {
      scratch_[r].clear();
      readers_[r].push(samples + at, len, &scratch_[r]);
    }
    standInReadings_.clear();
    standIn_.push(samples + at, len, &standInReadings_);
    for (size_t h = 0; h < scratch_[0].size(); ++h) {
      const Reading& main = scratch_[0][h];
      SessionReading s;
      s.time = main.time;
      s.key = listening_;
      s.locked = follower_.locked();
      s.partial = readers_[0].target().listenedPartial;
      // Between an onset and the naming of its key nothing is read: the old
      // key's target may catch a partial of the new note.
      const bool settled = !follower_.naming();
      if (listening_ >= 0) {
        s.valid = main.valid && settled;
        s.target = readers_[0].target().listenedHz;
        if (s.valid) {
          beat_.push(main.time, {main.phasorRe, main.phasorIm}, main.phasorHz, main.cents);
          s.cents = beat_.shownCents();
          s.unisonBeat = beat_.rate();
          // While the unison beats, the frequency is worked back from the averaged cents so that
          // the two agree: target 440 and 1.2 cents give 440.31 Hz.
          s.frequency = s.unisonBeat > 0.0 ? s.target * std::exp2(s.cents / 1200.0) : main.frequency;
        } else if (!settled) {
          beat_.reset();  // what sounds may be a new key
        } else if (h < standInReadings_.size() && standInReadings_[h].valid) {
          const Reading& stand = standInReadings_[h];
          s.valid = true;
          s.partial = standIn_.target().listenedPartial;
          s.target = standIn_.target().listenedHz;
          s.frequency = stand.frequency;
          s.cents = stand.cents;
        }
        for (size_t r = 0; r < readers_.size(); ++r) {
          const Reading& band = scratch_[r][h];
          BandReading b;
          b.partial = readers_[r].target().listenedPartial;
          b.target = readers_[r].target().listenedHz;
          b.valid = band.valid && settled;
          if (b.valid) {
            b.frequency = band.frequency;
            b.cents = band.cents;
          }
          s.bands.push_back(b);
        }
        Reading held = main;
        held.valid = s.valid;
        held.cents = s.cents;
        s.tolerance = keeper_.update(listening_, held);
      }
      if (out) out->push_back(std::move(s));
    }
  }
}

}  // namespace tune
