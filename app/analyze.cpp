// The headless analysis command. It drives the measurement's own functions
// (pointsCallback, partial, zoomRange, markDoubtful) over the measurement
// state, so what it prints is what the panel would show for the same record.
// It must not display the panel, open a sound device or keep any state
// between files beyond what a run of measurements keeps.
#include "app/analyze.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/fundamental.h"
#include "analysis/marks.h"
#include "analysis/note_table.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/sources/sound_file.h"
#include "platform/userint.h"

namespace {

constexpr const char* kUsage =
    "usage: piano-tuning analyze FILE... [--at SECONDS] [--shift N] [--points N]\n"
    "                            [--threshold T] [--first-peak] [--json]\n"
    "  --at SECONDS   start of the record in each file (default 0)\n"
    "  --shift N      samples skipped at the start of the record, 0..66535 (default 1000)\n"
    "  --points N     samples transformed, 1..65536, shift + points <= 66536 (default 65536)\n"
    "  --threshold T  sensitivity exponent (default 3)\n"
    "  --first-peak   fundamental = first peak at or above 1710.6 Hz\n"
    "  --json         one JSON object per file and line\n";

struct Options {
  double at = 0.0;
  int shift = kDefaultShift;
  int points = kSpectrumBins;
  int threshold = 3;
  bool firstPeak = false;
  bool json = false;
  std::vector<std::string> files;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "piano-tuning analyze: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool parseInt(const std::string& text, int* value) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = std::from_chars(first, last, *value);
  return ec == std::errc() && ptr == last && !text.empty();
}

bool parseSeconds(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The bound keeps the sample offset well inside a 64-bit integer.
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0.0 || v > 1e9) return false;
  *value = v;
  return true;
}

// Returns 0 when parsed, else the exit status (2) after printing usage.
int parseOptions(int argc, char** argv, Options* options) {
  bool filesOnly = false;
  for (int a = 1; a < argc; a++) {
    std::string word = argv[a];
    if (filesOnly || word.size() < 2 || word.compare(0, 2, "--") != 0) {
      options->files.push_back(word);
      continue;
    }
    if (word == "--") {
      filesOnly = true;
      continue;
    }
    std::string name = word;
    std::string value;
    bool hasValue = false;
    const size_t eq = word.find('=');
    if (eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      hasValue = true;
    }
    if (name == "--first-peak" || name == "--json") {
      if (hasValue) return usageError(name + " takes no value");
      (name == "--json" ? options->json : options->firstPeak) = true;
      continue;
    }
    if (name != "--at" && name != "--shift" && name != "--points" && name != "--threshold") {
      return usageError("unknown option " + word);
    }
    if (!hasValue) {
      if (a + 1 >= argc) return usageError(name + " needs a value");
      value = argv[++a];
    }
    if (name == "--at") {
      if (!parseSeconds(value, &options->at)) {
        return usageError("--at needs a number of seconds >= 0, not \"" + value + "\"");
      }
    } else if (name == "--shift") {
      if (!parseInt(value, &options->shift) || options->shift < 0 ||
          options->shift >= kRecordSamples) {
        return usageError("--shift needs a whole number from 0 to 66535, not \"" + value + "\"");
      }
    } else if (name == "--points") {
      if (!parseInt(value, &options->points) || options->points < 1 ||
          options->points > kSpectrumBins) {
        return usageError("--points needs a whole number from 1 to 65536, not \"" + value + "\"");
      }
    } else {
      if (!parseInt(value, &options->threshold)) {
        return usageError("--threshold needs a whole number, not \"" + value + "\"");
      }
    }
  }
  if (options->files.empty()) return usageError("no sound file given");
  if (options->shift + options->points > kRecordSamples) {
    return usageError("--shift plus --points must not exceed 66536 (the record's length)");
  }
  return 0;
}

// Puts every per-partial result back to its start value, so that each file
// is judged on its own record and not on what the previous file left.
void clearResults() {
  for (int j = 0; j < kPartialSlots; j++) {
    fp[j] = ifp[j] = ap[j] = apmax[j] = cent[j] = 0.0;
    centStr[j][0] = '\0';
    namep[j] = nullptr;
  }
}

// Shortest text that reads back as the same double; null when not finite.
std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ptr);
}

std::string jsonString(const char* text) {
  if (text == nullptr) return "null";
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    switch (*p) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*p < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", *p);
          out += esc;
        } else {
          out += static_cast<char>(*p);
        }
    }
  }
  return out + "\"";
}

struct Measurement {
  long long offset = 0;
  double level = 0.0;
  int estimate = -1;
  bool found = false;
};

void printJson(const std::string& file, const Options& o, const Measurement& m) {
  std::string line = "{\"file\": " + jsonString(file.c_str());
  line += ", \"offset\": " + std::to_string(m.offset);
  line += ", \"shift\": " + std::to_string(shift);
  line += ", \"points\": " + std::to_string(points);
  line += ", \"threshold\": " + std::to_string(threshold);
  line += std::string(", \"first_peak\": ") + (o.firstPeak ? "true" : "false");
  line += ", \"level\": " + jsonNumber(m.level);
  line += ", \"fundamental_estimate\": " + std::to_string(m.estimate);
  line += ", \"note\": " + jsonString(m.found ? namep[0] : nullptr);
  line += ", \"partials\": [";
  if (m.found) {
    for (int j = 0; j < hamonics; j++) {
      if (j > 0) line += ", ";
      line += "{\"number\": " + std::to_string(j + 1);
      line += ", \"bin\": " + jsonNumber(ifp[j]);
      line += ", \"peak\": " + jsonNumber(apmax[j]);
      line += ", \"frequency\": " + jsonNumber(fp[j]);
      line += ", \"key\": " + jsonString(namep[j]);
      line += ", \"cents\": " + jsonNumber(cent[j]);
      line += ", \"cents_text\": " + jsonString(centStr[j]);
      line += std::string(", \"marked\": ") + (isMarked(centStr[j]) ? "true" : "false");
      line += "}";
    }
  }
  line += "]}";
  std::printf("%s\n", line.c_str());
}

