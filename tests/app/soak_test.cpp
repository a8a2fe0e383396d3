// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A long run of the real program loop: the real panel offscreen, the
// simulated clock, and a scripted user who flips the mode, the run toggle
// and the reference box, changes the threshold and the first-peak box at
// random times (fixed seed) while the instrument changes note. The program
// must keep running, keep its plots, axis labels and strip-chart points
// bounded, keep its memory flat and keep the session log whole.
//
// Quick form by default (a few tenths of an hour of use); the full form:
//   TUNING_SOAK_HOURS=10 build/tests/app/test_app --gtest_filter='Soak.*'
#include <gtest/gtest.h>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/wavein_sources.h"
#include "tests/app/tuner_run.h"

namespace fs = std::filesystem;

namespace {

long residentKiB() {
  long pages = 0;
  long resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) {
    return 0;
  }
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
    resident = 0;
  }
  std::fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What the program holds on the heap, without the free memory the allocator
// keeps: unlike the resident size, it does not move with how the allocator
// has happened to cut up its arenas. -1 where the allocator does not say.
long heapInUseKiB() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
#else
  return -1;
#endif
}

// Sanitizers keep freed memory in quarantine, add shadow memory and bring an
// allocator of their own, so neither figure says anything about our own
// growth there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

// The lowest resident size and heap in use seen in one simulated hour
// (looked at once a minute): what the program keeps, without what a moment
// holds (a beat-mode record being read, Qt's images of a new layout, pages
// freed since the allocator last handed any back).
struct HourFloor {
  long residentKiB = LONG_MAX;
  long heapKiB = LONG_MAX;
};

double soakHours() {
  const char* text = std::getenv("TUNING_SOAK_HOURS");
  return text != nullptr ? std::atof(text) : 0.3;
}

}  // namespace

