// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `piano-tuning beats SOUND`: the beat counter on a sound file, with no
// window and no sound device: one line per second of sound, each the rate
// over the sound up to that second, as the panel would show it. Without a
// rate the confidence is 0.0: the estimator's share then measures a
// periodicity too shallow, too short or too weak to count (a clean string's
// faint ripple explains most of its tiny variation), which would only
// mislead a reader. With --interval the counter listens where the two keys'
// coinciding partials meet on the piano's targets, and each line also gives
// the rate the targets predict.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/option_checks.h"
#include "beat/beat_rate.h"
#include "beat/interval_band.h"
#include "core/json_text.h"
#include "piano/interval_checks.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "platform/sources/sound_file.h"

namespace {

struct BeatsOptions {
  std::string file;
  bool json = false;
  std::string interval;  // "F3:A3", or empty: the whole sound
  std::string piano;
  std::optional<IntervalBeat> beat;  // the interval on the targets
};

// The two keys on the piano's targets (the file's, or a typical grand's);
// refuses what is no interval the counter knows.
IntervalBeat intervalOnTargets(const BeatsOptions& o) {
  const std::optional<std::pair<int, int>> keys = keyPairFromText(o.interval);
  if (!keys) refuse("--interval needs two keys as LOWER:UPPER, e.g. F3:A3, not '" + o.interval + "'");
  Piano piano;
  if (!o.piano.empty()) {
    const PianoFileResult read = readPianoFile(o.piano);
    if (!read.piano) refuse("--piano: " + read.error);
    piano = *read.piano;
  }
  try {
    return intervalBeat(pianoTargets(piano).curve, keys->first, keys->second);
  } catch (const std::invalid_argument& e) {
    refuse("--interval: " + std::string(e.what()));
  }
}

// "M3 F3-A3: partials 5:4 at 873.52 and 880.42 Hz, target 6.90 beats/s (wide)".
std::string intervalLine(const IntervalBeat& b) {
  char line[160];
  std::snprintf(line, sizeof line, "%s %s-%s: partials %d:%d at %.2f and %.2f Hz, target %.2f beats/s (%s)",
                std::string(b.interval.name).c_str(), keyName(b.lowerKey).c_str(), keyName(b.upperKey).c_str(),
                b.interval.lower, b.interval.upper, b.lowerHz, b.upperHz, b.rate, b.wide ? "wide" : "narrow");
  return line;
}

// Two decimals, as the panel shows them: finer digits would claim more than
// the counter knows (its goal is 2 % or 0.03 Hz).
double twoDecimals(double value) { return std::round(value * 100.0) / 100.0; }

void printRate(const BeatRate& r, const BeatsOptions& o) {
  const bool json = o.json;
  if (json) {
    nlohmann::ordered_json line;
    line["time"] = r.time;
    if (r.found) {
      line["rate"] = twoDecimals(r.rate);
      line["confidence"] = twoDecimals(r.confidence);
    } else {
      line["rate"] = nullptr;
      line["confidence"] = 0.0;
    }
    if (o.beat) line["target"] = twoDecimals(o.beat->rate);
    printLine(jsonLine(line, roundTripNumber));
    return;
  }
  char line[120];
  if (r.found) {
    std::snprintf(line, sizeof line, "%6.1f s  %5.2f beats/s  confidence %.2f", r.time, r.rate, r.confidence);
  } else {
    std::snprintf(line, sizeof line, "%6.1f s      - beats/s", r.time);
  }
  printLine(line);
}

int beatsRun(const BeatsOptions& o) {
  // Read as it is counted, a second at a time: a long sound costs no memory.
  SoundFileReader sound;
  std::string error;
  if (!sound.open(o.file, &error)) {
    std::fprintf(stderr, "piano-tuning beats: %s\n", error.c_str());
    return 1;
  }
  if (o.beat && !o.json) printLine(intervalLine(*o.beat));
  BeatRatesPerSecond perSecond(kCaptureRate, o.beat ? intervalBand(*o.beat) : BeatBand{});
  std::vector<short> block(kCaptureRate);
  std::vector<BeatRate> rates;
  for (size_t got; (got = sound.read(block.data(), block.size())) > 0;) {
    rates.clear();
    perSecond.feed(std::span<const int16_t>(reinterpret_cast<const int16_t*>(block.data()), got), &rates);
    for (const BeatRate& r : rates) printRate(r, o);
  }
  std::fflush(stdout);
  if (!sound.problem().empty()) {
    std::fprintf(stderr, "piano-tuning beats: %s\n", sound.problem().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

Subcommand addBeatsCommand(CLI::App& program) {
  auto options = std::make_shared<BeatsOptions>();
  CLI::App* command =
      program.add_subcommand("beats", "beat mode's count of the beats per second on a sound file, no window");
  command->add_option("SOUND", options->file, "sound file")->required()->type_name("");
  command->add_flag("--json", options->json, "one JSON object per second of sound and line");
  command->add_option("--interval", options->interval,
                      "count two keys struck together (" + intervalNames() + " apart)")
      ->type_name("LOWER:UPPER")
      ->check(textValue("two keys as LOWER:UPPER"));
  command->add_option("--piano", options->piano, "the piano whose targets place their partials (default: a grand's)")
      ->type_name("FILE")
      ->check(textValue("a piano file"));
  command->callback([options] {
    if (!options->interval.empty()) options->beat = intervalOnTargets(*options);
  });
  return {command, [options] { return beatsRun(*options); }};
}
