// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `piano-tuning calibrate`: the capture device's clock measured against the
// system's monotonic clock, the frames it delivers counted over the run,
// and the rate kept in the settings for every live reading after it.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/option_checks.h"
#include "calibration/calibration_store.h"
#include "calibration/clock_rate.h"
#include "piano/piano_file.h"
#include "platform/runtime.h"
#include "platform/sources/sound_file.h"
#include "platform/wavein_sources.h"

namespace {

constexpr const char* kCommand = "piano-tuning calibrate";

struct CalibrateOptions {
  int seconds = 60;
  RuntimeOptions source;  // --input, --device and --fast, as the tuner takes them
};

// The " late ones left out" part appears only when r.late is above 0. Its temporary string lives
// until the snprintf call ends, so the c_str() pointer stays valid while it is read. Text beyond
// 199 characters would be cut, not overrun.
std::string rateText(const ClockRate& r) {
  char text[200];
  std::snprintf(text, sizeof text, "%s +/- %.1f ppm (%.2f Hz; %.0f s, %d deliveries%s)", ppmText(r.ppm, 1).c_str(),
                r.uncertaintyPpm, r.framesPerSecond, r.seconds, r.points,
                r.late > 0 ? (", " + std::to_string(r.late) + " late ones left out").c_str() : "");
  return text;
}

// Returns 0 only once the rate is stored. A failed measurement, too few deliveries, an unpinned
// rate and a failed store each return 1, and the first three leave before storeCalibration is
// reached.
int calibrateRun(const CalibrateOptions& o) {
  std::vector<ClockPoint> points;
  std::string device;
  std::string error;
  // Prints only when called with `done` at 0 or below, so later progress calls stay silent.
  // `device` is captured by reference because its name is still empty here and is read when the
  // line is printed. The flush shows the line before a count that can last an hour.
  const auto started = [&](double done) {
    if (done > 0.0) return;
    std::printf("Counting the frames of \"%s\" against the system's clock for %d s...\n", device.c_str(), o.seconds);
    std::fflush(stdout);
  };
  if (!waveInMeasureClock(o.seconds, &points, &device, &error, started)) {
    std::fprintf(stderr, "%s: %s\n", kCommand, error.c_str());
    return 1;
  }
  const std::optional<ClockRate> rate = fitClockRate(points, kCaptureRate);
  if (!rate) {
    std::printf("capture device \"%s\": too few deliveries in %d s to measure its clock; nothing stored\n",
                device.c_str(), o.seconds);
    std::fflush(stdout);
    return 1;
  }
  std::printf("capture device \"%s\": %s\n", device.c_str(), rateText(*rate).c_str());
  if (!ratePinned(*rate)) {
    // The suggested run is four times as long, capped at the option's own maximum: 60 s suggests
    // 240, and 1200 s suggests 3600 rather than 4800.
    std::printf("not pinned to %.0f ppm in %d s (twice the uncertainty is %.1f ppm); nothing stored: a longer run "
                "(--seconds %d) pins it closer\n",
                kPinnedPpm, o.seconds, 2.0 * rate->uncertaintyPpm, std::min(3600, o.seconds * 4));
    std::fflush(stdout);
    return 1;
  }
  // Filled by position, so the order must follow the fields of StoredCalibration. The ppm goes in
  // unrounded, although rateText shows one decimal.
  StoredCalibration stored{device, rate->ppm, rate->uncertaintyPpm, rate->seconds,
                           isoTime(std::chrono::system_clock::now())};
  if (const std::string why = storeCalibration(stored); !why.empty()) {
    std::fprintf(stderr, "%s: %s; nothing stored\n", kCommand, why.c_str());
    return 1;
  }
  std::printf("stored in %s: live readings from \"%s\" now take its samples at %.2f Hz\n", calibrationFile().c_str(),
              device.c_str(), rate->framesPerSecond);
  std::fflush(stdout);
  return 0;
}

}  // namespace

// Without a stored calibration this does nothing. The device name goes along with the ppm, since
// the rate was measured on that one device.
void applyStoredCalibration() {
  if (const std::optional<StoredCalibration> c = loadCalibration()) waveInSetCalibration(c->device, c->ppm);
}

Subcommand addCalibrateCommand(CLI::App& program) {
  // Shared because parsing writes into the options after this function has returned; both lambdas
  // hold a copy of the pointer.
  auto options = std::make_shared<CalibrateOptions>();
  CLI::App* command = program.add_subcommand(
      "calibrate", "measure the capture device's clock against the system's and keep its rate for the readings");
  // calibrateRun caps its suggestion with the same 3600, so the two must change together.
  command->add_option("--seconds", options->seconds, "how long to count, 10-3600 (default 60)")
      ->type_name("N")
      ->transform(wholeNumberIn(10, 3600, "a whole number of seconds from 10 to 3600"));
  CLI::Option* device = command->add_option("--device", options->source.device,
                                            "the capture device to calibrate (default: the default one)")
                            ->type_name("NAME")
                            ->check(textValue("a capture device name (see --list-devices)"));
  command->add_option("--input", options->source.input,
                      "a simulated capture device instead: tone:KEY,clock=PPM, a card\nwhose clock runs PPM fast")
      ->type_name("SOURCE")
      ->check(textValue("tone:KEY,clock=PPM"))
      ->excludes(device);
  command->add_flag("--fast", options->source.fast, "simulated clock: the count takes no time (with --input)");
  // Runs during parsing, where refuse() throws and the command line ends with status 2.
  // waveInClockRefusal takes no source, so it is asked after waveInConfigure has been given one.
  command->callback([options] {
    std::string error;
    if (!waveInConfigure(options->source, &error)) refuse(error);
    if (const std::string why = waveInClockRefusal(); !why.empty()) refuse(why);
    if (options->source.fast && options->source.input.empty()) {
      refuse("--fast needs --input: a capture device delivers in real time");
    }
  });
  // Runs only after parsing has succeeded. The options and the choice of clock must be in place
  // before calibrateRun starts to count.
  return {command, [options] {
            runtimeOptions() = options->source;
            setSimulatedClock(options->source.fast);
            return calibrateRun(*options);
          }};
}
