// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading's peak measurement: the windowed record's power
// spectrum, its noise floor, and each peak standing clear of it with its
// frequency, level and uncertainty (see reading/string_reading.h for how).
// Internal to the string reading.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace string_reading {

inline constexpr double kLowestFrequency = 20.0;  // Hz: nothing below is a partial

struct Peak {
  double frequency;    // Hz
  double sigma;        // Hz, one standard deviation
  double amplitudeDb;  // re full scale
  double snrDb;
  double weight;       // share of the spectral weight: dB above the floor, and within 50 dB of the strongest
  double power;        // linear, for the share of the energy a string explains
};

// Scratch kept per thread: the window of the record's length and the
// transform's buffers.
struct Scratch {
  size_t length = 0;
  const std::vector<double>* window = nullptr;  // length values
  double windowSum = 0.0;
  std::vector<double> windowed, power, floor, block;
};

// The scratch for records of `n` samples, its window made: one per thread
// and slot (0: the record read, 1: its parts). The windows of the last few
// lengths are kept, as record lengths change from note to note and the live
// naming alternates between a few.
Scratch& scratchFor(size_t n, int slot = 0);

// Mean noise power per bin of s.power into s.floor: from the lowest fifth
// of blocks of bins (between the partials' lobes, even where a bass
// string's partials lie a few bins apart), interpolated between block
// centres. Every second bin stands for its neighbour: the window makes
// adjacent bins' noise alike anyway.
void noiseFloor(Scratch& s);

// The peaks of s.power that stand clear of s.floor, in order of frequency.
std::vector<Peak> findPeaks(Scratch& s, double rate);

// The highest bin of s.power within reachHz of hz, as a peak, when it tops
// the bins on either side within that reach and stands clearDb above
// s.floor; else nothing.
std::optional<Peak> peakNear(const Scratch& s, double rate, double hz, double reachHz, double clearDb);

}  // namespace string_reading
