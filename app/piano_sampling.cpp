// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/piano_sampling.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/open_piano.h"
#include "app/piano_settings.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/runtime.h"
#include "platform/sources/sound_file.h"
#include "platform/userint.h"
#include "reading/unison.h"

namespace {

SamplingStatus status;

// What the user did shows at once, not at the end of a measurement.
void fail(const std::string& why) {
  status = {why, true, status.count + 1};
  showStatus();
}
void done(const std::string& what) {
  status = {what, false, status.count + 1};
  showStatus();
}

std::string stringsText(size_t n) { return std::to_string(n) + (n == 1 ? " string" : " strings"); }

}  // namespace

SampledString sampledFrom(const StringReading& r) {
  SampledString s;
  s.key = r.keyNumber;
  s.f0 = r.f0;
  // A string read a little below 0 lies at 0 within its uncertainty; the
  // file holds no negative B.
  s.B = std::max(0.0, r.B);
  s.centsUncertainty = r.centsUncertainty;
  s.BUncertainty = r.BUncertainty;
  s.when = isoTime(std::chrono::system_clock::now());
  return s;
}

bool addSampledString(Piano* piano, const SampledString& s) {
  // Sampling a key again replaces its string: the newest reading is the
  // string as it is now.
  const bool replaced = std::erase_if(piano->strings, [&](const SampledString& old) { return old.key == s.key; }) > 0;
  piano->strings.push_back(s);
  std::sort(piano->strings.begin(), piano->strings.end(),
            [](const SampledString& a, const SampledString& b) { return a.key < b.key; });
  return replaced;
}

std::string severalStringsRefusal(const StringReading& reading, std::span<const int16_t> record, double sampleRate) {
  const UnisonCheck unison = checkUnison(record, sampleRate, reading);
  if (!unison.severalStrings) return {};
  const std::string key = reading.found ? reading.key : readingKeyName(unison.keyNumber);
  return (key.empty() ? std::string("The strike") : key) + ": more than one string sounds: mute the others";
}

std::string inharmonicityText(double b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1e", b);
  std::string out = text;
  const size_t e = out.find('e');
  if (e == std::string::npos) return out;
  std::string exponent = out.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
  return out.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

SampleOutcome sampleIntoOpenPiano(const StringReading& reading, std::span<const int16_t> record) {
  if (const std::string refusal = severalStringsRefusal(reading, record, kCaptureRate); !refusal.empty()) {
    return {false, refusal};
  }
  const std::string path = openPianoOrDefault();
  const SampledString sampled = sampledFrom(reading);
  bool again = false;
  const PianoUpdate u = updatePianoFile(path, [&](Piano& piano) {
    again = addSampledString(&piano, sampled);
    return true;
  });
  notePianoChanged();
  pianoViewRefresh();
  // The first string sampled without a piano open opens the default piano:
  // the menu and the settings show it.
  pianoSettingsRefresh();
  if (!u.error.empty()) return {false, "Piano file not changed: " + u.error};
  return {true, reading.key + " sampled" + (again ? " again" : "") + ": B " + inharmonicityText(sampled.B) + ", " +
                    stringsText(u.piano.strings.size())};
}

const SamplingStatus& pianoSamplingStatus() { return status; }

void reportPianoNews(const std::string& text, bool failed) { failed ? fail(text) : done(text); }

void reportPianoFileProblem(const std::string& why) { fail("Piano file not changed: " + why); }

// Both act on the reading that was on screen when the user clicked: the
// numbers the user saw, from the record they came from.
int sampleCallback(int, int, int event, void*, int, int) {
  if (event != kEventCommit) return 0;
  StringReading reading;
  std::vector<int16_t> record;
  if (!stringReadingShownAt(GetCommitTime(), &reading, &record)) {
    fail("Sample: no string reading is shown to sample");
    return 0;
  }
  const SampleOutcome outcome = sampleIntoOpenPiano(reading, record);
  reportPianoNews(outcome.text, !outcome.sampled);
  return 0;
}

int unsampleCallback(int, int, int event, void*, int, int) {
  if (event != kEventCommit) return 0;
  StringReading reading;
  if (!stringReadingShownAt(GetCommitTime(), &reading, nullptr)) {
    fail("Remove: no string reading is shown to name the key");
    return 0;
  }
  const std::string path = openPianoOrDefault();
  const PianoUpdate u = updatePianoFile(path, [&](Piano& piano) {
    return std::erase_if(piano.strings, [&](const SampledString& s) { return s.key == reading.keyNumber; }) > 0;
  });
  if (!u.error.empty()) {
    fail("Piano file not changed: " + u.error);
  } else if (!u.saved) {
    done(reading.key + " is not sampled: nothing removed (" + stringsText(u.piano.strings.size()) + ")");
  } else {
    done(reading.key + " removed: " + stringsText(u.piano.strings.size()));
    notePianoChanged();
  }
  pianoViewRefresh();
  return 0;
}
