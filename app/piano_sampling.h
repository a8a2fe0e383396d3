// Sampling strings into a piano file: a string reading becomes the piano's
// sampled string of its key. Shared by `sample` and the panel's "Sample
// this string" and "Remove" actions, so both keep the file alike.
#pragma once

#include <string>

#include "piano/piano_file.h"
#include "reading/string_reading.h"

// The sampled string a reading gives (now as its time).
SampledString sampledFrom(const StringReading& reading);

// Puts `s` into the piano in place of any string of its key, keeping the
// strings in order of key. True when it replaced one.
bool addSampledString(Piano* piano, const SampledString& s);

// The status line's text of the last panel action (empty when none), and
// whether it says the action failed; otherwise it says what was done.
struct SamplingStatus {
  std::string text;
  bool failed = false;
};
const SamplingStatus& pianoSamplingStatus();

// Puts a change of the open piano file that failed elsewhere (the Tune
// view keeping a key) on the same status line.
void reportPianoFileProblem(const std::string& why);
