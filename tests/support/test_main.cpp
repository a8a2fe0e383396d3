// gtest entry for every test binary. Selects Qt's offscreen platform when no
// display is configured, so discovery at build time and headless runs work.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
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
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
