// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sound-input selector of the main panel and the remembered choice: a
// choice made from the menu switches the source and is remembered for the
// next run, the command line wins over it, and a choice that cannot work
// says why while the source playing before it plays on.
#include <gtest/gtest.h>

#include <QSettings>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/panel_ids.h"
#include "platform/runtime.h"
#include "platform/uitest.h"
#include "platform/userint.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"
#include "views/input_choice.h"

namespace fs = std::filesystem;

namespace {

// Drives the sound-input selector of a loaded panel the way a user would, then checks the active
// source, the status text, the runtime options and the saved settings. The InputChoice fixture
// gives each test a private settings folder, a default source and a fresh panel, and its helpers
// read or seed the saved choice and imitate a program restart. Menu and file choices only take
// effect once ProcessSystemEvents runs, so tests call it between choosing and checking. Options
// and source are process-wide, which is why they are reset both before and after each test. Two
// parameterized suites reuse the fixture for command-line precedence and for remembered inputs
// that have gone.
int ignoreEvent(int, int, int, void*, int, int) { return 0; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a settings folder of its own, never the user's.
class InputChoice : public testing::Test {
 protected:
  // The order matters: the ALSA file and the settings path must be in place before the source is
  // configured and the panel loaded. A failed ASSERT here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    ASSERT_EQ(InitCVIRTE(nullptr, RuntimeOptions{}, nullptr), 1);
    for (const char* name : {"refreshCallback", "pointsCallback", "thresholdCallback", "helpCallback", "quitCallback",
                             "sampleCallback", "unsampleCallback", "viewCallback"}) {
      RegisterCtrlCallback(name, ignoreEvent);
    }
    // The sound system sees an ALSA configuration of its own, one silent
    // device: the tests do not depend on this machine's sound cards, and no
    // card's plugin is loaded into the process (their set-up leaks).
    static const fs::path alsa = fs::path(testing::TempDir()) / ("input_choice_alsa_" + std::to_string(getpid()) + ".conf");
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before anything can read it.
    std::ofstream(alsa) << "pcm.!default {\n  type null\n}\n";
    setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running side by side apart. A parameterized test's name
    // contains a slash, as in OverTheRememberedInput/device, so this can be a nested path, which
    // create_directories below handles.
    settingsDir_ = fs::path(testing::TempDir()) / ("input_choice_" + std::to_string(getpid()) + "_" + test->name());
    fs::remove_all(settingsDir_);
    fs::create_directories(settingsDir_);
    // QSettings::setPath affects only QSettings objects created afterwards, so it has to come
    // before any code that opens the settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settingsDir_.string()));
    runtimeOptions() = RuntimeOptions{};
    std::string error;
    ASSERT_TRUE(waveInConfigure(runtimeOptions(), &error)) << error;
    panel_ = LoadPanel(0, (std::string(TUNING_SOURCE_DIR) + "/data/piano-tuning.uir").c_str(), PANEL);
    ASSERT_GT(panel_, 0) << PanelLoadError();
  }
  void TearDown() override {
    // panel_ is still 0 if SetUp stopped before loading, and not positive if loading failed; there
    // is then nothing to discard.
    if (panel_ > 0) DiscardPanel(panel_);
    runtimeOptions() = RuntimeOptions{};
    std::string error;
    waveInConfigure(runtimeOptions(), &error);
    fs::remove_all(settingsDir_);
  }

  // What the settings file holds under input/.
  static std::string remembered(const char* key) {
    QSettings s(QStringLiteral("piano-tuning"), QStringLiteral("piano-tuning"));
    return s.value(QStringLiteral("input/") + QLatin1String(key)).toString().toStdString();
  }
  // Both keys are written each time, an empty string standing for the part not chosen. The changes
  // are flushed when s is destroyed on return, before the code under test reads them.
  static void rememberBefore(const std::string& source, const std::string& device) {
    QSettings s(QStringLiteral("piano-tuning"), QStringLiteral("piano-tuning"));
    s.setValue(QStringLiteral("input/source"), QString::fromStdString(source));
    s.setValue(QStringLiteral("input/device"), QString::fromStdString(device));
  }
  // A new run: the command line's options, then the remembered input.
  static void nextRun(const RuntimeOptions& commandLine) {
    runtimeOptions() = commandLine;
    std::string error;
    ASSERT_TRUE(waveInConfigure(runtimeOptions(), &error)) << error;
    useRememberedInput();
  }

  fs::path settingsDir_;
  int panel_ = 0;
};

TEST_F(InputChoice, MenuOffersDevicesAFileAndTheTestTone) {
  const std::vector<std::string> entries = uiInputMenuEntries(panel_, PANEL_INPUT);
  auto has = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) != entries.end(); };
  EXPECT_TRUE(has("Default capture device"));
  for (const std::string& device : waveInDeviceNames()) EXPECT_TRUE(has(device)) << device;
  EXPECT_TRUE(has("Open a sound file\u2026"));
  for (const char* key : {"A0", "A4", "C8"}) EXPECT_TRUE(has(std::string("Test tone/") + key)) << key;
  EXPECT_TRUE(contains(uiInputChooserText(panel_, PANEL_INPUT), "default capture device"));
}