TEST(Soak, HoursOfScriptedUseStayBoundedAndLogWhole) {
  const double hours = soakHours();
  const double endTime = hours * 3600.0;
  const fs::path log = fs::temp_directory_path() / ("tuner-soak-" + std::to_string(getpid()) + ".jsonl");
  fs::remove(log);

  TunerRun tuner({"--input", "tone:A4", "--log", log.string()});
  std::mt19937 random(20261231);
  const char* notes[] = {"A0", "E1", "A1", "C2", "G2", "A2", "D3", "A3", "C4", "E4",
                         "A4", "C5", "F#5", "A5", "C6", "A6", "E7", "C8"};
  std::uniform_real_distribution<double> gap(5.0, 60.0);  // seconds between user actions
  std::uniform_int_distribution<int> action(0, 9);
  std::uniform_int_distribution<int> note(0, std::size(notes) - 1);
  std::uniform_int_distribution<int> thresholdValue(0, 8);

  double nextAction = 10.0;
  long startKiB = 0;
  long endKiB = 0;
  long long pitchPasses = 0;
  UiPanelTotals most{0, 0, 0};
  bool stopped = false;
  int actions = 0;
  std::vector<HourFloor> floors;  // [h]: simulated hour h, from h to h + 1 hours
  double nextLook = 0.0;

  tuner.onPass([&](long long) {
    const UiPanelTotals now = uiPanelTotals(panelHandle);
    most.plots = std::max(most.plots, now.plots);
    most.axisItems = std::max(most.axisItems, now.axisItems);
    most.stripPoints = std::max(most.stripPoints, now.stripPoints);
    if (mode == 0 && led != 0) {
      ++pitchPasses;
    }
    const double t = clockNow();
    if (std::getenv("TUNING_SOAK_TRACE") != nullptr) {
      static double traced = 0;
      if (t - traced > 60) {
        traced = t;
        std::printf("t=%.0f mode=%d led=%d passes=%lld strip=%d plots=%d\n", t, mode, led, uiLoopPasses(), now.stripPoints, now.plots);
        std::fflush(stdout);
      }
    }
    if (t >= nextLook && t < endTime) {
      nextLook = t + 60.0;
      const size_t hour = static_cast<size_t>(t / 3600.0);
      if (hour >= floors.size()) {
        if (!floors.empty() && std::getenv("TUNING_SOAK_TRACE") != nullptr) {
          std::printf("hour %zu: lowest resident %ld KiB, heap in use %ld KiB\n", floors.size(),
                      floors.back().residentKiB, floors.back().heapKiB);
          std::fflush(stdout);
        }
        floors.resize(hour + 1);
      }
      floors[hour].residentKiB = std::min(floors[hour].residentKiB, residentKiB());
      floors[hour].heapKiB = std::min(floors[hour].heapKiB, heapInUseKiB());
    }
    if (startKiB == 0 && t > 60.0) {
      startKiB = residentKiB();  // after the first cycles have built every plot once
    }
    if (t >= endTime) {
      endKiB = residentKiB();
      TunerRun::click(PANEL_QUIT_BUTTON);
      return;
    }
    if (t < nextAction) {
      return;
    }
    nextAction = t + gap(random);
    ++actions;
    switch (action(random)) {
      case 0:
      case 1: {
        std::string error;
        EXPECT_TRUE(waveInSwitchSource(std::string("tone:") + notes[note(random)], &error)) << error;
        break;
      }
      case 2:
        TunerRun::click(PANEL_MODE);
        break;
      case 3:
        TunerRun::click(PANEL_LED);
        stopped = !stopped;
        break;
      case 4:
      case 5:
        TunerRun::click(PANEL_REF);
        break;
      case 6:
        uiUserSetValue(panelHandle, PANEL_THRESHOLD, thresholdValue(random));
        break;
      case 7:
        TunerRun::click(PANEL_FIRST_PEAK);
        break;
      default:
        if (stopped) {  // a stop lasts until the next action of this kind
          TunerRun::click(PANEL_LED);
          stopped = false;
        } else if (mode != 0) {
          TunerRun::click(PANEL_MODE);  // beat mode is watched for a while, then left
        }
        break;
    }
  });
  ASSERT_EQ(tuner.run(), 0);

  // Eight zoom plots, waveform, spectrum and the two bar series at most;
  // eight bar labels; the strip chart keeps three screens of 430 points.
  EXPECT_LE(most.plots, 12);
  EXPECT_LE(most.axisItems, 8);
  EXPECT_LE(most.stripPoints, 3 * 430);

  std::ifstream in(log);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.front(), '{') << "line " << lines;
    ASSERT_EQ(line.back(), '}') << "line " << lines;
    ASSERT_NE(line.find("\"bars\": ["), std::string::npos) << line;
  }
  EXPECT_GT(lines, pitchPasses / 4);  // most cycles find a fundamental
  EXPECT_LE(lines, pitchPasses);

  // Memory stays flat: nothing grows with the number of cycles.
  EXPECT_GT(startKiB, 0);
  if (kResidentSizeMeaningful) {
    EXPECT_LT(endKiB - startKiB, 16 * 1024) << "resident " << startKiB << " KiB -> " << endKiB << " KiB";
  }
  // Over a long day nothing grows with the hours, in the resident size nor
  // in the heap in use. Bounded caches fill at the first use of what they
  // hold, and the scripted user first does some things well into the run
  // (a note whose string reading takes a shorter record makes a transform
  // plan of that length 1.2 hours in, and Qt's caches fill through the
  // second hour), so the growth per hour is taken over the later half of the
  // run and never before the third hour, from one hour's floor to the last
  // whole hour's: a steady leak shows there as anywhere.
  const size_t wholeHours = std::min(floors.size(), static_cast<size_t>(hours));
  const size_t from = std::max<size_t>(3, wholeHours / 2) - 1;  // floors[from]: hour from + 1
  if (kResidentSizeMeaningful && wholeHours >= 3 && from + 1 >= wholeHours) {
    std::printf("soak: growth per hour is judged on runs of %zu hours or more\n", from + 2);
  }
  if (kResidentSizeMeaningful && from + 1 < wholeHours) {
    const HourFloor& first = floors[from];
    const HourFloor& last = floors[wholeHours - 1];
    const double span = static_cast<double>(wholeHours - 1 - from);
    const auto perHour = [span](long a, long b) { return static_cast<double>(b - a) / 1024.0 / span; };
    std::printf("soak: lowest resident size %.2f MiB in hour %zu, %.2f MiB in hour %zu: %.3f MiB per hour\n",
                first.residentKiB / 1024.0, from + 1, last.residentKiB / 1024.0, wholeHours,
                perHour(first.residentKiB, last.residentKiB));
    EXPECT_LT(perHour(first.residentKiB, last.residentKiB), 0.1);
    if (first.heapKiB >= 0) {
      std::printf("soak: lowest heap in use %.2f MiB in hour %zu, %.2f MiB in hour %zu: %.3f MiB per hour\n",
                  first.heapKiB / 1024.0, from + 1, last.heapKiB / 1024.0, wholeHours,
                  perHour(first.heapKiB, last.heapKiB));
      EXPECT_LT(perHour(first.heapKiB, last.heapKiB), 0.05);
    }
  }
  std::printf("soak: %.2f h simulated, %lld pitch cycles, %d user actions, %d log lines, resident %ld KiB -> %ld KiB\n",
              clockNow() / 3600.0, pitchPasses, actions, lines, startKiB, endKiB);
  RecordProperty("pitch_cycles", static_cast<int>(pitchPasses));
  RecordProperty("resident_start_kib", static_cast<int>(startKiB));
  RecordProperty("resident_end_kib", static_cast<int>(endKiB));
  fs::remove(log);
}
