#include "app/piano_sampling.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "piano/keys.h"
#include "piano/piano_folder.h"
#include "platform/runtime.h"
#include "platform/userint.h"

namespace {

SamplingStatus status;

void fail(const std::string& why) { status = {why, true}; }
void done(const std::string& what) { status = {what, false}; }

// The piano the panel's actions work on: the one opened with --piano, else
// "piano.json" in the user's piano folder (created on first use), which
// then stays open for the Tune and Piano views.
std::string openPianoPath() {
  std::string& path = runtimeOptions().piano;
  if (path.empty()) {
    const std::filesystem::path folder = pianoFolder({});
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    path = (folder / "piano.json").string();
  }
  return path;
}

// Shows what a change of the open piano did, or why it was not made.
void report(const PianoUpdate& u, const std::string& what) {
  if (u.error.empty()) {
    done(what);
  } else {
    fail("Piano file not changed: " + u.error);
  }
  pianoViewRefresh();
}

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

const SamplingStatus& pianoSamplingStatus() { return status; }

void reportPianoFileProblem(const std::string& why) { fail("Piano file not changed: " + why); }

int sampleCallback(int, int, int event, void*, int, int) {
  if (event != kEventCommit) return 0;
  StringReading reading;
  if (!lastStringReading(&reading)) {
    fail("Sample: the last measurement found no string to sample");
    return 0;
  }
  const std::string path = openPianoPath();
  const SampledString sampled = sampledFrom(reading);
  bool again = false;
  const PianoUpdate u = updatePianoFile(path, [&](Piano& piano) {
    again = addSampledString(&piano, sampled);
    return true;
  });
  const size_t strings = u.piano.strings.size();
  report(u, "Sampled " + reading.key + (again ? " again" : "") + " into " + path + " (" + std::to_string(strings) +
                (strings == 1 ? " string)" : " strings)"));
  return 0;
}

int unsampleCallback(int, int, int event, void*, int, int) {
  if (event != kEventCommit) return 0;
  StringReading reading;
  if (!lastStringReading(&reading)) {
    fail("Remove: the last measurement named no key");
    return 0;
  }
  const std::string path = openPianoPath();
  const PianoUpdate u = updatePianoFile(path, [&](Piano& piano) {
    return std::erase_if(piano.strings, [&](const SampledString& s) { return s.key == reading.keyNumber; }) > 0;
  });
  if (u.error.empty() && !u.saved) {
    done("Remove: " + reading.key + " is not sampled in " + path);
    return 0;
  }
  report(u, "Removed " + reading.key + " from " + path);
  return 0;
}