void printTable(const std::string& file, const Measurement& m) {
  std::printf("%s\n", file.c_str());
  std::printf("  level %.1f %%, fundamental estimate %d Hz\n", m.level, m.estimate);
  if (!m.found) {
    std::printf("  note: none (no fundamental found)\n");
    return;
  }
  std::printf("  note: %s\n", namep[0] != nullptr ? namep[0] : "-");
  std::printf("  %-7s %14s  %-4s %s\n", "partial", "frequency/Hz", "key", "cents");
  for (int j = 0; j < hamonics; j++) {
    std::printf("  %-7d %14.3f  %-4s %s\n", j + 1, fp[j], namep[j] != nullptr ? namep[j] : "-",
                centStr[j]);
  }
}

// Loads the record of one file into waveIn; false with a message on failure.
// Only the record's own samples are read and converted (the file may be far
// longer than the record), and each sample of waveIn is written once: what
// the file does not hold is silence.
bool loadRecord(const std::string& file, long long offset) {
  int got = 0;
  std::string error;
  if (!readSoundSpan(file, offset, kRecordSamples, waveIn, &got, &error)) {
    std::fprintf(stderr, "piano-tuning analyze: %s\n", error.c_str());
    return false;
  }
  if (got < kRecordSamples) {
    std::fprintf(stderr,
                 "piano-tuning analyze: warning: %s ends before the record does; "
                 "the last %d of %d samples are silence\n",
                 file.c_str(), kRecordSamples - got, kRecordSamples);
  }
  return true;
}

// The spectrum step of a measurement as pointsCallback takes it (record
// start and length from the panel's controls, kept inside the record), but
// with no waveform or spectrum plot built, since the panel is never shown,
// and magnitudes only for the bins the partial analysis reads.
void measureRecord() {
  GetCtrlVal(panelHandle, PANEL_SHIFT, &shift);
  GetCtrlVal(panelHandle, PANEL_POINTS, &points);
  clampRecord();
  measureSpectrum(hamonics);
}

bool startPanel() {
  // Without a display the panel is built offscreen; it is never shown anyway.
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((qpa == nullptr || *qpa == '\0') && (x11 == nullptr || *x11 == '\0') &&
      (wayland == nullptr || *wayland == '\0')) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // The run-time keeps argv for the application's life; the command's own
  // options are not the run-time's, so it sees only the program name.
  static char programName[] = "piano-tuning";
  static char* runtimeArgv[] = {programName, nullptr};
  if (InitCVIRTE(nullptr, runtimeArgv, nullptr) == 0) {
    std::fprintf(stderr, "piano-tuning analyze: the run-time could not be started\n");
    return false;
  }
  registerTunerCallbacks();
  panelHandle = LoadPanel(0, "piano-tuning.uir", PANEL);
  if (panelHandle < 0) {
    std::fprintf(stderr, "piano-tuning analyze: %s\n", PanelLoadError());
    panelHandle = 0;
    return false;
  }
  return true;
}

// Sets an integer control and checks that the panel took the value.
bool setControl(int control, int value, const char* option) {
  SetCtrlVal(panelHandle, control, value);
  int shown = value + 1;
  GetCtrlVal(panelHandle, control, &shown);
  if (shown != value) {
    std::fprintf(stderr, "piano-tuning analyze: the panel does not accept %s %d\n%s", option,
                 value, kUsage);
    return false;
  }
  return true;
}

}  // namespace

int analyzeMain(int argc, char** argv) {
  Options options;
  if (const int status = parseOptions(argc, argv, &options); status != 0) return status;

  if (!startPanel()) return 1;
  if (!setControl(PANEL_SHIFT, options.shift, "--shift") ||
      !setControl(PANEL_POINTS, options.points, "--points") ||
      !setControl(PANEL_THRESHOLD, options.threshold, "--threshold") ||
      !setControl(PANEL_FIRST_PEAK, options.firstPeak ? 1 : 0, "--first-peak")) {
    return 2;
  }
  scaleArray();
  updateSensitivity();

  const long long offset = std::llround(options.at * 44100.0);
  int status = 0;
  for (const std::string& file : options.files) {
    clearResults();
    if (!loadRecord(file, offset)) {
      status = 1;
      continue;
    }
    Measurement m;
    m.offset = offset;
    measureRecord();
    m.level = lastInputLevel();
    m.found = partial(afwaveIn, points, hamonics) >= 0;
    m.estimate = lastFundamentalEstimate();
    if (m.found) {
      for (int j = 0; j < hamonics; j++) {
        double zoomLow = 0.0;
        double zoomHigh = 0.0;
        zoomRange(j, &zoomLow, &zoomHigh);
        markDoubtful(j, zoomLow, zoomHigh);
      }
    }
    if (options.json) {
      printJson(file, options, m);
    } else {
      printTable(file, m);
    }
    std::fflush(stdout);
  }
  return status;
}
