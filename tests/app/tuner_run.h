// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real program loop in this process: the real panel (offscreen),
// the simulated clock (or the real one) and a test-tone or file source, with
// a scripted user acting from the platform's event hook. Each test is its own process, so
// the measurement state starts fresh.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/uitest.h"
#include "platform/userint.h"

class TunerRun {
 public:
  // The simulated clock, on which waits take no time; the real one for a
  // test of what happens while the program waits.
  enum class Clock { Simulated, Real };

  explicit TunerRun(std::vector<std::string> options, Clock clock = Clock::Simulated) {
    args_.push_back("piano-tuning");
    if (clock == Clock::Simulated) args_.push_back("--fast");
    for (auto& option : options) {
      args_.push_back(std::move(option));
    }
  }

  // Called once at the start of every main-loop pass with the number of
  // passes completed so far, from inside the pass's first event processing.
  void onPass(std::function<void(long long)> script) { script_ = std::move(script); }
  // Called at every event processing (several times per pitch cycle).
  void onEvents(std::function<void()> hook) { events_ = std::move(hook); }
  // After `passes` passes: `inspect` looks at the panel while it still
  // exists, then the user clicks Quit.
  void finishAfter(long long passes, std::function<void()> inspect) {
    finishPass_ = passes;
    inspect_ = std::move(inspect);
  }

  int run() {
    std::vector<char*> argv;
    for (auto& a : args_) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    uiSetEventHook([this] {
      if (events_) {
        events_();
      }
      const long long passes = uiLoopPasses();
      if (passes != lastPass_) {
        lastPass_ = passes;
        if (script_) {
          script_(passes);
        }
        if (passes == finishPass_) {
          if (inspect_) {
            inspect_();
          }
          click(PANEL_QUIT_BUTTON);
        }
      }
    });
    const int code = runCommandLine(static_cast<int>(args_.size()), argv.data());
    uiSetEventHook({});
    return code;
  }

  static std::string text(int control) { return uiControlText(panelHandle, control); }
  static int value(int control) { return uiControlInt(panelHandle, control); }
  static void click(int control) { uiUserClick(panelHandle, control); }

  // The x-axis labels and the bar values (red where >= 0, blue where < 0)
  // of the comparison graph as drawn now.
  struct Bars {
    std::vector<std::string> labels;
    std::vector<double> xs;
    std::vector<double> red;
    std::vector<double> blue;
  };
  static Bars bars() {
    Bars out;
    for (const auto& item : uiAxisItems(panelHandle, PANEL_BEAT_GRAPH)) {
      out.labels.push_back(item.text);
      out.xs.push_back(item.value);
    }
    for (const auto& plot : uiGraphPlots(panelHandle, PANEL_BEAT_GRAPH)) {
      auto& series = plot.color == 0x0000FF ? out.blue : out.red;
      for (const auto& [x, y] : uiPlotData(plot.handle)) {
        series.push_back(y);
      }
    }
    return out;
  }

 private:
  std::vector<std::string> args_;
  std::function<void(long long)> script_;
  std::function<void()> events_;
  std::function<void()> inspect_;
  long long finishPass_ = -1;
  long long lastPass_ = -1;
};
