// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Shared pieces of the fuzz targets: the real panel loaded offscreen once per
// process, a scratch file for inputs that must be files, and the checks that
// turn a bad display into a crash libFuzzer can report. Never shows a window
// and opens no sound device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Starts the run-time offscreen, registers the tuner's callbacks and loads
// panel 1 of data/piano-tuning.uir from the source tree into `panelHandle`.
// Idempotent; aborts with a message when the panel cannot be loaded, since
// every later input would then test nothing.
void fuzzStartPanel();

// Starts only the run-time (offscreen) and registers the callbacks, for
// targets that load panels themselves. Idempotent.
void fuzzStartRuntime();

// A file of this process in $TMPDIR (or /tmp), rewritten per input and
// removed when the process exits normally. Not for use from two threads.
class FuzzScratchFile {
 public:
  explicit FuzzScratchFile(const char* suffix);
  const std::string& path() const { return path_; }
  // Replaces the file's contents with `data`; aborts when it cannot.
  void write(const uint8_t* data, size_t size);

 private:
  std::string path_;
};

// True when `text` holds "nan" or "inf" in any letter case.
bool textShowsNonFinite(const std::string& text);

// Prints "fuzz check failed: " and the message to stderr, then aborts, so
// libFuzzer keeps the input as a crash.
[[noreturn]] void fuzzFail(const std::string& message);

// Checks the results a measurement leaves for display, after partial() (and,
// when `panelShown`, showMeasurement()) have run: every partial with a key
// has a finite frequency and cents value, the level is finite, and, when
// `panelShown`, no name, cents, note or level display shows "nan" or "inf".
// Aborts through fuzzFail on the first violation.
void fuzzCheckMeasurement(bool panelShown);
