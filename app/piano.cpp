// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `piano-tuning sample`, `piano-tuning curve` and `piano-tuning checks`: the
// piano file from the command line. `sample` reads single strings from sound
// files into the file; `curve` prints the targets the Tune view and the Piano
// view use, from the same pianoTargets() call; `checks` the beat rates of the
// intervals a technician checks by ear, on those targets.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/option_checks.h"
#include "app/piano_sampling.h"
#include "core/json_text.h"
#include "piano/interval_checks.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "piano/pitch_raise.h"
#include "platform/sources/sound_file.h"
#include "reading/string_reading.h"

namespace {

// ------------------------------------------------------------------ sample

struct SampleOptions {
  std::string piano;
  std::string key;
  std::vector<std::string> sounds;
  double a4 = 0.0;  // 0: the piano file's (a given --a4 is checked to lie in 400..480)
  int keyNumber = -1;
};

// The stretch of a sound file the string is read from: a strike's first
// milliseconds smear every partial, so the record starts 1000 samples (23 ms)
// after the strike, the first sample that reaches a tenth of the loudest,
// and holds up to 65536 samples, as the pitch measurement's record does from
// its default shift. The strike is looked for in the sound's first minute
// (all of a sound that is shorter), and the file is read no further than
// that and the record after it: a long recording costs neither the memory
// nor the time of decoding it whole.
constexpr size_t kRecordAfterOnset = 1000;
constexpr size_t kSampleRecord = 65536;
constexpr size_t kStrikeSearch = size_t{60} * kCaptureRate;

// Up to `n` samples more from `sound` onto the end of `samples`.
void readMore(SoundFileReader& sound, size_t n, std::vector<short>* samples) {
  const size_t had = samples->size();
  samples->resize(had + n);
  size_t got = 0;
  for (size_t part; got < n && (part = sound.read(samples->data() + had + got, n - got)) > 0;) got += part;
  samples->resize(had + got);
}

// The record of `file` after its strike, or false with `error` set.
bool readRecordAfterOnset(const std::string& file, std::vector<short>* record, std::string* error) {
  SoundFileReader sound;
  if (!sound.open(file, error)) return false;
  std::vector<short> samples;
  readMore(sound, kStrikeSearch, &samples);
  int peak = 0;
  for (const short s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  size_t onset = 0;
  while (onset < samples.size() && std::abs(static_cast<int>(samples[onset])) * 10 < peak) ++onset;
  const size_t start = onset + kRecordAfterOnset;
  // A strike late in the first minute has its record run on past it.
  if (start + kSampleRecord > samples.size() && samples.size() == kStrikeSearch) {
    readMore(sound, start + kSampleRecord - samples.size(), &samples);
  }
  if (!sound.problem().empty()) {
    *error = sound.problem();
    return false;
  }
  const size_t from = std::min(samples.size(), start);
  const size_t length = std::min(kSampleRecord, samples.size() - from);
  record->assign(samples.begin() + static_cast<std::ptrdiff_t>(from),
                 samples.begin() + static_cast<std::ptrdiff_t>(from + length));
  return true;
}

void printReading(const std::string& file, const StringReading& r) {
  std::printf("%s: %-4s f0 %10.4f Hz  B %.4e +/- %.1e  partial 1 %+7.2f c +/- %.2f c  (%zu partials)\n",
              file.c_str(), r.key.c_str(), r.f0, r.B, r.BUncertainty, r.cents, r.centsUncertainty,
              r.partials.size());
}


int sampleRun(const SampleOptions& o) {
  const PianoFileResult read = openPianoFile(o.piano);
  if (!read.piano) {  // checked when the line was parsed; the file changed since
    return refuseAfterParsing("piano-tuning sample", "--piano: " + read.error);
  }
  ReadingOptions reading;
  reading.a4 = o.a4 > 0.0 ? o.a4 : read.piano->a4;
  // --a4 is the A4 of a piano this command starts; a piano that has one
  // keeps it, and the strings are read against --a4 for this run only.
  const bool newPiano = !std::filesystem::exists(o.piano);
  if (o.a4 > 0.0 && !newPiano && o.a4 != read.piano->a4) {
    std::fprintf(stderr, "piano-tuning sample: --a4 %.1f Hz for this run: %s keeps its A4 of %.1f Hz\n", o.a4,
                 o.piano.c_str(), read.piano->a4);
  }
  int refused = 0;
  std::vector<SampledString> found;
  for (const std::string& file : o.sounds) {
    std::vector<short> record;
    std::string error;
    if (!readRecordAfterOnset(file, &record, &error)) {
      std::fprintf(stderr, "piano-tuning sample: %s; not added\n", error.c_str());
      ++refused;
      continue;
    }
    const StringReading r = readString(
        std::span<const int16_t>(reinterpret_cast<const int16_t*>(record.data()), record.size()), kCaptureRate,
        reading);
    if (!r.found || r.keyNumber < 0) {
      std::fprintf(stderr, "piano-tuning sample: %s: %s; not added\n", file.c_str(),
                   r.error.empty() ? "no string found in the sound" : r.error.c_str());
      ++refused;
      continue;
    }
    printReading(file, r);
    if (const std::string several = severalStringsRefusal(r, std::span<const int16_t>(reinterpret_cast<const int16_t*>(record.data()), record.size()), kCaptureRate);
        !several.empty()) {
      std::fprintf(stderr, "piano-tuning sample: %s: %s; not added\n", file.c_str(), several.c_str());
      ++refused;
      continue;
    }
    if (o.keyNumber >= 0 && r.keyNumber != o.keyNumber) {
      std::fprintf(stderr, "piano-tuning sample: %s: reads as %s, not %s; not added\n", file.c_str(),
                   r.key.c_str(), o.key.c_str());
      ++refused;
      continue;
    }
    found.push_back(sampledFrom(r));
  }
  if (found.empty()) {
    // Every sound was refused: the file stays as it was, or is not made.
    std::printf("%s: no string added, the file %s\n", o.piano.c_str(),
                std::filesystem::exists(o.piano) ? "is left as it was" : "is not created");
    std::fflush(stdout);
    return 1;
  }
  // Into the file as it is now, under its lock: a string another writer
  // added meanwhile stays, and the counts are against it.
  int added = 0;     // keys the piano had no string of
  int replaced = 0;  // keys sampled again
  const PianoUpdate saved = updatePianoFile(o.piano, [&](Piano& piano) {
    if (newPiano && o.a4 > 0.0 && piano.strings.empty()) piano.a4 = o.a4;
    added = replaced = 0;
    for (const SampledString& s : found) ++(addSampledString(&piano, s) ? replaced : added);
    return true;
  });
  if (!saved.error.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "piano-tuning sample: %s\n", saved.error.c_str());
    return 1;
  }
  // "2 strings added, 11 replaced", "13 strings replaced", "1 string added".
  std::string counts;
  for (const auto& [n, what] : {std::pair{added, "added"}, std::pair{replaced, "replaced"}}) {
    if (n == 0) continue;
    counts += counts.empty() ? std::to_string(n) + (n == 1 ? " string " : " strings ") + what
                             : ", " + std::to_string(n) + " " + what;
  }
  std::printf("%s: %s, %zu sampled in all\n", o.piano.c_str(), counts.c_str(), saved.piano.strings.size());
  std::fflush(stdout);
  return refused > 0 ? 1 : 0;
}

// ------------------------------------------------------------------- curve

struct CurveOptions {
  std::string piano;
  double a4 = 440.0;
  bool a4Given = false;  // else the piano file's
  std::string temperament, temperamentOctave, octaves, size;
  bool json = false;
  bool raise = false;       // with each key's pitch-raise overpull
  std::string overpull;     // the shares, "bass=20,..."; "" the file's
  double deadBand = -1.0;   // cents; negative: the file's
  Piano resolved;  // the piano with every override applied
};

// "bass=6:3,middle=4:2,treble=2:1", any of the three, in any order, into
// `types`; false when the text is not that.
bool readOctaves(const std::string& text, OctaveTypes* types) {
  if (text.empty()) return false;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = item.substr(0, eq);
    const auto type = octaveTypeFromText(item.substr(eq + 1));
    Register reg{};
    OctaveType* slot = nullptr;
    if (name == "bass") {
      reg = Register::Bass;
      slot = &types->bass;
    } else if (name == "middle") {
      reg = Register::Middle;
      slot = &types->middle;
    } else if (name == "treble") {
      reg = Register::Treble;
      slot = &types->treble;
    }
    if (slot == nullptr || !type || !octaveTypeAllowed(reg, *type)) return false;
    *slot = *type;
    at = comma + 1;
  }
  return true;
}