TEST_F(InputChoice, ToneChosenFromTheMenuSwitchesAtTheNextEventsAndIsRemembered) {
  // One tone has three spellings: "Test tone/A3" as a menu path, "test tone A3" as the source's
  // name and "tone:A3" as the stored and command-line form.
  ASSERT_TRUE(uiChooseInputEntry(panel_, PANEL_INPUT, "Test tone/A3"));
  EXPECT_EQ(waveInSourceName(), "default capture device") << "chosen where callbacks run, not in the click";
  ProcessSystemEvents();
  EXPECT_EQ(waveInSourceName(), "test tone A3");
  EXPECT_TRUE(contains(uiInputChooserText(panel_, PANEL_INPUT), "test tone A3"));
  EXPECT_EQ(remembered("source"), "tone:A3");

  nextRun(RuntimeOptions{});
  EXPECT_EQ(waveInSourceName(), "test tone A3") << "the next run starts with the remembered input";
  EXPECT_EQ(runtimeOptions().input, "tone:A3");
}

TEST_F(InputChoice, FileChosenFromTheDialogIsRememberedByItsPath) {
  const fs::path wav = settingsDir_ / "a4.wav";
  // The sound is written into the test's own folder, so TearDown removes it with the settings.
  // Both paths are quoted for the shell in case they hold spaces.
  const std::string command =
      std::string("'") + TUNING_TONEGEN + "' tone:A4 '" + wav.string() + "' --seconds 2 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  ASSERT_TRUE(uiChooseInputFile(panel_, PANEL_INPUT, wav.string()));
  ProcessSystemEvents();
  EXPECT_EQ(waveInSourceName(), "sound file " + wav.string());
  EXPECT_EQ(remembered("source"), wav.string());
  nextRun(RuntimeOptions{});
  EXPECT_EQ(waveInSourceName(), "sound file " + wav.string());
}

