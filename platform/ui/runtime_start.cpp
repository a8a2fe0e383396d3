// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time start: the options app/cli parsed, the sound source they choose
// and the application object.
#include "platform/ui/panel_registry.h"

#include <cstdio>
#include <cstdlib>

#include "platform/runtime.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"

using namespace ui;

namespace {

std::string gStartError = "the user interface could not be started";

// True unless Qt would have to connect to an X server or Wayland compositor
// that nobody named: no platform chosen (QT_QPA_PLATFORM, -platform) and
// neither DISPLAY nor WAYLAND_DISPLAY set.
bool displayAvailable() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
  for (const std::string& a : qtArgs()) {
    if (a == "-platform") return true;
  }
  return false;
}

}  // namespace

int InitCVIRTE(void* /*hInstance*/, const RuntimeOptions& options, void* /*reserved*/) {
  static bool started = false;
  if (started) return 1;
  if (&options != &runtimeOptions()) runtimeOptions() = options;
  qtArgs() = options.qtArgs;
  if (options.fast) setSimulatedClock(true);
  std::string error;
  if (!waveInConfigure(runtimeOptions(), &error)) {
    // A source the command line named that cannot be used: refused as the
    // command line's other mistakes are (app/cli.h).
    std::fprintf(stderr, "piano-tuning: %s\nsee piano-tuning --help\n", error.c_str());
    std::exit(2);
  }
  if (!displayAvailable()) {
    gStartError = "no display found (DISPLAY is not set); 'piano-tuning analyze FILE' works without one";
    return 0;
  }
  ensureApplication();
  started = true;
  return 1;
}

const char* RuntimeStartError() { return gStartError.c_str(); }
