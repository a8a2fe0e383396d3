// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: arbitrary bytes as the panel file. LoadPanel must give either
// a working panel (a positive handle, which is then discarded) or a negative
// error code with a one-line reason in PanelLoadError(); never a crash, a
// hang or a zero handle. The tuner's callbacks are registered, so the real
// callback names resolve as they do in the program.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/panel_ids.h"
#include "platform/userint.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzStartRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratchFile file(".uir");
  file.write(data, size);
  const int handle = LoadPanel(0, file.path().c_str(), PANEL);
  if (handle > 0) {
    if (DiscardPanel(handle) < 0) fuzzFail("a loaded panel could not be discarded");
    return 0;
  }
  const char* why = PanelLoadError();
  if (handle == 0) fuzzFail("LoadPanel returned 0, neither a panel nor an error");
  if (why == nullptr || *why == '\0') {
    fuzzFail("LoadPanel failed with " + std::to_string(handle) + " and no reason");
  }
  if (std::strchr(why, '\n') != nullptr) fuzzFail(std::string("reason spans lines: ") + why);
  return 0;
}
