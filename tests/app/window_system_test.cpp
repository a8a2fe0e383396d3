// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program under a real X server (Xvfb), driven with real mouse clicks
// (xdotool) through Qt's own dispatcher: a click while the tuner is stopped
// acts with no other event to carry it. Skipped where Xvfb or xdotool is
// missing (scripts/install-deps.sh installs both).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/x_display.h"

namespace fs = std::filesystem;

namespace {

class RealDisplay : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x_.start(&why)) {
      if (why == "Xvfb did not start") FAIL() << why;
      GTEST_SKIP() << why;
    }
    display_ = x_.display();
    dir_ = x_.dir();
    log_ = dir_ / "tuner.log";
  }
  void TearDown() override {
    if (program_ > 0) {
      const int status = waitUpTo(program_, 0);
      if (status == -1) {
        kill(-program_, SIGKILL);
        waitpid(program_, nullptr, 0);
      } else if (HasFailure()) {
        std::cerr << "the tuner exited with status " << status << "\n";
      }
    }
    // A failure seen from outside ("no window") is explained by what the
    // tuner said, a sanitizer's report among it, and by the X server.
    if (HasFailure()) {
      for (const auto& [name, file] : {std::pair{"the tuner", log_}, std::pair{"Xvfb", dir_ / "xvfb.log"}}) {
        std::ifstream in(file);
        if (in.peek() != std::ifstream::traits_type::eof()) std::cerr << name << "'s stderr:\n" << in.rdbuf() << "\n";
      }
      if (!x_.running()) std::cerr << "Xvfb had ended\n";
    }
    if (manager_ > 0) {
      kill(-manager_, SIGTERM);
      waitpid(manager_, nullptr, 0);
    }
  }

  std::string xdotool(const std::string& args) { return x_.xdotool(args); }

  // Starts the tuner on the test tone at the real pace; returns its window.
  // Up to 30 s: under the sanitizers, with the other tests running beside,
  // the start-up (with its 1.5 s first record) has taken more than 10 s.
  std::string startTuner(const std::string& options = "") {
    program_ = startInBackground("DISPLAY=" + display_ + " QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME='" + dir_.string() +
                                 "' exec '" + TUNING_PROGRAM + "' --input tone:A4 " + options + " >/dev/null 2>'" + log_.string() +
                                 "'");
    for (int i = 0; i < 600; ++i) {
      std::istringstream found(xdotool("search --onlyvisible --name '^Piano Tuning$'"));
      std::string window;
      if (found >> window) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // A click at `x`, `y` counted from the window's right and bottom edges
  // when negative.
  void clickAt(const std::string& window, int x, int y) {
    std::istringstream geometry(xdotool("getwindowgeometry --shell " + window));
    int width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    ASSERT_GT(width, 0);
    xdotool("mousemove --window " + window + " " + std::to_string(x < 0 ? width + x : x) + " " +
            std::to_string(y < 0 ? height + y : y) + " click 1");
  }

  // The window's frame on the screen: left, top, right and bottom edges.
  std::array<int, 4> frameOf(const std::string& window) {
    std::istringstream geometry(xdotool("getwindowgeometry --shell " + window));
    int x = 0, y = 0, width = 0, height = 0;
    for (std::string line; std::getline(geometry, line);) {
      if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
      if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    return {x, y, x + width, y + height};
  }

  XvfbDisplay x_;
  fs::path dir_;
  fs::path log_;
  std::string display_;
  pid_t program_ = -1;
  pid_t manager_ = -1;
};

// The Run toggle sits at the top of the right-hand column, Quit at its foot,
// the mode switch below the Run toggle.
constexpr int kRunX = -90, kRunY = 30;
constexpr int kQuitX = -50, kQuitY = -20;
constexpr int kModeX = -70, kModeY = 100;

TEST_F(RealDisplay, QuitClickedWhileStoppedEndsTheProgramWithNoFurtherEvent) {
  const std::string window = startTuner();
  ASSERT_FALSE(window.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  clickAt(window, kRunX, kRunY);  // stop; the cycle under way finishes first
  std::this_thread::sleep_for(std::chrono::seconds(6));
  ASSERT_EQ(waitUpTo(program_, 0), -1) << "the program ended before Quit";
  clickAt(window, kQuitX, kQuitY);
  // Nothing else happens on this display: a click held back in the queue
  // would wait here for ever. Ten seconds is fifty idle passes.
  const int status = waitUpTo(program_, 10.0);
  EXPECT_EQ(status, 0) << (status == -1 ? "the Quit click was never acted on" : "bad exit status");
  program_ = -1;
}

// Beat mode hides the pitch controls; showing them again raises the
// window's minimum size, and a window manager (openbox here) answers by
// growing the window past the screen's edge, its close button with it. The
// tuner fits it back.
TEST_F(RealDisplay, WindowStaysOnTheScreenWhenPitchModeComesBack) {
  if (!onPath("openbox")) GTEST_SKIP() << "needs openbox";
  manager_ = startInBackground("DISPLAY=" + display_ + " exec openbox >/dev/null 2>&1");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string window = startTuner("--mode beat");
  ASSERT_FALSE(window.empty()) << "no window";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::array<int, 4> before = frameOf(window);
  clickAt(window, kModeX, kModeY);  // to pitch mode, taken up within a beat pass
  std::array<int, 4> after = before;
  for (int i = 0; i < 100 && after == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = frameOf(window);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the window manager's answer and ours
  after = frameOf(window);
  // xdotool counts the top from the title bar's foot under openbox: the
  // bottom is checked against the one before, which lay on the screen.
  EXPECT_GE(after[0], 0);
  EXPECT_LE(after[2], 1024) << "the window reaches past the screen's right edge";
  EXPECT_LE(after[3], before[3]) << "the window grew downwards";
}

// The window carries the program's own icon (in a build folder the copy
// beside the program), drawn at the sizes a window manager or task bar
// picks from, in place of the window system's generic one.
TEST_F(RealDisplay, WindowCarriesTheProgramIcon) {
  if (!onPath("xprop")) GTEST_SKIP() << "needs xprop";
  const std::string window = startTuner();
  ASSERT_FALSE(window.empty()) << "no window";
  const std::string icon = commandOutput("DISPLAY=" + display_ + " xprop -id " + window + " _NET_WM_ICON 2>/dev/null");
  for (const char* size : {"Icon (16 x 16)", "Icon (32 x 32)", "Icon (64 x 64)"}) {
    EXPECT_NE(icon.find(size), std::string::npos) << size << " missing from " << icon.substr(0, 200);
  }
}

}  // namespace
