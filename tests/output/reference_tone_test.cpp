// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The reference tone's samples: each partial where the target puts it, to
// far better than a hundredth of a cent, at the output rates devices use;
// it fades in, lasts ten seconds, fades out, and ends soon when released.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "output/reference_tone.h"
#include "piano/stiff_string.h"
#include "tests/output/tone_frequency.h"

namespace {

// `seconds` must stay below the tone's own length: each request is expected back in full, so a
// tone that ends early fails here and leaves zeros in the rest of the buffer.
std::vector<float> render(const ReferenceTone& tone, double rate, double seconds) {
  ReferenceToneRenderer renderer(tone, rate);
  std::vector<float> out(static_cast<size_t>(seconds * rate));
  // In the odd pieces a device asks for.
  size_t done = 0;
  // Piece sizes run 1, 67, 265, 859, 599 and so on; after the first they stay within 64..1084, so
  // the loop always advances. Phase or fade state lost between calls would show up as a frequency
  // error in the tests below.
  for (size_t piece = 1; done < out.size(); piece = piece * 3 % 1021 + 64) {
    const size_t n = std::min(piece, out.size() - done);
    EXPECT_EQ(renderer.render(out.data() + done, n), n);
    done += n;
  }
  return out;
}

struct KeyCase {
  const char* name;
  double partial1Hz;
  double B;
  int listened;
  double rate;
};

class ReferenceToneOf : public testing::TestWithParam<KeyCase> {};

TEST_P(ReferenceToneOf, PartialOneSitsOnItsTarget) {
  const KeyCase& c = GetParam();
  const ReferenceTone tone{ReferenceToneKind::Partial1, c.partial1Hz, c.B, c.listened};
  // Eight seconds give measuredFrequency sixteen half-second blocks for its line fit. Its phase
  // unwrapping holds while the tone lies within 1 Hz of the nominal one, since the drift per block
  // is then under half a turn.
  const std::vector<float> x = render(tone, c.rate, 8.0);
  const double cents = centsBetween(measuredFrequency(x, c.rate, c.partial1Hz), c.partial1Hz);
  EXPECT_NEAR(cents, 0.0, 0.01);
  std::printf("[tone] %s partial 1 at %.0f Hz: %+.2e cents off\n", c.name, c.rate, cents);
}

TEST_P(ReferenceToneOf, TheStringsToneHasEveryPartialWhereTheStringPutsIt) {
  const KeyCase& c = GetParam();
  const ReferenceTone tone{ReferenceToneKind::String, c.partial1Hz, c.B, c.listened};
  const std::vector<float> x = render(tone, c.rate, 8.0);
  const std::vector<ToneComponent> parts = referenceToneComponents(tone, c.rate);
  ASSERT_FALSE(parts.empty());
  bool listened = false;
  for (const ToneComponent& p : parts) {
    // The target comes from the string formula, not from the component's own `hz`, so a wrong
    // component list can't confirm itself.
    const double target = partialOfString(c.partial1Hz, c.B, p.partial);
    EXPECT_NEAR(centsBetween(measuredFrequency(x, c.rate, target), target), 0.0, 0.01) << "partial " << p.partial;
    listened = listened || p.partial == c.listened;
  }
  EXPECT_TRUE(listened) << "the listened partial sounds";
  // Compared by magnitude, but the element returned keeps its sign, hence the second abs below.
  const float peak = *std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
  EXPECT_LE(std::abs(peak), 0.5f + 1e-6f);
}

// Partial 1 is given as a cents offset from a nominal pitch: A0 is 27.5 * 2^(-22/1200), about
// 27.15 Hz. The lambda at the end puts the key's name into the test's name, so names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Keys, ReferenceToneOf,
                         testing::Values(KeyCase{"A0", 27.5 * std::exp2(-22.0 / 1200.0), 5.2e-4, 6, 48000.0},
                                         KeyCase{"A2", 110.0 * std::exp2(-3.1 / 1200.0), 1.6e-4, 4, 44100.0},
                                         KeyCase{"A4", 440.0, 3.9e-4, 1, 48000.0},
                                         KeyCase{"C8", 4186.0 * std::exp2(31.0 / 1200.0), 8e-3, 1, 96000.0}),
                         [](const testing::TestParamInfo<KeyCase>& tp) { return std::string(tp.param.name); });

TEST(ReferenceTone, FadesInLastsTenSecondsAndFadesOut) {
  constexpr double kRate = 48000.0;
  ReferenceToneRenderer renderer({ReferenceToneKind::Partial1, 440.0, 0.0, 1}, kRate);
  // One second more than the tone lasts, so the returned count shows where it ended.
  std::vector<float> x(static_cast<size_t>(11 * kRate));
  const size_t got = renderer.render(x.data(), x.size());
  EXPECT_EQ(got, static_cast<size_t>(kReferenceToneSeconds * kRate));
  EXPECT_LT(std::abs(x[0]), 1e-6f);
  EXPECT_LT(std::abs(x[got - 1]), 1e-3f);
  const auto loudest = [&](size_t from, size_t to) {
    float m = 0.0f;
    for (size_t i = from; i < to; ++i) m = std::max(m, std::abs(x[i]));
    return m;
  };
  EXPECT_LT(loudest(0, 48), 0.01f) << "the first millisecond is quiet";
  // The second from 1 s to 2 s is clear of both fades, so its peak is the steady level.
  EXPECT_NEAR(loudest(48000, 96000), 0.3f, 1e-3f);
  EXPECT_EQ(renderer.render(x.data(), 100), 0u) << "ended";
}

TEST(ReferenceTone, EndsWithinItsFadeWhenReleased) {
  constexpr double kRate = 44100.0;
  ReferenceToneRenderer renderer({ReferenceToneKind::String, 220.0, 3e-4, 2}, kRate);
  std::vector<float> x(44100);
  ASSERT_EQ(renderer.render(x.data(), x.size()), x.size());
  renderer.release();
  // The request is far longer than the fade, so the count returned is the length of the fade
  // itself, overwriting `x` from its start.
  const size_t tail = renderer.render(x.data(), x.size());
  EXPECT_EQ(tail, static_cast<size_t>(std::llround(kReferenceFadeSeconds * kRate)));
  EXPECT_LT(std::abs(x[tail - 1]), 1e-3f);
  EXPECT_EQ(renderer.render(x.data(), x.size()), 0u);
}

TEST(ReferenceTone, NothingAboveTheRateSounds) {
  // The limit is 0.45 * 44100 = 19845 Hz. Even without stiffness the fifth partial would be 5 *
  // 4186 = 20930 Hz, so the list has to be cut short here.
  const std::vector<ToneComponent> parts =
      referenceToneComponents({ReferenceToneKind::String, 4186.0, 8e-3, 1}, 44100.0);
  ASSERT_FALSE(parts.empty());
  for (const ToneComponent& p : parts) EXPECT_LT(p.hz, 0.45 * 44100.0);
  // The counterpart: a low note has room for the full set, so the limit must not cost it any
  // partials.
  EXPECT_EQ(referenceToneComponents({ReferenceToneKind::String, 110.0, 1e-4, 4}, 44100.0).size(),
            static_cast<size_t>(kStringTonePartials));
}

}  // namespace
