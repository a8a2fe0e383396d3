// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration kept between runs in the user's settings (QSettings of
// "piano-tuning"; on Linux ~/.config/piano-tuning/piano-tuning.conf), group
// "calibration": the capture device it was measured on, its rate error and
// uncertainty in ppm, how long the run was and when.
#pragma once

#include <optional>
#include <string>

#include "calibration/clock_rate.h"

struct StoredCalibration {
  std::string device;  // the capture device's name, as the sound system names it
  double ppm = 0.0;
  double uncertaintyPpm = 0.0;
  double seconds = 0.0;
  std::string when;    // ISO-8601 time
};

// The calibration stored, or nothing (none stored, or one that does not
// read: a rate beyond +/-1000 ppm is no sound card's).
std::optional<StoredCalibration> loadCalibration();
// Stores `c` in place of any calibration before; "" or why it could not be
// written.
std::string storeCalibration(const StoredCalibration& c);
// Where the settings live, for messages.
std::string calibrationFile();

inline constexpr double kMostClockPpm = 1000.0;
