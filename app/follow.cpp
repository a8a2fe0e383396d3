// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// `piano-tuning follow SOUND`: the Tune view's reading on a sound file, with
// no window and no sound device: one line per reading (43 a second of sound),
// and with --keep the keys held in tune kept in the piano file as the Tune
// view keeps them. Nothing is written without --keep.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/option_checks.h"
#include "app/tune_setup.h"
#include "core/json_text.h"
#include "live/session.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "platform/sources/sound_file.h"

namespace {

// The highest partial the Tune view listens to.
constexpr int kHighestPartial = 32;

// One instance is shared by the parser, its callback and the run: CLI11 writes the option values,
// the callback derives a4Given and keyNumber from them, and followRun only reads the result.
struct FollowOptions {
  std::string file;
  std::string key;  // locks the key when given
  int partial = 0;
  double a4 = 440.0;
  bool a4Given = false;  // over the piano file's A4, for this run
  std::string piano;
  bool keep = false;
  bool json = false;
  // Stays -1 when no key is named, and followRun then leaves the session to follow the notes; 0
  // and up is a key to lock.
  int keyNumber = -1;
};

// A key kept as tuned: one line saying so.
void printKept(const tune::SessionReading& r, const std::string& file, const std::string& error, bool json) {
  // An empty error means the key was written. In JSON the error member appears only on failure,
  // while kept is present either way.
  if (json) {
    nlohmann::ordered_json line;
    line["time"] = r.time;
    line["key"] = keyName(r.key);
    line["kept"] = error.empty();
    line["cents"] = r.tolerance.heldCents;
    if (!error.empty()) line["error"] = error;
    printLine(jsonLine(line, roundTripNumber));
  } else {
    char head[64];
    std::snprintf(head, sizeof head, "%8.3f s  %-4s ", r.time, keyName(r.key).c_str());
    if (error.empty()) {
      char held[32];
      std::snprintf(held, sizeof held, " (held %+.2f c)", r.tolerance.heldCents);
      // The parentheses build a std::string first, since head and the literal are both plain char
      // arrays and cannot be added. The file name also stays out of the fixed buffer, so a long
      // path is not cut.
      printLine(head + ("kept as tuned in " + file) + held);
    } else {
      printLine(head + ("not kept: " + error));
    }
  }
}

void printReading(const tune::SessionReading& r, bool json) {
  // Both conditions are needed: a reading without a key has no name or target to print, so it
  // becomes a null key in JSON or a dash in the text.
  const bool read = r.valid && r.key >= 0;
  if (json) {
    nlohmann::ordered_json line;
    line["time"] = r.time;
    if (read) {
      line["key"] = keyName(r.key);
      line["partial"] = r.partial;
      line["frequency"] = r.frequency;
      line["target"] = r.target;
      line["cents"] = r.cents;
      // A beat of 0 or less is written as null, so the member is there in every line that names a
      // key; the text form leaves the beat out instead.
      line["unison_beat"] = r.unisonBeat > 0.0 ? nlohmann::ordered_json(r.unisonBeat) : nlohmann::ordered_json(nullptr);
    } else {
      line["key"] = nullptr;
    }
    line["locked"] = r.locked;
    printLine(jsonLine(line, roundTripNumber));
    return;
  }
  char line[240];
  if (read) {
    char beat[40] = "";
    if (r.unisonBeat > 0.0) std::snprintf(beat, sizeof beat, "  unison beating %.1f/s", r.unisonBeat);
    std::snprintf(line, sizeof line, "%8.3f s  %-4s partial %d  %10.4f Hz  target %10.4f Hz  %+7.2f c%s%s", r.time,
                  keyName(r.key).c_str(), r.partial, r.frequency, r.target, r.cents, beat, r.locked ? "  locked" : "");
  } else {
    std::snprintf(line, sizeof line, "%8.3f s  -", r.time);
  }
  printLine(line);
}

int followRun(const FollowOptions& o) {
  // Read as it is followed, a block at a time: a long sound costs no memory.
  SoundFileReader sound;
  std::string error;
  if (!sound.open(o.file, &error)) {
    std::fprintf(stderr, "piano-tuning follow: %s\n", error.c_str());
    return 1;
  }
  TuneSetup setup;
  setup.a4 = o.a4;
  setup.a4ForRun = o.a4Given;
  setup.partial = o.partial;
  setup.piano = o.piano;
  std::string why;
  // The setup goes in by address and is read again below for its A4, origin and piano, so those
  // lines must stay after this call.
  std::unique_ptr<tune::Session> session = makeTuneSession(&setup, &why);
  if (!session) {
    std::fprintf(stderr, "piano-tuning follow: %s\n", why.c_str());
    return 1;
  }
  // Speaks up only when the two pitches differ: --a4 442 on a piano kept at 440 prints the note,
  // --a4 440 on the same piano prints nothing.
  if (setup.a4ForRun && !setup.piano.empty()) {
    if (const PianoFileResult read = openPianoFile(setup.piano); read.piano && read.piano->a4 != setup.a4) {
      std::fprintf(stderr, "piano-tuning follow: --a4 %.1f Hz for this run: %s keeps its A4 of %.1f Hz\n", setup.a4,
                   setup.piano.c_str(), read.piano->a4);
    }
  }
  // Locked before the first push, so the lock already holds for the first block.
  if (o.keyNumber >= 0) session->lock(o.keyNumber);
  // Left out with --json, where stdout carries JSON lines only.
  if (!o.json) std::printf("%s\n", setup.origin.c_str());
  std::vector<tune::SessionReading> readings;
  bool failed = false;  // a kept key could not be written
  constexpr size_t kChunk = 4096;
  std::vector<short> block(kChunk);
  // A count of 0 ends the loop at the end of the sound and on a read error alike; sound.problem()
  // tells them apart afterwards. The last block may be short, so got is passed on, not kChunk.
  for (size_t got; (got = sound.read(block.data(), kChunk)) > 0;) {
    readings.clear();
    session->push(reinterpret_cast<const int16_t*>(block.data()), got, &readings);
    for (const tune::SessionReading& r : readings) {
      printReading(r, o.json);
      // The session has already taken in the whole block here, so the string is measured from its
      // state after that block. A failed write is reported and remembered, and the following goes
      // on.
      if (o.keep && r.tolerance.kept && r.key >= 0) {
        const std::string error = keepTunedKey(setup, r, measureKeptString(setup, *session, r));
        printKept(r, o.piano, error, o.json);
        if (!error.empty()) failed = true;
      }
    }
  }
  // Flushed before any message on stderr, so the readings come first when both streams go to one
  // place.
  std::fflush(stdout);
  if (!sound.problem().empty()) {
    std::fprintf(stderr, "piano-tuning follow: %s\n", sound.problem().c_str());
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace

// The lambdas hold the shared_ptr, which keeps the storage CLI11 writes into alive after this
// function returns.
Subcommand addFollowCommand(CLI::App& program) {
  auto options = std::make_shared<FollowOptions>();
  CLI::App* command = program.add_subcommand("follow", "the Tune view's live reading on a sound file, no window");
  command->add_option("SOUND", options->file, "sound file")->required()->type_name("");
  command->add_option("--key", options->key, "lock the key (A0..C8) instead of following it")
      ->type_name("KEY")
      ->check(keyValue());
  command->add_option("--partial", options->partial, "partial to listen to (default: the register's)")
      ->type_name("N")
      ->transform(wholeNumberIn(0, kHighestPartial, "a whole number from 0 to 32 (0: the register's)"));
  CLI::Option* a4 = command->add_option("--a4", options->a4, "A4 in Hz, 400-480, for this run (default: the piano's, else 440)")
                        ->type_name("HZ")
                        ->check(a4Value());
  command->add_option("--piano", options->piano, "tune to this piano file's targets")
      ->type_name("FILE")
      ->check(textValue("a piano file"));
  command->add_flag("--keep", options->keep, "keep each key held in tune for 1 s in the piano file, measured");
  command->add_flag("--json", options->json, "one JSON object per reading and line");
  command->callback([options, a4] {
    // The count tells a typed --a4 440 from the default 440; the value alone cannot.
    options->a4Given = a4->count() > 0;
    if (!options->key.empty()) options->keyNumber = keyFromName(options->key).value_or(-1);
    if (options->keep && options->piano.empty()) refuse("--keep needs --piano FILE: the file tuned keys are kept in");
    refuseUnusablePiano(options->piano);
  });
  return {command, [options] { return followRun(*options); }};
}
