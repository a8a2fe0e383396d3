// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/reference_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "piano/stiff_string.h"

// Turns a tone description into a short list of sine components, then renders their sum block by
// block. The constructor fixes each partial's turn per sample; render() rotates the phasors, sums
// their sines and scales the sum by envelope(). Position, release point and phasors carry over
// between calls, so blocks must be rendered in sequence.
std::vector<ToneComponent> referenceToneComponents(const ReferenceTone& tone, double rate) {
  std::vector<ToneComponent> out;
  const double top = 0.45 * rate;
  if (tone.kind == ReferenceToneKind::Partial1) {
    if (tone.partial1Hz < top) out.push_back({1, tone.partial1Hz, 0.3});
    return out;
  }
  double sum = 0.0;
  for (int n = 1; n <= kStringTonePartials; ++n) {
    const double hz = partialOfString(tone.partial1Hz, tone.B, n);
    if (hz >= top) break;
    out.push_back({n, hz, 1.0 / n});
    sum += 1.0 / n;
  }
  // With all 16 partials the sum is about 3.38, so the first gets about 0.148. With none, the loop
  // body never divides by the zero sum.
  for (ToneComponent& c : out) c.amplitude *= 0.5 / sum;
  return out;
}

// The phasor vectors take their size from components_, which must therefore stay declared before
// them.
ReferenceToneRenderer::ReferenceToneRenderer(const ReferenceTone& tone, double rate)
    : components_(referenceToneComponents(tone, rate)),
      rate_(rate),
      length_(static_cast<uint64_t>(std::llround(tone.seconds * rate))),
      fade_(static_cast<uint64_t>(std::llround(kReferenceFadeSeconds * rate))),
      re_(components_.size()),
      im_(components_.size()),
      stepRe_(components_.size()),
      stepIm_(components_.size()) {
  for (size_t c = 0; c < components_.size(); ++c) {
    const double w = 2.0 * std::numbers::pi * components_[c].hz / rate_;
    stepRe_[c] = std::cos(w);
    stepIm_[c] = std::sin(w);
  }
}

// The raised-cosine fade in, and out at the end or after a release.
double ReferenceToneRenderer::envelope(uint64_t i) {
  const auto rise = [this](uint64_t from) { return 0.5 - 0.5 * std::cos(std::numbers::pi * from / fade_); };
  double e = i < fade_ ? rise(i) : 1.0;
  // Testing for UINT64_MAX first keeps the addition from wrapping round to a tiny end.
  const uint64_t end = std::min(length_, releaseAt_ == UINT64_MAX ? UINT64_MAX : releaseAt_ + fade_);
  // The lower ramp wins, so a release during the fade in causes no jump: with a fade of 1440
  // samples and a release at 100, the level climbs until 770, then falls to zero at 1540.
  if (i + fade_ >= end) e = std::min(e, i >= end ? 0.0 : rise(end - i));
  return e;
}

size_t ReferenceToneRenderer::render(float* out, size_t frames) {
  // Latched once, at the start of a block, so later calls cannot push the fade's end back.
  if (released_.load(std::memory_order_acquire) && releaseAt_ == UINT64_MAX) releaseAt_ = position_;
  const uint64_t end = std::min(length_, releaseAt_ == UINT64_MAX ? length_ : releaseAt_ + fade_);
  size_t done = 0;
  for (; done < frames && position_ < end; ++done, ++position_) {
    // Position 0 passes this test too, which sets the zeroed phasors before their first use.
    if (position_ % kToneResync == 0) {
      // The phase from the sample's number, in long double: cycles mod 1.
      for (size_t c = 0; c < components_.size(); ++c) {
        const long double cycles = static_cast<long double>(components_[c].hz) * position_ / rate_;
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(cycles - std::floor(cycles));
        re_[c] = std::cos(phase);
        im_[c] = std::sin(phase);
      }
    }
    double value = 0.0;
    for (size_t c = 0; c < components_.size(); ++c) {
      value += components_[c].amplitude * im_[c];
      // Kept in a temporary because the next line still needs the old real part.
      const double re = re_[c] * stepRe_[c] - im_[c] * stepIm_[c];
      im_[c] = re_[c] * stepIm_[c] + im_[c] * stepRe_[c];
      re_[c] = re;
    }
    out[done] = static_cast<float>(value * envelope(position_));
  }
  // A count below `frames` means the tone has ended; the rest of `out` is left unwritten.
  return done;
}
