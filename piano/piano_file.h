// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano file: one piano's tuning settings, its sampled strings and the
// readings the live view kept, as versioned JSON. Reading validates every
// field and either gives the whole piano or an error naming the file and
// the field; saving never leaves a half-written file behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/inharmonicity.h"
#include "piano/pitch_raise.h"
#include "piano/stiff_string.h"
#include "piano/targets.h"
#include "piano/temperament.h"

// Version 2 keeps what was measured of each tuned string. Version 1 files
// still read: their readings' targets were placed on the f0 of the key's
// series rather than on its partial 1, so reading turns each into the
// partial's target as version 2 places it (sqrt(1 + B) higher, B the key's
// on the file's own curve) and its cents likewise; the measured partial
// itself, target and cents together, is as it was. They hold no
// measurement.
inline constexpr int kPianoFileVersion = 2;
// The largest piano file read: 88 strings and many readings take a few
// tens of kilobytes.
inline constexpr std::size_t kPianoFileMaxBytes = std::size_t{4} << 20;

// A reading the live view kept when the technician tuned a key.
struct TunedReading {
  int key = 0;          // 0 = A0 .. 87 = C8
  int partial = 1;      // partial listened to, 1..32
  double cents = 0.0;   // deviation of that partial from its target when kept
  double target = 0.0;  // that partial's target, Hz
  std::string when;     // ISO-8601 time
  // The string as the string reading found it when kept: its partial 1, B
  // and clear partials with their uncertainties. None when it could not be
  // read, and in files of version 1.
  std::optional<StringMeasurement> measured;
  // Kept during a pitch raise: the cents the target stood above the key's
  // own (the overpull), which the string is meant to lose as the rest of
  // the piano comes up. None outside a raise.
  std::optional<double> overpullCents;
};

// A pitch raise's settings and the pitches measured before it, one per key.
struct PitchRaise {
  PitchRaiseSettings settings;
  std::vector<PresentPitch> measured;
};

struct Piano {
  std::string name;
  double a4 = 440.0;  // Hz, 400..480
  PianoSize size = PianoSize::Grand;
  Temperament temperament = Temperament::Equal;
  int tonic = 0;  // pitch class, 0 = C
  TemperamentOctave temperamentOctave = TemperamentOctave::F3F4;
  OctaveTypes octaves;
  std::vector<SampledString> strings;
  std::vector<TunedReading> readings;
  PitchRaise pitchRaise;
};

// The target settings the piano file holds (register bounds the defaults).
TuningSettings tuningSettings(const Piano& piano);

// The file's JSON:
// {"version": 2, "name": "...", "a4": 440.0, "size": "grand"|"upright",
//  "temperament": {"name": "equal", "tonic": "C"}, "temperament_octave": "F3-F4",
//  "octaves": {"bass": "6:3", "middle": "4:2", "treble": "2:1"},
//  "strings": [{"key": 48, "f0": 440.2, "B": 4.1e-4, "f0_uncertainty_cents": 0.1,
//               "B_uncertainty": 1.2e-5, "when": "2026-12-31T08:00:00Z"}, ...],
//  "readings": [{"key": 48, "partial": 1, "cents": -0.4, "target": 440.0,
//                "when": "2026-12-31T08:05:00Z",
//                "measured": {"partial1": 439.9, "partial1_uncertainty_cents": 0.01,
//                             "B": 4.1e-4, "B_uncertainty": 2e-6,
//                             "partials": [{"number": 1, "frequency": 439.9,
//                                           "uncertainty_cents": 0.01}, ...]},
//                "overpull_cents": 6.2}, ...],
//  "pitch_raise": {"overpull_percent": {"bass": 20, "middle": 25, "treble": 30},
//                  "dead_band_cents": 2.0,
//                  "measured": [{"key": 3, "partial1": 32.1, "partial1_uncertainty_cents": 0.05,
//                                "when": "2026-12-31T08:01:00Z"}, ...]}}
// ("measured" left out when there is no measurement, "overpull_cents" for a
// reading kept outside a pitch raise, "pitch_raise" while it holds nothing
// but the defaults; older files of version 2 hold neither and read as such).
nlohmann::ordered_json pianoToJson(const Piano& piano);

// The mapping of each of the file's types, as nlohmann-json finds it
// (`ordered_json j = piano;`, `j.get<Piano>()`). from_json checks every field
// as it reads and throws PianoFieldError at the first fault, its field named
// by the path below the value read ("strings[3].B"; "" for the value
// itself).
struct PianoFieldError {
  std::string field;
  std::string problem;
};
void to_json(nlohmann::ordered_json& j, const Piano& piano);
void from_json(const nlohmann::json& j, Piano& piano);
void to_json(nlohmann::ordered_json& j, const OctaveTypes& octaves);
void from_json(const nlohmann::json& j, OctaveTypes& octaves);
void to_json(nlohmann::ordered_json& j, const SampledString& s);
void from_json(const nlohmann::json& j, SampledString& s);
void to_json(nlohmann::ordered_json& j, const TunedReading& r);
void from_json(const nlohmann::json& j, TunedReading& r);
void to_json(nlohmann::ordered_json& j, const StringMeasurement& m);
void from_json(const nlohmann::json& j, StringMeasurement& m);
void to_json(nlohmann::ordered_json& j, const MeasuredPartial& p);
void from_json(const nlohmann::json& j, MeasuredPartial& p);
void to_json(nlohmann::ordered_json& j, const PitchRaise& raise);
void from_json(const nlohmann::json& j, PitchRaise& raise);
void to_json(nlohmann::ordered_json& j, const PresentPitch& p);
void from_json(const nlohmann::json& j, PresentPitch& p);