struct CommandLineChoice {
  const char* name;
  const char* input;
  const char* device;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter.
void PrintTo(const CommandLineChoice& c, std::ostream* os) { *os << c.name; }

class CommandLineWins : public InputChoice, public testing::WithParamInterface<CommandLineChoice> {};

// This does not go through nextRun, which asserts that configuring succeeds: the named device may
// not open here. The options must stay untouched either way, while the source is compared with the
// earlier one only if configuring worked.
TEST_P(CommandLineWins, OverTheRememberedInput) {
  // C4 differs from the A4 given on the command line, so the source's name tells which of the two
  // won.
  rememberBefore("tone:C4", "");
  RuntimeOptions commandLine;
  commandLine.input = GetParam().input;
  commandLine.device = GetParam().device;
  runtimeOptions() = commandLine;
  std::string error;
  const bool configured = waveInConfigure(runtimeOptions(), &error);
  const std::string before = configured ? waveInSourceName() : "";
  useRememberedInput();
  EXPECT_EQ(runtimeOptions().input, GetParam().input);
  EXPECT_EQ(runtimeOptions().device, GetParam().device);
  if (configured) EXPECT_EQ(waveInSourceName(), before);
  EXPECT_NE(waveInSourceName(), "test tone C4");
  EXPECT_EQ(remembered("source"), "tone:C4") << "the remembered choice stays for runs without options";
}

// The last argument turns the row's name into the test's suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Options, CommandLineWins,
                         testing::Values(CommandLineChoice{"input_tone", "tone:A4", ""},
                                         CommandLineChoice{"device", "", "some capture device"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputChoice, MissingFileSaysWhyAndTheOldSourcePlaysOn) {
  // Starting from a tone rather than the default device lets the checks below tell "kept the old
  // source" from "fell back to the default".
  ASSERT_TRUE(uiChooseInputEntry(panel_, PANEL_INPUT, "Test tone/A4"));
  ProcessSystemEvents();
  ASSERT_EQ(waveInSourceName(), "test tone A4");
  const std::string missing = (settingsDir_ / "gone.wav").string();
  // Choosing succeeds even though the file does not exist; the failure shows only when the events
  // are processed.
  ASSERT_TRUE(uiChooseInputFile(panel_, PANEL_INPUT, missing));
  ProcessSystemEvents();
  const std::string status = waveInStatusText();
  EXPECT_TRUE(contains(status, "Input not changed")) << status;
  EXPECT_TRUE(contains(status, missing)) << status;
  EXPECT_TRUE(contains(status, "still using the test tone A4")) << status;
  EXPECT_FALSE(contains(status, "--input")) << "no command-line option in the window: " << status;
  EXPECT_EQ(waveInSourceName(), "test tone A4");
  EXPECT_EQ(remembered("source"), "tone:A4") << "the failed choice is not remembered";

  ASSERT_TRUE(uiChooseInputEntry(panel_, PANEL_INPUT, "Test tone/A5"));
  ProcessSystemEvents();
  EXPECT_EQ(waveInStatusText(), "") << "a choice that works clears the message";
}

struct GoneChoice {
  const char* name;
  const char* source;  // relative to the test's folder when not empty
  const char* device;
  const char* named;   // what the message must name
};
void PrintTo(const GoneChoice& c, std::ostream* os) { *os << c.name; }

class RememberedChoiceGone : public InputChoice, public testing::WithParamInterface<GoneChoice> {};

TEST_P(RememberedChoiceGone, SaysSoUsesTheDefaultDeviceAndKeepsTheChoice) {
  // The first character is tested so that an empty source stays empty; joining it to the folder
  // would remember the folder itself as the sound file.
  const std::string source = *GetParam().source ? (settingsDir_ / GetParam().source).string() : "";
  rememberBefore(source, GetParam().device);
  // The empty command line configures without error, so the ASSERT in nextRun holds; the
  // remembered input fails after that, in useRememberedInput, and is reported through the status
  // text.
  nextRun(RuntimeOptions{});
  const std::string status = waveInStatusText();
  EXPECT_TRUE(contains(status, "chosen last time cannot be used")) << status;
  EXPECT_TRUE(contains(status, GetParam().named)) << status;
  EXPECT_TRUE(contains(status, "using the default capture device")) << status;
  EXPECT_EQ(waveInSourceName(), "default capture device");
  // The failed choice must not linger in the options, although it stays in the settings checked
  // next.
  EXPECT_EQ(runtimeOptions().input, "");
  EXPECT_EQ(remembered("source"), source) << "kept: the file or device may come back";
  EXPECT_EQ(remembered("device"), GetParam().device);
}

// The file row expects only the file name in the message, because the folder before it changes
// from run to run.
INSTANTIATE_TEST_SUITE_P(Cases, RememberedChoiceGone,
                         testing::Values(GoneChoice{"file", "deleted.wav", "", "deleted.wav"},
                                         GoneChoice{"device", "", "Unplugged USB microphone", "Unplugged USB microphone"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
