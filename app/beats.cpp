// `piano-tuning beats SOUND`: the beat counter on a sound file, with no
// window and no sound device: one line per second of sound, each the rate
// over the sound up to that second, as the panel would show it. Without a
// rate the confidence is 0.0: the estimator's share then measures a
// periodicity too shallow, too short or too weak to count (a clean string's
// faint ripple explains most of its tiny variation), which would only
// mislead a reader.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/cli.h"
#include "beat/beat_rate.h"
#include "core/json_text.h"
#include "platform/sources/sound_file.h"

namespace {

struct BeatsOptions {
  std::string file;
  bool json = false;
};

// Two decimals, as the panel shows them: finer digits would claim more than
// the counter knows (its goal is 2 % or 0.03 Hz).
double twoDecimals(double value) { return std::round(value * 100.0) / 100.0; }

void printRate(const BeatRate& r, bool json) {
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
  BeatRatesPerSecond perSecond(kCaptureRate);
  std::vector<short> block(kCaptureRate);
  std::vector<BeatRate> rates;
  for (size_t got; (got = sound.read(block.data(), block.size())) > 0;) {
    rates.clear();
    perSecond.feed(std::span<const int16_t>(reinterpret_cast<const int16_t*>(block.data()), got), &rates);
    for (const BeatRate& r : rates) printRate(r, o.json);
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
  return {command, [options] { return beatsRun(*options); }};
}
