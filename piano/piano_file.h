// The piano file: one piano's tuning settings, its sampled strings and the
// readings the live view kept, as versioned JSON. Reading validates every
// field and either gives the whole piano or an error naming the file and
// the field; saving never leaves a half-written file behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/inharmonicity.h"
#include "piano/targets.h"
#include "piano/temperament.h"

inline constexpr int kPianoFileVersion = 1;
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
};

// The target settings the piano file holds (register bounds the defaults).
TuningSettings tuningSettings(const Piano& piano);

// The file's JSON:
// {"version": 1, "name": "...", "a4": 440.0, "size": "grand"|"upright",
//  "temperament": {"name": "equal", "tonic": "C"}, "temperament_octave": "F3-F4",
//  "octaves": {"bass": "6:3", "middle": "4:2", "treble": "2:1"},
//  "strings": [{"key": 48, "f0": 440.2, "B": 4.1e-4, "f0_uncertainty_cents": 0.1,
//               "B_uncertainty": 1.2e-5, "when": "2026-12-31T08:00:00Z"}, ...],
//  "readings": [{"key": 48, "partial": 1, "cents": -0.4, "target": 440.0,
//                "when": "2026-12-31T08:05:00Z"}, ...]}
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

// Saves `piano` to `file`: refuses a piano that would not read back (same
// rules, message naming the field), writes a temporary file in the same
// folder, fsyncs it, renames it over `file` and fsyncs the folder. Returns
// "" on success, else a message naming the file and the cause (the system's
// own text, e.g. "No space left on device"); then `file` is as it was and
// the temporary file is removed. A process killed during the save leaves
// `file` old or new, whole, and at most a stray "<name>.tmp-XXXXXX" beside it.
std::string writePianoFile(const std::filesystem::path& file, const Piano& piano);

// ISO-8601 UTC text with seconds, "2026-12-31T08:00:00Z".
std::string isoTime(std::chrono::system_clock::time_point when);
// Whether `text` is an ISO-8601 date and time: YYYY-MM-DDTHH:MM:SS, optional
// fraction, then Z or +HH:MM / -HH:MM.
bool isIsoTime(const std::string& text);