// The outcome of reading: the piano, or the field at fault ("a4",
// "strings[3].B"; "" when the file as a whole is at fault) and a message
// that names the file and the field.
struct PianoFileResult {
  std::optional<Piano> piano;
  std::string field;
  std::string error;
};

// Validates `json` field by field (file names the source in messages).
PianoFileResult pianoFromJson(const nlohmann::json& json, const std::string& file);

// Reads and validates `file`. A missing or unreadable file, anything but a
// regular file (a folder, FIFO or device: refused without waiting on it),
// a file larger than kPianoFileMaxBytes (never read past that), text that
// is not JSON (the field being parsed when it broke off is named), an
// unknown version, any value out of range, more than 88 strings and two
// strings of one key (the key named) are refused. Touches nothing else.
PianoFileResult readPianoFile(const std::filesystem::path& file);

// As readPianoFile, but a file that does not exist yet is a new piano with
// the default settings, named after the file: what the program opens for
// --piano, so a technician can start a piano by naming its file. Nothing is
// written until there is something to keep. A file in a folder that does
// not exist is refused, as it could never be saved.
PianoFileResult openPianoFile(const std::filesystem::path& file);

// Saves `piano` to `file`, the whole file, with no lock: for a new file or
// a test's; the program's writers change a piano file with updatePianoFile.
// Refuses a piano that would not read back (same rules, message naming the
// field) or would be larger than kPianoFileMaxBytes, a path that is no
// regular file, and a read-only file ("read-only: left as it is; save under
// another name"): a save replaces the file, which the folder's permissions
// alone would allow. A symbolic link is written through: the file it names
// (in that file's folder) is replaced and the link stays. Writes a temporary
// file "<name>.tmp-XXXXXX" beside the file, fsyncs it, renames it over the
// file and fsyncs the folder. Returns "" on success, else a message naming
// the file and the cause (the system's own text, e.g. "No space left on
// device"; a file-size limit is such a cause, "File too large", not a
// signal); then the file is as it was and the temporary file is removed. A
// process killed during the save leaves the file old or new, whole, and at
// most its temporary file, which the next updatePianoFile removes.
std::string writePianoFile(const std::filesystem::path& file, const Piano& piano);

// "" when `file` could be saved as things stand; else why not, in
// writePianoFile's words: a read-only file, a path that is no regular
// file, a folder that cannot be written. For a command that saves to check
// before it measures anything.
std::string pianoFileSaveRefusal(const std::filesystem::path& file);

// How long a writer waits for another to finish with the file.
inline constexpr std::chrono::milliseconds kPianoLockWait{5000};

struct PianoUpdate {
  std::string error;   // "" when saved, or when there was nothing to save
  bool saved = false;  // the file was written
  Piano piano;         // the piano as the file holds it now
};

// The one way the program changes a piano file (`sample`, the window's
// Sample and Remove, the Tune view's kept keys, `follow --keep`):
//
//   const PianoUpdate u = updatePianoFile(path, [&](Piano& p) {
//     p.readings.push_back(kept);
//     return true;  // false: nothing to save, the file is not touched
//   });
//   if (!u.error.empty()) report(u.error);  // one line naming the file
//
// Takes the file's advisory lock ("<name>.lock" beside the file the path
// names through any links; waits up to `lockWait` for another writer, then
// gives up with a message saying so and changes nothing), removes the
// temporary files killed saves left, reads the file afresh (or starts a new
// piano, as openPianoFile), lets `change` change it and saves it with
// writePianoFile, all under the lock: concurrent writers each add what they
// add, none undoes another's. `change` runs under the lock, so it should be
// quick (no sound analysis in it) and only apply what was measured before,
// to the piano as it now is. A file that cannot be read, a read-only file
// and every failure of the save are reported in `error` as writePianoFile
// reports them, the file as it was.
PianoUpdate updatePianoFile(const std::filesystem::path& file, const std::function<bool(Piano&)>& change,
                            std::chrono::milliseconds lockWait = kPianoLockWait);

// ISO-8601 UTC text with seconds, "2026-12-31T08:00:00Z".
std::string isoTime(std::chrono::system_clock::time_point when);
// Whether `text` is an ISO-8601 date and time: YYYY-MM-DDTHH:MM:SS, optional
// fraction, then Z or +HH:MM / -HH:MM.
bool isIsoTime(const std::string& text);
// The moment such a text names (to the second), or nothing when it is not one.
std::optional<std::chrono::system_clock::time_point> parseIsoTime(const std::string& text);
