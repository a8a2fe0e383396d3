// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// gtest entry for every test binary. Selects Qt's offscreen platform when no
// display is configured, so discovery at build time and headless runs work.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  if ((qpa == nullptr || *qpa == '\0') && (display == nullptr || *display == '\0')) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // The program never takes a panel file from the working folder, so tests
  // name the source tree's by its full path and run from any folder.
  setenv("PIANO_TUNING_PANEL", TUNING_SOURCE_DIR "/data/piano-tuning.uir", 0);
  // The user's own settings (a remembered sound input) never reach a test,
  // nor a program a test runs.
  const std::string config = testing::TempDir() + "piano-tuning-test-config-" + std::to_string(getpid());
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // Nor does the machine's sound system: ALSA sees a configuration of the
  // tests' own with no card, so that whatever shows the Tune view (whose
  // Tone button asks for the output device) finds no device on any machine
  // and loads none of the machine's plugins (a plugin ALSA unloads at exit
  // leaves its lifelong blocks to an unknown module, which LeakSanitizer
  // reports and no suppression can name). A test of a sound system sets its
  // own, or gives the machine's back to the program it runs.
  const std::string alsa = testing::TempDir() + "piano-tuning-test-alsa-" + std::to_string(getpid()) + ".conf";
  std::ofstream(alsa) << "pcm.!default {\n  type hw\n  card 99\n}\nctl.!default {\n  type hw\n  card 99\n}\n";
  setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::remove(alsa.c_str());
  return result;
}
