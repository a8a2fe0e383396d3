// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/key_follower.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/fft.h"

namespace tune {

namespace {
constexpr double kHistorySeconds = 0.25;     // window the first rise is measured against
constexpr double kRefractorySeconds = 0.25;  // one strike's attack is one onset
// What the sound held before this long after an onset is its attack (the
// hammer's knock, the first swell): never a reference for the next onset.
constexpr double kAttackSeconds = 0.1;
// The spectral test compares a frame with the frames of this much sound
// before it (since the last attack): long enough to hold the last crest of
// a unison's beat (three strings swell to their full crest once in two beat
// periods, which at 3 Hz is 0.67 s), short enough that a note's decay leaves
// room for the same key struck again as loud.
constexpr double kKeptSeconds = 0.7;
// After an onset, nothing is new until the kept frames span this much: a
// few frames of a beat's trough just after the attack would make its next
// crest seem new.
constexpr double kSpanSeconds = 0.3;
// What counts as new in a bin is what stands above this many times the
// most it held: a unison's partial swelling to a crest past what its
// kept frames hold rarely swells to this much more, while a new key's
// partials rise out of bins that held only noise or a lobe of the old key's,
// and a key struck again adds its new strike to a decayed note.
constexpr double kGrowth = 1.2;
// Against fewer frames, noise alone would seem new in many bins.
constexpr int kLeastReferences = 4;
// The short frame (1024 samples, 23 ms) sees the treble and a hammer's
// knock at once; the long one (4096, 93 ms) parts a bass string's partials.
// They meet at 500 Hz: above it a string's partials lie far enough apart
// for the short frame, and a beating unison's partial 1 just below 700 Hz
// (D5) swells more, against what the long frame kept, than a new key shows.
constexpr int kShortFrame = 2 * KeyFollower::kBlock;
constexpr int kLongFrame = 8 * KeyFollower::kBlock;
constexpr double kBandSplitHz = 500.0;
constexpr double kLowestHz = 30.0;
constexpr int kKeys = 88;
// A record whose second half holds less than this share of its first
// half's energy is of a note dying within it.
constexpr double kDyingShare = 0.1;

}  // namespace

KeyFollower::KeyFollower(KeyNamer namer, double sampleRate)
    : namer_(std::move(namer)), rate_(sampleRate), recent_(kLongFrame, 0.0) {
  for (Band* b : {&short_, &long_}) {
    const bool isShort = b == &short_;
    const int n = isShort ? kShortFrame : kLongFrame;
    b->frame = n;
    b->first = std::max(2, static_cast<int>(std::ceil((isShort ? kBandSplitHz : kLowestHz) * n / rate_)));
    b->last = std::min(n / 2 - 2, static_cast<int>(std::floor((isShort ? 0.45 * rate_ : kBandSplitHz) * n / rate_)));
    b->window.resize(n);
    for (int t = 0; t < n; ++t) b->window[t] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (t + 0.5) / n);
    b->windowed.assign(n, 0.0);
    b->power.assign(n / 2 + 1, 0.0);
    b->magnitude.assign(n / 2 + 1, 0.0);
  }
}

