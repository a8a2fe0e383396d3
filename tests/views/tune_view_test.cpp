// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view paints only the parts whose shown value changed (the
// needle's strip, the cents and the unison's beat, a band, the key): whatever the readings, key
// changes, locks, band counts and tuned keys in between, the screen must
// show exactly what a whole repaint of the view shows, pixel for pixel.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>

#include "core/panel_ids.h"
#include "core/tuner.h"
#include "platform/runtime.h"
#include "platform/userint.h"
#include "views/tune_view.h"

namespace {

class TuneViewPaint : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 1);
    registerTunerCallbacks();  // the panel's own; nothing here commits a control
    // The simulated clock: the strobe moves with the readings' own time, so
    // no timer changes the view between a paint and the comparison.
    setSimulatedClock(true);
    panel_ = LoadPanel(0, (std::string(TUNING_SOURCE_DIR) + "/data/piano-tuning.uir").c_str(), PANEL);
    ASSERT_GT(panel_, 0) << PanelLoadError();
    ASSERT_EQ(DisplayPanel(panel_), kUiOk);
    ASSERT_EQ(TuneViewShow(panel_, true), kUiOk);
    settle();
  }
  void TearDown() override {
    if (panel_ > 0) DiscardPanel(panel_);
    setSimulatedClock(false);
  }
  static void settle() {
    for (int i = 0; i < 3; ++i) {
      ProcessDrawEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int panel_ = 0;
};

TEST_F(TuneViewPaint, WhatTheScreenShowsIsAWholeRepaint) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  TuneViewState s;
  s.keyNumber = 48;
  s.keyName = "A4";
  s.origin = "Equal temperament at A4 = 440.0 Hz, with the string's own B";
  s.tuned.assign(88, false);
  s.bands = {{1, 0.0, true}};
  double cents = -30.0;
  int checked = 0;
  for (int step = 0; step < 250; ++step) {
    s.time += 1024 / 44100.0;
    // A glide towards the target with the reading's own wobble, a jump now
    // and then, and no reading for a while.
    cents += 0.08 + 0.02 * (unit(random) - 0.5);
    if (step % 67 == 40) cents = 45.0 * (unit(random) - 0.5);
    s.reading = step % 70 < 62;
    s.cents = cents;
    s.green = std::abs(cents) < s.tolerance;
    // The unison's own beat said under the cents: its text changing now and
    // then, held steady, and gone.
    s.unisonBeat = step >= 20 && step < 140   ? 0.8 + 0.3 * std::sin(step / 9.0)
                   : step >= 160 && step < 230 ? 1.9
                                               : 0.0;
    for (TuneViewBand& b : s.bands) {
      b.beatHz = b.partial * 440.0 * (std::exp2(cents / 1200.0) - 1.0);
      b.clear = s.reading;
    }
    if (step == 60) s.locked = true;
    if (step == 80) {
      s.keyNumber = 16;
      s.keyName = "C#2";
      s.partial = 4;
    }
    if (step == 100) s.bands = {{4, 0.0, true}, {1, 0.0, true}, {2, 0.0, true}};
    if (step == 130) s.tuned[48] = true;
    if (step == 150) s.tolerance = 1.5;
    if (step == 180) {
      s.locked = false;
      s.bands = {{1, 0.0, true}};
      s.keyNumber = -1;
      s.keyName.clear();
    }
    if (step == 210) s.origin = "Studio upright: A4 = 441.5 Hz, vallotti";
    ASSERT_EQ(TuneViewUpdate(panel_, s), kUiOk);
    // Several readings between paints now and then, as when the main loop
    // falls behind.
    if (step % 5 == 3) continue;
    settle();
    ASSERT_EQ(TuneViewScreenDifference(panel_), 0) << "after step " << step;
    ++checked;
  }
  EXPECT_GT(checked, 150);
}

// A steady note wobbles between a few texts, which the view then draws from
// the images it kept of them: each must be what drawing the text afresh
// gives, in its colour, wherever the texts shown in between left the cache.
TEST_F(TuneViewPaint, CentsShownAgainAreDrawnAsAfresh) {
  TuneViewState s;
  s.keyNumber = 48;
  s.keyName = "A4";
  s.tuned.assign(88, false);
  s.reading = true;
  s.bands = {{1, 0.0, false}};
  // More texts than the view keeps, some again and again, some in both colours.
  const double shown[] = {0.3, -0.4, 0.3, 0.0, 0.3, -0.4, 12.5, -0.04, 0.3, 0.0, -0.4, 0.3};
  for (int round = 0; round < 3; ++round) {
    for (double cents : shown) {
      s.time += 1024 / 44100.0;
      s.cents = cents + (round == 1 ? 20.0 : 0.0);
      // The last round as the first, but not yet held: the same texts in white.
      s.green = std::abs(s.cents) < s.tolerance && round != 2;
      ASSERT_EQ(TuneViewUpdate(panel_, s), kUiOk);
      settle();
      ASSERT_EQ(TuneViewScreenDifference(panel_, true), 0) << "round " << round << ", " << s.cents << " c";
    }
  }
}

}  // namespace
