// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Tune view's reference tone in the running program, through a fake
// output device that records what the tone's renderer writes: r plays the
// key's partial 1 on its target, Shift+R the string's tone with the listened
// partial on its target; a second press, a key change or ten seconds stop
// it; without an output device the button is disabled and says why; and no
// key is kept as tuned while the tone may be what the microphone hears.
#include <gtest/gtest.h>

#include <QApplication>
#include <QToolButton>
#include <QtCore/qnamespace.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "piano/stiff_string.h"
#include "platform/sound_output.h"
#include "platform/wavein_sources.h"
#include "tests/app/tuner_run.h"
#include "tests/live/virtual_piano.h"
#include "tests/output/tone_frequency.h"
#include "tests/support/program_run.h"
#include "views/tune_view.h"

namespace {

constexpr double kDeviceRate = 48000.0;

std::string pianoFile() {
  const std::string file = testDataPath("piano.json");
  std::filesystem::remove(file);
  EXPECT_EQ(writePianoFile(file, virtual_piano::sampledGrand()), "");
  return file;
}

struct Recorder {
  std::shared_ptr<RecordingOutput> output;
  explicit Recorder(const std::string& why = {}) : output(std::make_shared<RecordingOutput>(kDeviceRate, why)) {
    soundOutputUseForTest(output);
  }
  ~Recorder() { soundOutputUseForTest(nullptr); }
};

// A2 of the virtual grand struck, then the tone asked for with `key`
// (Qt::Key_R, with Shift for the string's tone): 4 s of what it plays.
struct Played {
  std::vector<float> samples;
  bool playingShown = false;
};

Played playA2(int modifiers) {
  Recorder recorder;
  Played played;
  TunerRun tuner({"--input", "tone:A2", "--view", "tune", "--piano", pianoFile()});
  tuner.onPass([&](long long pass) {
    if (pass == 400) TuneViewPressKey(panelHandle, Qt::Key_R, modifiers);
    if (pass == 402) {
      played.playingShown = TuneViewLastState(panelHandle).tonePlaying;
      recorder.output->pull(static_cast<size_t>(4 * kDeviceRate));
      played.samples = recorder.output->samples();
    }
  });
  tuner.finishAfter(403, [] {});
  EXPECT_EQ(tuner.run(), 0);
  return played;
}

const KeyTarget& a2Target(const std::string& file) {
  static KeyTarget target = pianoTargets(*readPianoFile(file).piano).curve.keys[24];
  return target;
}

TEST(ReferenceToneRun, RPlaysPartialOneOnTheKeysTarget) {
  const Played played = playA2(0);
  ASSERT_GE(played.samples.size(), static_cast<size_t>(3.5 * kDeviceRate)) << "the tone plays";
  EXPECT_TRUE(played.playingShown);
  const KeyTarget& target = a2Target(testDataPath("piano.json"));
  const double cents = centsBetween(measuredFrequency(played.samples, kDeviceRate, target.partial1Hz), target.partial1Hz);
  EXPECT_NEAR(cents, 0.0, 0.01);
  std::printf("[tone] A2's partial 1 as played: %+.2e cents from its target %.4f Hz\n", cents, target.partial1Hz);
}

TEST(ReferenceToneRun, ShiftRPlaysTheStringsToneWithTheListenedPartialOnItsTarget) {
  const Played played = playA2(Qt::ShiftModifier);
  ASSERT_GE(played.samples.size(), static_cast<size_t>(3.5 * kDeviceRate));
  const KeyTarget& target = a2Target(testDataPath("piano.json"));
  ASSERT_EQ(target.listenedPartial, 4);
  const double listened = partialOfString(target.partial1Hz, target.B, 4);
  EXPECT_NEAR(centsBetween(measuredFrequency(played.samples, kDeviceRate, listened), listened), 0.0, 0.01);
  EXPECT_NEAR(listened, target.listenedHz, 1e-9);
  const double first = centsBetween(measuredFrequency(played.samples, kDeviceRate, target.partial1Hz), target.partial1Hz);
  EXPECT_NEAR(first, 0.0, 0.01);
}

// Pressed again, another key taken up, or ten seconds: the tone ends, and
// the device is told (the renderer fades and ends).
TEST(ReferenceToneRun, StopsOnASecondPressAKeyChangeOrAfterTenSeconds) {
  Recorder recorder;
  bool afterSecondPress = true, afterKeyChange = true, afterTenSeconds = true, beforeTen = false;
  long long playedAt = -1;
  TunerRun tuner({"--input", "tone:A4", "--view", "tune"});
  tuner.onPass([&](long long pass) {
    const auto playing = [] { return TuneViewLastState(panelHandle).tonePlaying; };
    if (pass == 300 || pass == 310 || pass == 400 || pass == 500) TuneViewPressKey(panelHandle, Qt::Key_R);
    if (pass == 305) EXPECT_TRUE(playing());
    if (pass == 315) {
      afterSecondPress = playing();
      recorder.output->pull(static_cast<size_t>(kDeviceRate));
      EXPECT_LT(recorder.output->samples().size(), static_cast<size_t>(kDeviceRate)) << "the renderer ended";
    }
    if (pass == 410) TuneViewPressKey(panelHandle, Qt::Key_Right);  // A#4, locked
    if (pass == 420) afterKeyChange = playing();
    if (pass == 500) playedAt = pass;
    if (pass == 1000) beforeTen = playing();
    if (pass == 3500) afterTenSeconds = playing();
  });
  tuner.finishAfter(3501, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_FALSE(afterSecondPress);
  EXPECT_FALSE(afterKeyChange);
  EXPECT_TRUE(beforeTen);
  EXPECT_FALSE(afterTenSeconds);
  EXPECT_GE(playedAt, 0);
}

// A machine without an output device: the fake one made so, and the sound
// system itself with no card (the tests' own ALSA configuration).
struct NoOutput {
  const char* name;
  bool fake;
};

class WithoutAnOutputDevice : public testing::TestWithParam<NoOutput> {};

TEST_P(WithoutAnOutputDevice, TheButtonIsDisabledAndSaysWhy) {
  const std::string why = "No sound output device: the reference tone has nowhere to play";
  std::unique_ptr<Recorder> recorder;
  if (GetParam().fake) recorder = std::make_unique<Recorder>(why);
  std::string blocked;
  bool enabled = true;
  QString tip;
  bool played = true;
  TunerRun tuner({"--input", "tone:A4", "--view", "tune"});
  tuner.onPass([&](long long pass) {
    if (pass == 300) TuneViewPressKey(panelHandle, Qt::Key_R);
    if (pass == 305) {
      blocked = TuneViewLastState(panelHandle).toneBlocked;
      played = (recorder && recorder->output->holding()) || TuneViewLastState(panelHandle).tonePlaying ||
               soundOutputPlaying();
      for (QWidget* w : QApplication::allWidgets()) {
        auto* b = qobject_cast<QToolButton*>(w);
        if (b && b->text() == QStringLiteral("Tone (r)")) {
          enabled = b->isEnabled();
          tip = b->toolTip();
        }
      }
    }
  });
  tuner.finishAfter(306, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_EQ(blocked, why);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(tip.toStdString(), why);
  EXPECT_FALSE(played);
}

INSTANTIATE_TEST_SUITE_P(Machines, WithoutAnOutputDevice,
                         testing::Values(NoOutput{"fakeDevice", true}, NoOutput{"soundSystemWithoutCard", false}),
                         [](const testing::TestParamInfo<NoOutput>& info) { return std::string(info.param.name); });

// The string held on its target while the tone plays is not kept (the
// microphone may be hearing the tone); once it has stopped, it is.
TEST(ReferenceToneRun, NoKeyIsKeptWhileTheToneMayBeHeard) {
  Recorder recorder;
  bool playing = false, keptWhilePlaying = true, keptAfter = false;
  std::string error;
  // A4 struck 3 cents sharp, the tone asked for, then the string brought
  // onto its target and held there while the tone plays; after the tone it
  // is struck again, sharp, then on its target.
  TunerRun tuner({"--input", "tone:A4,b=0,beats=0,cents=3", "--view", "tune"});
  tuner.onPass([&](long long pass) {
    if (pass == 200) TuneViewPressKey(panelHandle, Qt::Key_R);
    if (pass == 210) {
      playing = TuneViewLastState(panelHandle).tonePlaying;
      EXPECT_TRUE(waveInSwitchSource("tone:A4,b=0,beats=0", &error)) << error;
    }
    if (pass == 1000) {
      keptWhilePlaying = TuneViewLastState(panelHandle).tuned.at(48);
      TuneViewPressKey(panelHandle, Qt::Key_R);  // stop
      EXPECT_TRUE(waveInSwitchSource("tone:A4,b=0,beats=0,cents=3", &error)) << error;
    }
    if (pass == 1400) EXPECT_TRUE(waveInSwitchSource("tone:A4,b=0,beats=0", &error)) << error;
    if (pass == 2200) keptAfter = TuneViewLastState(panelHandle).tuned.at(48);
  });
  tuner.finishAfter(2201, [] {});
  EXPECT_EQ(tuner.run(), 0);
  EXPECT_TRUE(playing);
  EXPECT_FALSE(keptWhilePlaying);
  EXPECT_TRUE(keptAfter);
}

}  // namespace
