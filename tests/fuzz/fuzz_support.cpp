// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up and checks of the fuzz targets (see fuzz_support.h).
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analysis/spectrum.h"
#include "core/panel_ids.h"
#include "platform/runtime.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/uitest.h"
#include "platform/userint.h"

namespace {

// The list is a function-local static, built on the first call, so a scratch file made during
// another object's start-up still finds it ready.
std::vector<std::string>& scratchPaths() {
  static std::vector<std::string> paths;
  return paths;
}

void removeScratchFiles() {
  for (const std::string& p : scratchPaths()) ::unlink(p.c_str());
}

}  // namespace

// The abort skips atexit handlers, so removeScratchFiles does not run and the scratch file of a
// failing input stays on disk.
void fuzzFail(const std::string& message) {
  std::fprintf(stderr, "fuzz check failed: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void fuzzStartRuntime() {
  static bool started = false;
  if (started) return;
  // Set before the work is done; a failed start aborts the process, so no later call can find the
  // flag true with the run-time down.
  started = true;
  // The fuzzers never have a display; Qt must not look for one.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  registerTunerCallbacks();
  // libFuzzer's own flags are not the program's: the run-time starts with
  // no options.
  if (InitCVIRTE(nullptr, RuntimeOptions{}, nullptr) == 0) {
    fuzzFail("the run-time could not be started");
  }
}

void fuzzStartPanel() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  fuzzStartRuntime();
  panelHandle = LoadPanel(0, TUNING_SOURCE_DIR "/data/piano-tuning.uir", PANEL);
  if (panelHandle < 0) {
    fuzzFail(std::string("the real panel did not load: ") + PanelLoadError());
  }
}

FuzzScratchFile::FuzzScratchFile(const char* suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                        "/tuning-fuzz-XXXXXX" + suffix;
  // mkstemps overwrites the six X's in place, so it needs a writable, NUL-terminated copy of the
  // pattern. The suffix length tells it where the X's end: 4 for ".uir".
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
  if (fd < 0) fuzzFail("cannot create a scratch file from " + pattern);
  ::close(fd);
  path_ = name.data();
  // The scratchPaths() call in the condition builds the list before the handler is registered.
  // Exit work runs in reverse order, so the handler still finds the list alive. Testing for an
  // empty list registers it once, however many files follow.
  if (scratchPaths().empty()) std::atexit(removeScratchFiles);
  scratchPaths().push_back(path_);
}

void FuzzScratchFile::write(const uint8_t* data, size_t size) {
  // O_TRUNC drops the previous input: 10 bytes written after 100 leave a file of 10, with no old
  // tail.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
  if (fd < 0) fuzzFail("cannot rewrite the scratch file " + path_);
  size_t done = 0;
  // write() may accept fewer bytes than asked, so the loop continues from `done`. With size 0 it
  // never runs and the file stays empty.
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) fuzzFail("cannot write the scratch file " + path_);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool textShowsNonFinite(const std::string& text) {
  std::string lower(text.size(), '\0');
  // tolower is undefined for negative values other than EOF, hence the unsigned char parameter for
  // bytes above 127.
  std::transform(text.begin(), text.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos;
}

void fuzzCheckMeasurement(bool panelShown) {
  for (int j = 0; j < hamonics; j++) {
    // A null name means the partial got no key, so its numbers are not judged.
    if (namep[j] == nullptr) continue;
    if (!std::isfinite(fp[j]) || !std::isfinite(cent[j])) {
      fuzzFail("partial " + std::to_string(j + 1) + " has a key but fp " + std::to_string(fp[j]) +
               ", cent " + std::to_string(cent[j]));
    }
  }
  if (!std::isfinite(lastInputLevel())) fuzzFail("the input level is not finite");
  if (!panelShown) return;
  const double shownLevel = uiControlDouble(panelHandle, PANEL_LEVEL);
  if (!std::isfinite(shownLevel)) fuzzFail("PANEL_LEVEL shows " + std::to_string(shownLevel));
  std::vector<int> texts = {PANEL_NOTE, PANEL_LEVEL, PANEL_SENSITIVITY};
  for (int j = 0; j < hamonics; j++) {
    texts.push_back(panelPartialName[j]);
    texts.push_back(panelPartialCent[j]);
  }
  for (int control : texts) {
    const std::string text = uiControlText(panelHandle, control);
    if (textShowsNonFinite(text)) {
      fuzzFail("control " + std::to_string(control) + " shows \"" + text + "\"");
    }
  }
}