// "equal, werckmeister3, .. or meantone".
std::string temperamentNames() {
  const std::span<const Temperament> all = allTemperaments();
  std::string names;
  for (size_t i = 0; i < all.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + std::string(temperamentName(all[i]));
  }
  return names;
}

// The piano with every override applied; each value was checked as it was
// read, so only the piano file and the settings together can be refused.
void resolveCurve(CurveOptions* o) {
  Piano piano;
  if (!o->piano.empty()) {
    const PianoFileResult read = readPianoFile(o->piano);
    if (!read.piano) refuse("--piano: " + read.error);
    piano = *read.piano;
  }
  if (o->a4Given) piano.a4 = o->a4;
  if (!o->temperament.empty()) piano.temperament = *temperamentFromName(o->temperament);
  if (!o->temperamentOctave.empty()) piano.temperamentOctave = *temperamentOctaveFromText(o->temperamentOctave);
  if (!o->octaves.empty()) readOctaves(o->octaves, &piano.octaves);
  if (!o->size.empty()) piano.size = o->size == "grand" ? PianoSize::Grand : PianoSize::Upright;
  if (const auto why = checkTuningSettings(tuningSettings(piano))) refuse(*why);
  if (!o->raise && (!o->overpull.empty() || o->deadBand >= 0.0)) {
    refuse(std::string(o->overpull.empty() ? "--dead-band" : "--overpull") + " is for a pitch raise: add --raise");
  }
  if (o->raise && piano.pitchRaise.measured.empty()) {
    refuse("--raise needs --piano FILE holding the pitches measured before a raise (the Tune view's "
           "\"Pitch raise\", p)" + (o->piano.empty() ? std::string() : "; " + o->piano + " holds none"));
  }
  if (!o->overpull.empty()) readOverpullShares(o->overpull, &piano.pitchRaise.settings.shares);
  if (o->deadBand >= 0.0) piano.pitchRaise.settings.deadBandCents = o->deadBand;
  o->resolved = piano;
}

