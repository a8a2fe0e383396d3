// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The string reading's naming: candidate strings seeded from the strongest
// peaks, each following its stretched series; the one that explains the
// most spectral weight is the string, if it passes, and partial 1 names its
// key (see reading/string_reading.h). Internal to the string reading.
#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "reading/peaks.h"
#include "reading/string_fit.h"
#include "reading/string_reading.h"

namespace string_reading {

// A candidate string: the partials it took along its series, its fit, and
// how well it explains the peaks.
struct Candidate {
  std::vector<Match> matches;
  Fit fit;
  double score = -std::numeric_limits<double>::infinity();
  double explained = 0.0;  // weight of the partials used
  double energy = 0.0;     // their power
  double topFrequency = 0.0;
  double clearest = 0.0;   // snr of its clearest used partial, dB
  int key = -1;
  double partial1 = 0.0;
};

// The string the peaks hold, fitted without its outliers, with its key; or
// nothing when no candidate names a key, explains enough of the peaks or
// stands clear enough of the noise.
std::optional<Candidate> nameString(const std::vector<Peak>& peaks, double rate, double binHz,
                                    const ReadingOptions& options);

}  // namespace string_reading
