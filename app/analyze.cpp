// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The headless analysis command. It drives the measurement's own functions
// (pointsCallback, partial, zoomRange, markDoubtful) over the measurement
// state, so what it prints is what the panel would show for the same record.
// It must not display the panel, open a sound device or keep any state
// between files beyond what a run of measurements keeps.
#include "app/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/option_checks.h"
#include "app/panel_check.h"
#include "analysis/fundamental.h"
#include "analysis/marks.h"
#include "analysis/note_table.h"
#include "analysis/partial.h"
#include "analysis/spectrum.h"
#include "core/json_text.h"
#include "core/panel_ids.h"
#include "core/state.h"
#include "core/tuner.h"
#include "platform/sources/sound_file.h"
#include "platform/userint.h"
#include "reading/string_reading.h"

namespace {

// The panel's threshold control takes 0 to 10 (the panel file's range, and
// the tuner's set-up sets it again).
constexpr int kThresholdHighest = 10;

struct Options {
  double at = 0.0;
  int shift = kDefaultShift;
  int points = kSpectrumBins;
  int threshold = 3;
  bool firstPeak = false;
  bool json = false;
  bool precise = false;  // adds the string reading of each record
  double a4 = 440.0;
  std::vector<std::string> files;
  // Given as text and read with strtod once checked: CLI11 reads a double
  // through a long double, which may round a decimal to another double.
  std::string atText, a4Text;
};

// What needs several values together; refuses the command line (exit 2) on
// the first that does not fit. Each value alone was checked as it was read.
void checkOptions(Options* options) {
  if (!options->atText.empty()) options->at = std::strtod(options->atText.c_str(), nullptr);
  if (!options->a4Text.empty()) {
    // The partials' cents are always on A4 = 440 Hz; only the string reading has an A4.
    if (!options->precise) refuse("--a4 needs --precise (the partials' cents are always on A4 = 440 Hz)");
    options->a4 = std::strtod(options->a4Text.c_str(), nullptr);
  }
  if (options->files.empty()) refuse("no sound file given");
  if (options->shift + options->points > kRecordSamples) {
    refuse("--shift plus --points must not exceed 66536 (the record's length)");
  }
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

// A C text as a JSON string, or null for a null pointer.
nlohmann::ordered_json jsonText(const char* text) {
  return text != nullptr ? nlohmann::ordered_json(text) : nlohmann::ordered_json(nullptr);
}

// A bin number: a whole number held in a double, written as a JSON integer.
nlohmann::ordered_json jsonBin(double bin) {
  if (std::isfinite(bin) && bin == std::trunc(bin) && std::fabs(bin) < 9e15) {
    return static_cast<long long>(bin);
  }
  return bin;
}

struct Measurement {
  long long offset = 0;
  double level = 0.0;
  int estimate = -1;
  bool found = false;
  bool precise = false;  // `string` was read
  StringReading string;
};

// The string reading as its JSON object, or null when no string was found.
// Its numbers are written in round-trip precision with whole numbers as
// 440.0, unlike the partials' shortest text, so the object is written on its
// own and spliced into the line (jsonLine takes one number text per line).
std::string stringJson(const StringReading& r) {
  if (!r.found) return "null";
  nlohmann::ordered_json partials = nlohmann::ordered_json::array();
  for (const PartialReading& p : r.partials) {
    partials.push_back({{"number", p.number},
                        {"frequency", p.frequency},
                        {"amplitude_db", p.amplitudeDb},
                        {"snr_db", p.snrDb},
                        {"uncertainty_cents", p.uncertaintyCents},
                        {"used", p.used}});
  }
  const nlohmann::ordered_json object = {{"key", r.key},
                                         {"key_number", r.keyNumber},
                                         {"a4", r.a4},
                                         {"f0", r.f0},
                                         {"partial1", r.partial1},
                                         {"cents", r.cents},
                                         {"cents_uncertainty", r.centsUncertainty},
                                         {"B", r.B},
                                         {"B_uncertainty", r.BUncertainty},
                                         {"partials", std::move(partials)}};
  return jsonLine(object, roundTripNumber);
}

// `line` (one JSON object) with the member `key`: `value` (JSON text) added last.
std::string withLastMember(std::string line, const std::string& key, const std::string& value) {
  line.insert(line.size() - 1, ", \"" + key + "\": " + value);
  return line;
}

void printJson(const std::string& file, const Options& o, const Measurement& m) {
  nlohmann::ordered_json partials = nlohmann::ordered_json::array();
  if (m.found) {
    for (int j = 0; j < hamonics; j++) {
      partials.push_back({{"number", j + 1},
                          {"bin", jsonBin(ifp[j])},
                          {"peak", apmax[j]},
                          {"frequency", fp[j]},
                          {"key", jsonText(namep[j])},
                          {"cents", cent[j]},
                          {"cents_text", jsonText(centStr[j])},
                          {"marked", isMarked(centStr[j])}});
    }
  }
  const nlohmann::ordered_json line = {{"file", file},
                                       {"offset", m.offset},
                                       {"shift", shift},
                                       {"points", points},
                                       {"threshold", threshold},
                                       {"first_peak", o.firstPeak},
                                       {"level", m.level},
                                       {"fundamental_estimate", m.estimate},
                                       {"note", jsonText(m.found ? namep[0] : nullptr)},
                                       {"partials", std::move(partials)}};
  std::string text = jsonLine(line, shortestNumber);
  if (m.precise) text = withLastMember(std::move(text), "string", stringJson(m.string));
  printLine(text);
}

// The string reading's lines of the text form.
void printStringTable(const StringReading& r) {
  if (!r.found) {
    std::printf("  string: none (no string found)\n");
    return;
  }
  std::printf("  string: %s (key %d), %+.2f +/- %.2g cents on A4 = %.1f Hz\n", r.key.c_str(), r.keyNumber,
              r.cents, r.centsUncertainty, r.a4);
  std::printf("  string: f0 %.4f Hz, partial 1 %.4f Hz (%s), B %.3e +/- %.1e\n", r.f0, r.partial1,
              r.partial1Measured ? "measured" : "from the fit", r.B, r.BUncertainty);
  std::printf("  %-7s %14s %8s %8s %10s  %s\n", "partial", "frequency/Hz", "dBFS", "SNR/dB", "+/-cents", "used");
  for (const PartialReading& p : r.partials) {
    std::printf("  %-7d %14.4f %8.1f %8.1f %10.2g  %s\n", p.number, p.frequency, p.amplitudeDb, p.snrDb,
                p.uncertaintyCents, p.used ? "yes" : "no");
  }
}

void printTable(const std::string& file, const Measurement& m) {
  std::printf("%s\n", file.c_str());
  std::printf("  level %.1f %%, fundamental estimate %d Hz\n", m.level, m.estimate);
  if (!m.found) {
    std::printf("  note: none (no fundamental found)\n");
    if (m.precise) printStringTable(m.string);
    return;
  }
  std::printf("  note: %s\n", namep[0] != nullptr ? namep[0] : "-");
  std::printf("  %-7s %14s  %-4s %s\n", "partial", "frequency/Hz", "key", "cents");
  for (int j = 0; j < hamonics; j++) {
    std::printf("  %-7d %14.3f  %-4s %s\n", j + 1, fp[j], namep[j] != nullptr ? namep[j] : "-",
                centStr[j]);
  }
  if (m.precise) printStringTable(m.string);
}

// Loads the record of one file into waveIn; false with a message on failure.
// Only the record's own samples are read and converted (the file may be far
// longer than the record), and each sample of waveIn is written once: what
// the file does not hold is silence. At the capture rate only the samples
// measured (`shift`, `points` long) are read, the rest of the record being
// silence: a short record costs a short read.
bool loadRecord(const std::string& file, long long offset, int shift, int points) {
  int got = 0;
  std::string error;
  SoundFileInfo info;
  if (!readSoundSpan(file, offset + shift, points, waveIn + shift, &got, &error, &info)) {
    std::fprintf(stderr, "piano-tuning analyze: %s\n", error.c_str());
    return false;
  }
  if (info.fileRate == kCaptureRate) {
    std::fill(waveIn, waveIn + shift, short{0});
    std::fill(waveIn + shift + points, waveIn + kRecordSamples, short{0});
    got = static_cast<int>(std::clamp<long long>(info.fileFrames - offset, 0, kRecordSamples));
  } else if (!readSoundSpan(file, offset, kRecordSamples, waveIn, &got, &error)) {
    // Converted: the whole record, as the converter's samples fall there.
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
  // The command's own options are not the run-time's: it starts with none.
  if (InitCVIRTE(nullptr, RuntimeOptions{}, nullptr) == 0) {
    std::fprintf(stderr, "piano-tuning analyze: the run-time could not be started\n");
    return false;
  }
  registerTunerCallbacks();
  panelHandle = LoadPanel(0, panelFileName(), PANEL);
  if (panelHandle < 0) {
    std::fprintf(stderr, "piano-tuning analyze: %s\n", PanelLoadError());
    panelHandle = 0;
    return false;
  }
  if (std::string why; !panelHasNeededControls(panelHandle, &why)) {
    std::fprintf(stderr, "piano-tuning analyze: %s: %s\n", panelFileName(), why.c_str());
    DiscardPanel(panelHandle);
    panelHandle = 0;
    return false;
  }
  return true;
}

// Sets an integer control; false when the panel did not take the value (a
// panel file whose control allows less than the option does).
bool setControl(int control, int value) {
  SetCtrlVal(panelHandle, control, value);
  int shown = value + 1;
  GetCtrlVal(panelHandle, control, &shown);
  return shown == value;
}

// The refusal of a value the panel did not take, with the control's range.
std::string panelRefusal(int control, const char* option, int value) {
  int low = 0;
  int high = 0;
  if (GetCtrlAttribute(panelHandle, control, kAttrMinValue, &low) != kUiOk ||
      GetCtrlAttribute(panelHandle, control, kAttrMaxValue, &high) != kUiOk) {
    return std::string("the panel file's control of ") + option + " does not take " + std::to_string(value);
  }
  return std::string(option) + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
         " (the range in " + panelFileName() + "), not '" + std::to_string(value) + "'";
}

int analyzeRun(const Options& options) {
  if (!startPanel()) return 1;
  // The command takes any shift the record allows; the window's control
  // stops at 1000, as it is there to leave out the hammer's noise.
  SetCtrlAttribute(panelHandle, PANEL_SHIFT, kAttrMaxValue, kRecordSamples - 1);
  const struct {
    int control;
    int value;
    const char* option;
  } settings[] = {{PANEL_SHIFT, options.shift, "--shift"},
                  {PANEL_POINTS, options.points, "--points"},
                  {PANEL_THRESHOLD, options.threshold, "--threshold"},
                  {PANEL_FIRST_PEAK, options.firstPeak ? 1 : 0, "--first-peak"}};
  for (const auto& s : settings) {
    if (!setControl(s.control, s.value)) {
      return refuseAfterParsing("piano-tuning analyze", panelRefusal(s.control, s.option, s.value));
    }
  }
  scaleArray();
  updateSensitivity();

  const long long offset = std::llround(options.at * 44100.0);
  int status = 0;
  for (const std::string& file : options.files) {
    clearResults();
    if (!loadRecord(file, offset, options.shift, options.points)) {
      status = 1;
      continue;
    }
    Measurement m;
    m.offset = offset;
    measureRecord();
    m.level = lastInputLevel();
    m.found = partial(afwaveIn, points, hamonics) >= 0;
    m.estimate = lastFundamentalEstimate();
    if (options.precise) {
      // The record the partials were measured on: from --shift, --points long.
      m.precise = true;
      readRecordString(options.a4, &m.string);
      if (!m.string.error.empty()) {
        std::fprintf(stderr, "piano-tuning analyze: warning: %s: no string reading: %s\n", file.c_str(),
                     m.string.error.c_str());
      }
    }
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

}  // namespace

Subcommand addAnalyzeCommand(CLI::App& program) {
  auto options = std::make_shared<Options>();
  CLI::App* command = program.add_subcommand("analyze", "analyse sound files without a window");
  command->add_option("FILE", options->files, "sound files to analyse (after --: names that begin with -)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("");
  command->add_option("--at", options->atText, "start of the record in each file (default 0)")
      ->type_name("SECONDS")
      // The bound keeps the sample offset well inside a 64-bit integer.
      ->check(numberIn(0.0, 1e9, "a number of seconds from 0 to 1e9"));
  command->add_option("--shift", options->shift,
                      "samples skipped at the start of the record, 0..66535 (default 1000)")
      ->type_name("N")
      ->transform(wholeNumberIn(0, kRecordSamples - 1, "a whole number from 0 to 66535"));
  command->add_option("--points", options->points,
                      "samples transformed, 1..65536, shift + points <= 66536 (default 65536)")
      ->type_name("N")
      ->transform(wholeNumberIn(1, kSpectrumBins, "a whole number from 1 to 65536"));
  command->add_option("--threshold", options->threshold, "sensitivity exponent (default 3)")
      ->type_name("T")
      ->transform(wholeNumberIn(0, kThresholdHighest, "a whole number from 0 to 10"));
  command->add_flag("--first-peak", options->firstPeak, "fundamental = first peak at or above 1710.6 Hz");
  command->add_flag("--json", options->json, "one JSON object per file and line");
  command->add_flag("--precise", options->precise,
                    "add the string reading: key, partial 1 in cents with its uncertainty, B");
  command->add_option("--a4", options->a4Text, "A4 of the string reading, 400-480 (default 440; with --precise)")
      ->type_name("HZ")
      ->check(a4Value());
  command->callback([options] { checkOptions(options.get()); });
  return {command, [options] { return analyzeRun(*options); }};
}