KeyFollower::Novelty KeyFollower::novelty(Band& band) {
  const int n = band.frame;
  const double* x = recent_.data() + recent_.size() - n;
  for (int t = 0; t < n; ++t) band.windowed[t] = x[t] * band.window[t];
  RealFFTPower(band.windowed.data(), n, band.power.data());
  // Magnitudes in units of a full-scale sine's peak (the Hann window sums to n / 2).
  const double scale = 4.0 / n;
  for (int k = band.first - 1; k <= band.last + 1; ++k) band.magnitude[k] = std::sqrt(band.power[k]) * scale;

  // Compared with the kept frames that ended before this one began.
  const uint64_t span = static_cast<uint64_t>(kKeptSeconds * rate_) + static_cast<uint64_t>(n);
  const uint64_t keptFrom = total_ > span ? total_ - span : 0;
  while (!band.kept.empty() && band.kept.front().end < keptFrom) band.kept.pop_front();
  int references = 0;
  for (const Band::Kept& k : band.kept) references += k.end + n <= total_ ? 1 : 0;
  Novelty result;
  result.compared = references >= kLeastReferences;
  result.spanned = onsetAt_ < 0 || sinceOnset() >= kAttackSeconds + kSpanSeconds + 2.0 * n / rate_;
  for (int k = band.first; k <= band.last; ++k) {
    const double m = band.magnitude[k];
    result.whole += m;
    if (!result.compared) continue;
    double before = 0.0;
    for (const Band::Kept& kept : band.kept) {
      if (kept.end + n <= total_) before = std::max(before, kept.spread[k - band.first]);
    }
    result.grown += std::max(0.0, m - kGrowth * before);
  }
  // Kept from the end of the attack on; a frame reaching back before the
  // sound began is never kept (the sound would stand out against its zeros).
  const bool pastAttack = onsetAt_ < 0 || sinceOnset() >= kAttackSeconds + n / rate_;
  if (pastAttack && total_ >= static_cast<uint64_t>(n)) {
    Band::Kept kept{total_, std::vector<double>(band.last - band.first + 1)};
    for (int k = band.first; k <= band.last; ++k) {
      kept.spread[k - band.first] = std::max({band.magnitude[k - 1], band.magnitude[k], band.magnitude[k + 1]});
    }
    band.kept.push_back(std::move(kept));
  }
  return result;
}

void KeyFollower::lock(int keyNumber) {
  key_ = std::clamp(keyNumber, 0, kKeys - 1);
  locked_ = true;
}

void KeyFollower::step(int delta) { lock((key_ < 0 ? 48 : key_) + delta); }

double KeyFollower::sinceOnset() const {
  return onsetAt_ < 0 ? -1.0 : static_cast<double>(total_ - static_cast<uint64_t>(onsetAt_)) / rate_;
}

void KeyFollower::reset() {
  if (!locked_) key_ = -1;
  pending_.clear();
  std::fill(recent_.begin(), recent_.end(), 0.0);
  short_.kept.clear();
  long_.kept.clear();
  sinceAttack_.clear();
  blockEnergy_.fill(0.0);
  blockCount_ = 0;
  sinceOnset_.clear();
  total_ = 0;
  onsetAt_ = -1;
  namingActive_ = false;
  candidate_.reset();
}

bool KeyFollower::push(const double* samples, size_t n) {
  const int before = key_;
  for (size_t t = 0; t < n;) {
    const size_t take = std::min(n - t, kBlock - pending_.size());
    pending_.insert(pending_.end(), samples + t, samples + t + take);
    t += take;
    if (pending_.size() == kBlock) {
      block(pending_.data());
      pending_.clear();
    }
  }
  return key_ != before;
}

double KeyFollower::level(const double* x) {
  // The level over the last four blocks (2048 samples): at least one period
  // of the lowest string, so the level of a bass note does not swing with
  // where its waveform falls in a block.
  double energy = 0.0;
  for (int t = 0; t < kBlock; ++t) energy += x[t] * x[t];
  blockEnergy_[blockCount_++ % kLevelBlocks] = energy;
  double levelEnergy = 0.0;
  for (const double e : blockEnergy_) levelEnergy += e;
  return 10.0 * std::log10(std::max(levelEnergy / (kLevelBlocks * kBlock), 1e-20));
}

