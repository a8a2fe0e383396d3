// Run-time start: the options app/cli parsed, the sound source they choose
// and the application object.
#include "platform/ui/panel_registry.h"

#include <cstdio>
#include <cstdlib>

#include "platform/runtime.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"

using namespace ui;

int InitCVIRTE(void* /*hInstance*/, const RuntimeOptions& options, void* /*reserved*/) {
  static bool started = false;
  if (started) return 1;
  if (&options != &runtimeOptions()) runtimeOptions() = options;
  qtArgs() = options.qtArgs;
  if (options.fast) setSimulatedClock(true);
  std::string error;
  if (!waveInConfigure(runtimeOptions(), &error)) {
    std::fprintf(stderr, "piano-tuning: %s\n", error.c_str());
    std::exit(2);
  }
  ensureApplication();
  started = true;
  return 1;
}
