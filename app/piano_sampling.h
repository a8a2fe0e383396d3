// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Sampling strings into a piano file: a string reading becomes the piano's
// sampled string of its key, unless its record sounds more than one string.
// Shared by `sample`, the panel's "Sample this string" and "Remove" and the
// sampling pass, so all keep the file alike and say the same.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "piano/piano_file.h"
#include "reading/string_reading.h"

// The sampled string a reading gives (now as its time).
SampledString sampledFrom(const StringReading& reading);

// Puts `s` into the piano in place of any string of its key, keeping the
// strings in order of key. True when it replaced one.
bool addSampledString(Piano* piano, const SampledString& s);

// Why `reading` of `record` is not to be sampled because more than one
// string sounds in it ("A4: more than one string sounds: mute the others"),
// or "" when one string sounds alone.
std::string severalStringsRefusal(const StringReading& reading, std::span<const int16_t> record, double sampleRate);

// "3.8e-4": B with one decimal, the exponent without its padding.
std::string inharmonicityText(double B);

// What sampling into the open piano did: the status line's words
// ("A4 sampled: B 4.1e-4, 11 strings") or why nothing was sampled.
struct SampleOutcome {
  bool sampled = false;
  std::string text;
};
// `reading` of `record` into the open piano (or the default one when none
// is open), unless it is refused; the Piano view shows the new curve.
SampleOutcome sampleIntoOpenPiano(const StringReading& reading, std::span<const int16_t> record);

// The status line's text of the last piano action (empty when none), and
// whether it says the action failed; otherwise it says what was done.
struct SamplingStatus {
  std::string text;
  bool failed = false;
  int count = 0;  // actions said so far (the same words again count too)
};
const SamplingStatus& pianoSamplingStatus();
// Puts what a piano action did (or why it failed) on the status line.
void reportPianoNews(const std::string& text, bool failed);

// Puts a change of the open piano file that failed elsewhere (the Tune
// view keeping a key) on the same status line.
void reportPianoFileProblem(const std::string& why);