// The targets of the resolved piano, or nothing after saying why.
std::optional<PianoTargets> targetsOf(const CurveOptions& o, const char* command) {
  try {
    return pianoTargets(o.resolved);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "piano-tuning %s: %s\n", command, e.what());
    return std::nullopt;
  }
}

int curveRun(const CurveOptions& o) {
  const std::optional<PianoTargets> found = targetsOf(o, "curve");
  if (!found) return 1;
  const PianoTargets& targets = *found;
  const std::optional<PitchRaisePlan> raise =
      o.raise ? std::optional(pianoPitchRaise(o.resolved, targets.curve)) : std::nullopt;
  if (o.json) {
    nlohmann::ordered_json curve = curveJson(targets.curve);
    if (raise) addPitchRaiseJson(&curve, *raise);
    std::printf("%s\n", jsonLine(curve, roundTripNumber).c_str());
    std::fflush(stdout);
    return 0;
  }
  std::printf("%s\n", targetsOrigin(o.resolved, targets).c_str());
  std::printf("%s\n", targets.bCurve.note.c_str());
  if (raise) {
    const PitchRaiseSettings& s = raise->settings;
    std::printf("pitch raise from %d measured keys: overpull %g %% of the deficit in the bass, %g %% in the middle, "
                "%g %% in the treble, none within +/-%g cents\n",
                raise->measuredKeys, s.shares.bass, s.shares.middle, s.shares.treble, s.deadBandCents);
  }
  std::printf("%-4s %4s %11s %9s %11s %7s %11s%s\n", "key", "no.", "B", "cents", "Hz", "partial", "partial Hz",
              raise ? "   present  overpull" : "");
  for (const KeyTarget& k : targets.curve.keys) {
    std::printf("%-4s %4d %11.4e %+9.2f %11.4f %7d %11.4f", keyName(k.key).c_str(), k.key, k.B, k.centsFromEqual,
                k.partial1Hz, k.listenedPartial, k.listenedHz);
    if (raise) {
      const size_t i = static_cast<size_t>(k.key);
      std::printf(" %+9.2f %+9.2f", raise->presentCents[i], raise->overpullCents[i]);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
  return 0;
}

// ------------------------------------------------------------------ checks

// One row per key, the beat rate of each checked interval upward: "+6.90"
// wide, "-0.45" narrow, blank where the upper key is off the keyboard.
void printChecks(const std::vector<IntervalBeat>& beats) {
  const std::span<const CheckInterval> intervals = checkedIntervals();
  std::printf("beats per second of each interval upward on the targets (+ wide, - narrow), with its partials\n");
  std::string head = "key ";
  for (const CheckInterval& i : intervals) {
    char cell[16];
    std::snprintf(cell, sizeof cell, " %9s", (std::string(i.name) + " " + std::to_string(i.lower) + ":" +
                                              std::to_string(i.upper)).c_str());
    head += cell;
  }
  std::printf("%s\n", head.c_str());
  size_t at = 0;
  for (int key = 0; key < kKeyCount; ++key) {
    char name[8];
    std::snprintf(name, sizeof name, "%-4s", keyName(key).c_str());
    std::string row = name;
    for (const CheckInterval& i : intervals) {
      char cell[16] = "          ";
      if (at < beats.size() && beats[at].lowerKey == key && beats[at].interval.name == i.name) {
        std::snprintf(cell, sizeof cell, " %+9.2f", beats[at].wide ? beats[at].rate : -beats[at].rate);
        ++at;
      }
      row += cell;
    }
    row.erase(row.find_last_not_of(' ') + 1);
    std::printf("%s\n", row.c_str());
  }
}

int checksRun(const CurveOptions& o) {
  const std::optional<PianoTargets> targets = targetsOf(o, "checks");
  if (!targets) return 1;
  const std::vector<IntervalBeat> beats = checkIntervals(targets->curve);
  if (o.json) {
    std::printf("%s\n", jsonLine(checksJson(beats), roundTripNumber).c_str());
  } else {
    std::printf("%s\n", targetsOrigin(o.resolved, *targets).c_str());
    printChecks(beats);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

Subcommand addSampleCommand(CLI::App& program) {
  auto options = std::make_shared<SampleOptions>();
  CLI::App* command =
      program.add_subcommand("sample", "read single strings from sound files into a piano file");
  command->add_option("--piano", options->piano, "the piano file (created when absent)")
      ->required()
      ->type_name("FILE")
      ->check(textValue("a piano file"));
  command->add_option("--key", options->key, "the key every sound must read as (A0..C8)")
      ->type_name("KEY")
      ->check(keyValue());
  command->add_option("--a4", options->a4,
                      "A4 in Hz the cents are read against: a new piano's A4 (default: the file's)")
      ->type_name("HZ")
      ->check(a4Value());
  command->add_option("SOUND", options->sounds, "sound files, one single string each")->required()->type_name("");
  command->callback([options] {
    if (!options->key.empty()) options->keyNumber = keyFromName(options->key).value_or(-1);
    refuseUnsaveablePiano(options->piano);
  });
  return {command, [options] { return sampleRun(*options); }};
}

namespace {

// The piano and the settings that override its file's, as `curve` and
// `checks` both take them; `json` says what --json gives.
void addCurveOptions(CLI::App* command, const std::shared_ptr<CurveOptions>& options, const std::string& json) {
  command->add_option("--piano", options->piano, "the piano file (default: typical B, no strings)")
      ->type_name("FILE")
      ->check(textValue("a piano file"));
  CLI::Option* a4 = command->add_option("--a4", options->a4, "A4 in Hz, 400-480 (default: the file's, else 440)")
                        ->type_name("HZ")
                        ->check(a4Value());
  command->add_option("--temperament", options->temperament,
                      "equal, werckmeister3, kirnberger3, vallotti, young2 or meantone")
      ->type_name("NAME")
      ->check(valueWhere("one of " + temperamentNames(),
                         [](const std::string& name) { return temperamentFromName(name).has_value(); }));
  command->add_option("--temperament-octave", options->temperamentOctave, "the octave set by the temperament")
      ->type_name("F3-F4|A3-A4")
      ->check(oneOf({"F3-F4", "A3-A4"}));
  command->add_option("--octaves", options->octaves, "octave types per register")
      ->type_name("bass=6:3,middle=4:2,treble=2:1")
      ->check(valueWhere("REGISTER=A:B[,...] with bass 6:3, 4:2 or 10:5, middle 4:2 or 2:1, treble 2:1, 4:1 or 3:1",
                         [](const std::string& text) {
                           OctaveTypes types;
                           return readOctaves(text, &types);
                         }));
  command->add_option("--size", options->size, "typical B for this size when too few strings are sampled")
      ->type_name("grand|upright")
      ->check(oneOf({"grand", "upright"}));
  command->add_flag("--json", options->json, json);
  command->callback([options, a4] {
    options->a4Given = a4->count() > 0;
    resolveCurve(options.get());
  });
}

}  // namespace

Subcommand addCurveCommand(CLI::App& program) {
  auto options = std::make_shared<CurveOptions>();
  CLI::App* command = program.add_subcommand("curve", "print the stretched target of every key");
  addCurveOptions(command, options, "the targets as one JSON object");
  command->add_flag("--raise", options->raise,
                    "add each key's pitch-raise overpull, from the pitches the piano\nfile holds measured before a raise");
  command->add_option("--overpull", options->overpull,
                      "with --raise: the share of the deficit per register, per cent\n(default: the file's, else "
                      "bass=20,middle=25,treble=30)")
      ->type_name("bass=20,middle=25,treble=30")
      ->check(valueWhere("REGISTER=PERCENT[,...] with the registers bass, middle and treble, each 0 to 100",
                         [](const std::string& text) {
                           OverpullShares shares;
                           return readOverpullShares(text, &shares);
                         }));
  command->add_option("--dead-band", options->deadBand,
                      "with --raise: no overpull for keys within this many cents of\ntheir target (0-50, default: "
                      "the file's, else 2)")
      ->type_name("CENTS")
      ->check(numberIn(0.0, kMostDeadBandCents, "a number of cents from 0 to 50"));
  return {command, [options] { return curveRun(*options); }};
}

Subcommand addChecksCommand(CLI::App& program) {
  auto options = std::make_shared<CurveOptions>();
  CLI::App* command = program.add_subcommand(
      "checks", "print the beat rates of every key's M3, M6, P4, P5, M10 and M17 on the targets");
  addCurveOptions(command, options, "the rates as one JSON object");
  return {command, [options] { return checksRun(*options); }};
}