void KeyFollower::block(const double* x) {
  std::copy(recent_.begin() + kBlock, recent_.end(), recent_.begin());
  std::copy(x, x + kBlock, recent_.end() - kBlock);
  total_ += kBlock;
  const double db = level(x);
  const Novelty high = novelty(short_);
  const Novelty low = novelty(long_);
  const double whole = high.whole + low.whole;
  const bool byNovelty = whole > 0.0 && ((high.compared && high.spanned && high.grown >= kOnsetNovelty * whole) ||
                                        (low.compared && low.spanned && low.grown >= kOnsetNovelty * whole));
  // Before the sound has anything to be compared with (its first moments),
  // a rise of the level marks the strike.
  const double quietest = sinceAttack_.empty() ? -200.0 : *std::min_element(sinceAttack_.begin(), sinceAttack_.end());
  const bool byRise = !high.compared && !low.compared && db >= quietest + kOnsetRiseDb;
  const bool settled = onsetAt_ < 0 || sinceOnset() >= kRefractorySeconds;
  const bool onset = settled && db >= kOnsetFloorDb && (byNovelty || byRise);

  if (onset) {
    // The block holds the strike somewhere in it: the sound since the
    // onset starts with the block.
    onsetAt_ = static_cast<int64_t>(total_ - kBlock);
    sinceOnset_.clear();
    sinceAttack_.clear();
    short_.kept.clear();
    long_.kept.clear();
    namingActive_ = true;
    nextNaming_ = kFirstNaming;
    candidate_.reset();
  }
  // Levels count as the reference of a rise only from the end of the attack.
  if (onsetAt_ < 0 || sinceOnset() >= kRefractorySeconds) {
    sinceAttack_.push_back(db);
    const size_t history = static_cast<size_t>(std::ceil(kHistorySeconds * rate_ / kBlock));
    if (sinceAttack_.size() > history) sinceAttack_.pop_front();
  }
  if (onsetAt_ < 0) return;
  const size_t cap = static_cast<size_t>(kLastNaming * rate_) + kBlock;
  if (sinceOnset_.size() < cap) sinceOnset_.insert(sinceOnset_.end(), x, x + kBlock);
  tryNaming();
}

int KeyFollower::nameRecord(size_t start, size_t length) {
  const std::optional<int> named = namer_(sinceOnset_.data() + start, length, rate_);
  return named && *named >= 0 && *named < kKeys ? *named : -1;
}

bool KeyFollower::dying(size_t start, size_t length) const {
  double early = 0.0, late = 0.0;
  for (size_t t = start; t < start + length / 2; ++t) early += sinceOnset_[t] * sinceOnset_[t];
  for (size_t t = start + length / 2; t < start + length; ++t) late += sinceOnset_[t] * sinceOnset_[t];
  return late < kDyingShare * early;
}

void KeyFollower::tryNaming() {
  if (!namingActive_) return;
  const size_t have = sinceOnset_.size();
  const double since = static_cast<double>(have) / rate_;
  if (since < nextNaming_) return;
  if (since > kLastNaming + 1e-9 || !namer_) {
    namingActive_ = false;  // gave up: the key stays as it was
    return;
  }
  // Locked, the namings still run: they tell the caller what the struck
  // string is (its B, say), but never move the key.
  if (candidate_) {
    // The second naming: a record of the same length half a record on, so
    // the two share at most half their samples. A note that dies within
    // the first record (the top octave may sound for a tenth of a second)
    // leaves nothing there; it is named again a quarter record on, and
    // when nothing is found there either, from its first record alone.
    const size_t length = candidate_->length;
    size_t start = candidate_->start + length / 2;
    int key = nameRecord(start, length);
    if (key != candidate_->key && dying(candidate_->start, length)) {
      start = candidate_->start + length / 4;
      key = nameRecord(start, length);
      if (key < 0) key = candidate_->key;  // no record but the first holds the note
    }
    if (key == candidate_->key) {
      if (!locked_) key_ = key;
      confirmed_ = true;
      namingActive_ = false;  // named: nothing more until the next onset
      candidate_.reset();
      return;
    }
    candidate_.reset();
    if (key >= 0) {
      candidate_ = Named{key, start, length};
      nextNaming_ = static_cast<double>(start + length + length / 2) / rate_;
      return;
    }
    nextNaming_ = since + kNamingStep;
    return;
  }
  // The first naming: the longest record the sound since the onset holds.
  size_t length = 0;
  for (const size_t l : kRecordLengths) {
    if (l <= have) length = l;
  }
  if (length == 0) {
    nextNaming_ = since + kNamingStep;
    return;
  }
  const int key = nameRecord(have - length, length);
  if (key >= 0) {
    candidate_ = Named{key, have - length, length};
    nextNaming_ = since + 0.5 * static_cast<double>(length) / rate_;
  } else {
    nextNaming_ = since + kNamingStep;
  }
}

}  // namespace tune
