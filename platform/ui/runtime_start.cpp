// Run-time start: the command-line options, the sound source they choose and
// the application object.
#include "platform/ui/panel_registry.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/runtime.h"
#include "platform/wavein.h"
#include "platform/wavein_sources.h"

#ifndef TUNING_VERSION
#define TUNING_VERSION "0"
#endif

using namespace ui;

namespace {

const char kUsage[] =
    "Usage: piano-tuning [OPTION]...\n"
    "Piano tuning aid: names the partials of a struck key with their cents and\n"
    "shows the beat rates against a held reference note.\n"
    "\n"
    "  --input SOURCE       sound source: a sound file, or tone:KEY|FREQ[,...]\n"
    "                       (default: the live capture device)\n"
    "  --device NAME        live capture device to use (see --list-devices)\n"
    "  --list-devices       print the capture devices and exit\n"
    "  --mode pitch|beat    position of the mode switch at start\n"
    "  --log FILE           append a session log (JSON lines) to FILE\n"
    "  --fast               simulated clock: waits pass at once (with --input)\n"
    "  --snapshot FILE.png  save a picture of the panel when it closes\n"
    "  --quit-after N       press Quit after N passes of the main loop\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n";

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

int usageError(std::string* message, const std::string& why) {
  if (message) *message = "piano-tuning: " + why + "\n" + kUsage;
  return 2;
}

}  // namespace

int ParseRuntimeArgs(int argc, char** argv, std::string* message, bool* listDevices) {
  RuntimeOptions opts;
  std::vector<std::string> qt;
  bool list = false;
  if (message) message->clear();
  static const std::set<std::string> withValue = {"--snapshot", "--quit-after", "--input",
                                                  "--device", "--mode", "--log"};
  // Qt's own options are handed on to the application object.
  static const std::set<std::string> qtWithValue = {"-platform", "-style", "-display", "-geometry", "-qwindowgeometry"};
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (qtWithValue.count(arg)) {
      if (i + 1 >= argc || !argv[i + 1]) return usageError(message, "option '" + arg + "' needs a value");
      qt.push_back(arg);
      qt.push_back(argv[++i]);
      continue;
    }
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (withValue.count(arg)) {
      if (!hasValue) {
        if (i + 1 >= argc || !argv[i + 1]) return usageError(message, "option '" + arg + "' needs a value");
        value = argv[++i];
      }
      if (value.empty()) return usageError(message, "option '" + arg + "' needs a value");
    } else if (hasValue) {
      return usageError(message, "option '" + arg + "' takes no value");
    }
    if (arg == "--help") {
      if (message) *message = kUsage;
      return 1;
    } else if (arg == "--version") {
      if (message) *message = std::string("piano-tuning ") + TUNING_VERSION + "\n";
      return 1;
    } else if (arg == "--list-devices") {
      list = true;
    } else if (arg == "--fast") {
      opts.fast = true;
    } else if (arg == "--snapshot") {
      if (value.size() < 5 || QString::fromStdString(value).right(4).compare(".png", Qt::CaseInsensitive) != 0) {
        return usageError(message, "--snapshot needs a file name ending in .png, not '" + value + "'");
      }
      opts.snapshot = value;
    } else if (arg == "--quit-after") {
      int n = -1;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 0) {
        return usageError(message, "--quit-after needs a whole number of passes >= 0, not '" + value + "'");
      }
      opts.quitAfter = n;
    } else if (arg == "--input") {
      opts.input = value;
    } else if (arg == "--device") {
      opts.device = value;
    } else if (arg == "--mode") {
      if (value != "pitch" && value != "beat") {
        return usageError(message, "--mode is 'pitch' or 'beat', not '" + value + "'");
      }
      opts.mode = value;
    } else if (arg == "--log") {
      std::FILE* f = std::fopen(value.c_str(), "a");
      if (!f) return usageError(message, "cannot open the log file '" + value + "' for appending");
      std::fclose(f);
      opts.logFile = value;
    } else {
      return usageError(message, "unknown option '" + arg + "'");
    }
  }
  if (listDevices) *listDevices = list;
  if (list) return 1;
  runtimeOptions() = opts;
  qtArgs() = qt;
  if (opts.fast) setSimulatedClock(true);
  return 0;
}

int InitCVIRTE(void* /*hInstance*/, char** argv, void* /*reserved*/) {
  static bool started = false;
  if (started) return 1;
  int argc = 0;
  while (argv && argv[argc]) ++argc;
  std::string message;
  bool list = false;
  switch (ParseRuntimeArgs(argc, argv, &message, &list)) {
    case 1:
      if (list) waveInListDevices(stdout);
      std::fputs(message.c_str(), stdout);
      std::fflush(stdout);
      std::exit(0);
    case 2:
      std::fputs(message.c_str(), stderr);
      std::exit(2);
    default:
      break;
  }
  std::string error;
  if (!waveInConfigure(runtimeOptions(), &error)) {
    std::fprintf(stderr, "piano-tuning: %s\n", error.c_str());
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
