// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the analysis tests: the run-time and the real panel,
// loaded once offscreen and never shown, and helpers that lay out a
// spectrum axis the way the spectrum acquisition does.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Loads the panel on first use; false (with the reason in `error`) when the
// run-time or the panel file cannot be started.
bool ensurePanel(std::string* error);

// Fixture for tests that read or set the panel's controls. Clears the
// per-partial results, sets the defaults (threshold 3, first-peak off) and
// builds the note table.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override;
};

// f[k] = 44100 * k / n for k < n, as the spectrum acquisition lays it out;
// the magnitudes afwaveIn[0 .. n-1] are cleared.
void layOutSpectrum(int n);

// Puts every per-partial result back to its start value.
void clearPartials();
