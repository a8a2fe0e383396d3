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
// strings in order of key.
void addSampledString(Piano* piano, const SampledString& s);

// The status line's text of the last panel action; empty when none.
const std::string& pianoSamplingStatus();
