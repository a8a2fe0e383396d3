#include "live/key_follower.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numbers>

#include "platform/fft.h"

namespace tune {

namespace {
constexpr double kHistorySeconds = 0.25;     // window the rise is measured against
constexpr double kRefractorySeconds = 0.25;  // one strike's attack is one onset
constexpr int kKeys = 88;

// The frame's Hann window, made once: the flux is taken every block.
const std::array<double, 2 * KeyFollower::kBlock>& fluxWindow() {
  static const std::array<double, 2 * KeyFollower::kBlock> window = [] {
    constexpr int n = 2 * KeyFollower::kBlock;
    std::array<double, n> w{};
    for (int t = 0; t < n; ++t) w[t] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (t + 0.5) / n);
    return w;
  }();
  return window;
}

}  // namespace

KeyFollower::KeyFollower(KeyNamer namer, double sampleRate)
    : namer_(std::move(namer)),
      rate_(sampleRate),
      frame_(2 * kBlock, 0.0),
      windowed_(2 * kBlock, 0.0),
      magnitude_(kBlock + 1, 0.0),
      power_(kBlock + 1, 0.0) {
  nextNaming_ = std::size(kNamingTimes);
}


double KeyFollower::flux() {
  const int n = 2 * kBlock;
  const auto& window = fluxWindow();
  for (int t = 0; t < n; ++t) windowed_[t] = frame_[t] * window[t];
  RealFFTPower(windowed_.data(), n, power_.data());
  double grown = 0.0;
  double before = 0.0;
  const int lowest = std::max(1, static_cast<int>(std::ceil(kFluxLowestHz * n / rate_)));
  // Growth above `lowest` against everything the frame before held, so a
  // near-empty upper spectrum cannot make a large ratio out of nothing.
  // The magnitudes first, in a loop of their own that vectorises (the file
  // is built without errno for sqrt).
  for (int k = 1; k <= kBlock; ++k) power_[k] = std::sqrt(power_[k]);
  const int first = std::min(lowest, kBlock + 1);
  for (int k = 1; k < first; ++k) {
    before += magnitude_[k];
    magnitude_[k] = power_[k];
  }
  for (int k = first; k <= kBlock; ++k) {
    const double m = power_[k];
    grown += std::max(0.0, m - magnitude_[k]);
    before += magnitude_[k];
    magnitude_[k] = m;
  }
  return before > 0.0 ? grown / before : 0.0;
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
  std::fill(frame_.begin(), frame_.end(), 0.0);
  std::fill(magnitude_.begin(), magnitude_.end(), 0.0);
  recentDb_.clear();
  blockEnergy_.fill(0.0);
  blockCount_ = 0;
  sinceOnset_.clear();
  total_ = 0;
  onsetAt_ = -1;
  nextNaming_ = std::size(kNamingTimes);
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

void KeyFollower::block(const double* x) {
  std::copy(frame_.begin() + kBlock, frame_.end(), frame_.begin());
  std::copy(x, x + kBlock, frame_.begin() + kBlock);
  const double change = flux();
  // The level over the last four blocks (2048 samples): at least one period
  // of the lowest string, so the level of a bass note does not swing with
  // where its waveform falls in a block.
  double energy = 0.0;
  for (int t = 0; t < kBlock; ++t) energy += x[t] * x[t];
  blockEnergy_[blockCount_++ % kLevelBlocks] = energy;
  double levelEnergy = 0.0;
  for (const double e : blockEnergy_) levelEnergy += e;
  const double db = 10.0 * std::log10(std::max(levelEnergy / (kLevelBlocks * kBlock), 1e-20));
  const size_t history = static_cast<size_t>(std::ceil(kHistorySeconds * rate_ / kBlock));
  const double quietest =
      recentDb_.empty() ? -200.0 : *std::min_element(recentDb_.begin(), recentDb_.end());
  const bool settled = onsetAt_ < 0 || sinceOnset() >= kRefractorySeconds;
  // A fast rise: the level 4 blocks (46 ms) ago, before this frame's sound.
  const double earlier = recentDb_.size() >= kLevelBlocks ? recentDb_[recentDb_.size() - kLevelBlocks] : -200.0;
  const bool rise = db >= quietest + kOnsetRiseDb || db >= earlier + kOnsetFastRiseDb;
  const bool onset = settled && db >= kOnsetFloorDb && (rise || change >= kOnsetFlux);
  recentDb_.push_back(db);
  if (recentDb_.size() > history) recentDb_.erase(recentDb_.begin());

  if (onset) {
    onsetAt_ = static_cast<int64_t>(total_);
    sinceOnset_.clear();
    nextNaming_ = 0;
    lastNamed_ = -1;
  }
  total_ += kBlock;
  if (onsetAt_ < 0) return;
  const size_t cap = static_cast<size_t>(kNamingTimes[std::size(kNamingTimes) - 1] * rate_) + kBlock;
  if (sinceOnset_.size() < cap) sinceOnset_.insert(sinceOnset_.end(), x, x + kBlock);
  tryNaming();
}

void KeyFollower::tryNaming() {
  if (nextNaming_ >= std::size(kNamingTimes)) return;
  if (sinceOnset() < kNamingTimes[nextNaming_]) return;
  ++nextNaming_;
  if (!namer_) return;
  // Locked, the namings still run: they tell the caller what the struck
  // string is (its B, say), but never move the key.
  const std::optional<int> named = namer_(sinceOnset_.data(), sinceOnset_.size(), rate_);
  const int key = named && *named >= 0 && *named < kKeys ? *named : -1;
  if (key >= 0 && key == lastNamed_) {
    if (!locked_) key_ = key;
    confirmed_ = true;
    nextNaming_ = std::size(kNamingTimes);  // named: nothing more until the next onset
  }
  lastNamed_ = key;
}

}  // namespace tune
