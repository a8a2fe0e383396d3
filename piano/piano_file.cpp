// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Piano file reading (validated field by field) and crash-safe saving.
#include "piano/piano_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "piano/keys.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string number(double value) {
  std::ostringstream out;
  out.precision(10);
  out << value;
  return out.str();
}

// Follows the parser through the text so that, when the text breaks off or
// goes wrong, the field being read can be named.
struct PathTracker {
  // A piano file nests three deep; text nested far deeper is not one, and
  // would cost memory and time by the level.
  static constexpr std::size_t kMaxDepth = 16;
  struct Level {
    bool object = true;
    std::string key;
    std::size_t index = 0;
  };
  std::vector<Level> stack;
  std::size_t errorByte = 0;
  std::string errorText;
  std::string errorPath;
  bool tooDeep = false;

  std::string path() const {
    std::string p;
    for (const Level& level : stack) {
      if (level.object) {
        if (level.key.empty()) break;
        if (!p.empty()) p += '.';
        p += level.key;
      } else {
        p += "[" + std::to_string(level.index) + "]";
      }
    }
    return p;
  }
  bool value() {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
    return true;
  }
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json::number_integer_t) { return value(); }
  bool number_unsigned(json::number_unsigned_t) { return value(); }
  bool number_float(json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(json::binary_t&) { return value(); }
  bool deeper(bool object) {
    if (stack.size() >= kMaxDepth) {
      tooDeep = true;
      errorPath = path();
      return false;
    }
    stack.push_back({object, {}, 0});
    return true;
  }
  bool start_object(std::size_t) { return deeper(true); }
  bool key(std::string& k) {
    stack.back().key = k;
    return true;
  }
  bool end_object() {
    stack.pop_back();
    return value();
  }
  bool start_array(std::size_t) { return deeper(false); }
  bool end_array() {
    stack.pop_back();
    return value();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    errorByte = position;
    errorText = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (const auto close = errorText.find("] "); close != std::string::npos) {
      errorText = errorText.substr(close + 2);
    }
    errorPath = path();
    return false;
  }
};

// Readers of one member of an object, each checking what it reads; the first
// fault throws, naming the member.
const json& member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw PianoFieldError{name, "missing"};
  return *it;
}

double real(const json& object, const char* name, double low, double high) {
  const json& v = member(object, name);
  if (!v.is_number()) throw PianoFieldError{name, "must be a number"};
  const double x = v.get<double>();
  if (!(x >= low && x <= high)) {
    throw PianoFieldError{name, "must lie between " + number(low) + " and " + number(high) + ", not " + number(x)};
  }
  return x;
}

int integer(const json& object, const char* name, int low, int high) {
  const json& v = member(object, name);
  if (!v.is_number_integer()) throw PianoFieldError{name, "must be a whole number"};
  const auto x = v.get<long long>();
  if (x < low || x > high) {
    throw PianoFieldError{name, "must lie between " + std::to_string(low) + " and " + std::to_string(high) +
                                    ", not " + std::to_string(x)};
  }
  return static_cast<int>(x);
}

std::string text(const json& object, const char* name) {
  const json& v = member(object, name);
  if (!v.is_string()) throw PianoFieldError{name, "must be a text"};
  return v.get<std::string>();
}

std::string timeText(const json& object, const char* name) {
  std::string t = text(object, name);
  if (!isIsoTime(t)) {
    throw PianoFieldError{name, "must be an ISO-8601 time such as 2026-12-31T08:00:00Z, not " + inQuotes(t)};
  }
  return t;
}

const json& object(const json& parent, const char* name) {
  const json& v = member(parent, name);
  if (!v.is_object()) throw PianoFieldError{name, "must be an object"};
  return v;
}

// A fault found by `read` named as lying below `path` ("strings[3]" and "B"
// make "strings[3].B").
template <typename Read>
auto below(const std::string& path, Read read) {
  try {
    return read();
  } catch (const PianoFieldError& e) {
    throw PianoFieldError{e.field.empty() ? path : path + "." + e.field, e.problem};
  }
}

// The list `name` of `object`, each entry read by its type's from_json.
template <typename Entry>
std::vector<Entry> list(const json& object, const char* name) {
  const json& v = member(object, name);
  if (!v.is_array()) throw PianoFieldError{name, "must be a list"};
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < v.size(); ++i) {
    entries.push_back(below(std::string(name) + "[" + std::to_string(i) + "]", [&] { return v[i].get<Entry>(); }));
  }
  return entries;
}

std::string systemError(const std::string& file, const char* what, int error) {
  return "piano file " + inQuotes(file) + ": " + what + ": " + std::strerror(error);
}

bool writeAll(int fd, const std::string& text, int& error) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TuningSettings tuningSettings(const Piano& piano) {
  TuningSettings s;
  s.a4 = piano.a4;
  s.temperament = piano.temperament;
  s.tonic = piano.tonic;
  s.temperamentOctave = piano.temperamentOctave;
  s.octaves = piano.octaves;
  return s;
}

void to_json(ordered_json& j, const OctaveTypes& octaves) {
  j["bass"] = octaveTypeText(octaves.bass);
  j["middle"] = octaveTypeText(octaves.middle);
  j["treble"] = octaveTypeText(octaves.treble);
}

void from_json(const json& j, OctaveTypes& octaves) {
  const auto typeOf = [&](Register reg, const char* allowed) {
    const char* name = registerName(reg).data();
    const std::string given = text(j, name);
    const auto type = octaveTypeFromText(given);
    if (!type || !octaveTypeAllowed(reg, *type)) {
      throw PianoFieldError{name, std::string("must be ") + allowed + ", not " + inQuotes(given)};
    }
    return *type;
  };
  octaves.bass = typeOf(Register::Bass, "6:3, 4:2 or 10:5");
  octaves.middle = typeOf(Register::Middle, "4:2 or 2:1");
  octaves.treble = typeOf(Register::Treble, "2:1, 4:1 or 3:1");
}

void to_json(ordered_json& j, const SampledString& s) {
  j["key"] = s.key;
  j["f0"] = s.f0;
  j["B"] = s.B;
  j["f0_uncertainty_cents"] = s.centsUncertainty;
  j["B_uncertainty"] = s.BUncertainty;
  j["when"] = s.when;
}

void from_json(const json& j, SampledString& s) {
  if (!j.is_object()) throw PianoFieldError{"", "must be an object"};
  s.key = integer(j, "key", 0, kKeyCount - 1);
  s.f0 = real(j, "f0", 10.0, 10000.0);
  s.B = real(j, "B", 0.0, 0.1);
  s.centsUncertainty = real(j, "f0_uncertainty_cents", 0.0, 100.0);
  s.BUncertainty = real(j, "B_uncertainty", 0.0, 1.0);
  s.when = timeText(j, "when");
}

void to_json(ordered_json& j, const MeasuredPartial& p) {
  j["number"] = p.number;
  j["frequency"] = p.frequency;
  j["uncertainty_cents"] = p.uncertaintyCents;
}

void from_json(const json& j, MeasuredPartial& p) {
  if (!j.is_object()) throw PianoFieldError{"", "must be an object"};
  p.number = integer(j, "number", 1, 32);
  p.frequency = real(j, "frequency", 1.0, 100000.0);
  p.uncertaintyCents = real(j, "uncertainty_cents", 0.0, 100.0);
}

void to_json(ordered_json& j, const StringMeasurement& m) {
  j["partial1"] = m.partial1Hz;
  j["partial1_uncertainty_cents"] = m.partial1UncertaintyCents;
  j["B"] = m.B;
  j["B_uncertainty"] = m.BUncertainty;
  j["partials"] = m.partials;
}

void from_json(const json& j, StringMeasurement& m) {
  if (!j.is_object()) throw PianoFieldError{"", "must be an object"};
  m.partial1Hz = real(j, "partial1", 10.0, 10000.0);
  m.partial1UncertaintyCents = real(j, "partial1_uncertainty_cents", 0.0, 100.0);
  m.B = real(j, "B", 0.0, 0.1);
  m.BUncertainty = real(j, "B_uncertainty", 0.0, 1.0);
  m.partials = list<MeasuredPartial>(j, "partials");
}

void to_json(ordered_json& j, const TunedReading& r) {
  j["key"] = r.key;
  j["partial"] = r.partial;
  j["cents"] = r.cents;
  j["target"] = r.target;
  j["when"] = r.when;
  if (r.measured) j["measured"] = *r.measured;
  if (r.overpullCents) j["overpull_cents"] = *r.overpullCents;
}

void from_json(const json& j, TunedReading& r) {
  if (!j.is_object()) throw PianoFieldError{"", "must be an object"};
  r.key = integer(j, "key", 0, kKeyCount - 1);
  r.partial = integer(j, "partial", 1, 32);
  r.cents = real(j, "cents", -1200.0, 1200.0);
  r.target = real(j, "target", 1.0, 100000.0);
  r.when = timeText(j, "when");
  r.measured.reset();
  if (const auto it = j.find("measured"); it != j.end() && !it->is_null()) {
    r.measured = below("measured", [&] { return it->get<StringMeasurement>(); });
  }
  r.overpullCents.reset();
  if (j.contains("overpull_cents")) r.overpullCents = real(j, "overpull_cents", -1200.0, 1200.0);
}

void to_json(ordered_json& j, const PresentPitch& p) {
  j["key"] = p.key;
  j["partial1"] = p.partial1Hz;
  j["partial1_uncertainty_cents"] = p.uncertaintyCents;
  j["when"] = p.when;
}

void from_json(const json& j, PresentPitch& p) {
  if (!j.is_object()) throw PianoFieldError{"", "must be an object"};
  p.key = integer(j, "key", 0, kKeyCount - 1);
  p.partial1Hz = real(j, "partial1", 10.0, 10000.0);
  p.uncertaintyCents = real(j, "partial1_uncertainty_cents", 0.0, 100.0);
  p.when = timeText(j, "when");
}

void to_json(ordered_json& j, const PitchRaise& raise) {
  const OverpullShares& shares = raise.settings.shares;
  j["overpull_percent"] = {{"bass", shares.bass}, {"middle", shares.middle}, {"treble", shares.treble}};
  j["dead_band_cents"] = raise.settings.deadBandCents;
  j["measured"] = raise.measured;
}

void from_json(const json& j, PitchRaise& raise) {
  if (!j.is_object()) throw PianoFieldError{"", "must be an object"};
  const json& shares = object(j, "overpull_percent");
  below("overpull_percent", [&] {
    raise.settings.shares.bass = real(shares, "bass", 0.0, kMostOverpullPercent);
    raise.settings.shares.middle = real(shares, "middle", 0.0, kMostOverpullPercent);
    raise.settings.shares.treble = real(shares, "treble", 0.0, kMostOverpullPercent);
  });
  raise.settings.deadBandCents = real(j, "dead_band_cents", 0.0, kMostDeadBandCents);
  raise.measured = list<PresentPitch>(j, "measured");
}

void to_json(ordered_json& j, const Piano& piano) {
  j["version"] = kPianoFileVersion;
  j["name"] = piano.name;
  j["a4"] = piano.a4;
  j["size"] = piano.size == PianoSize::Grand ? "grand" : "upright";
  j["temperament"] = {{"name", std::string(temperamentName(piano.temperament))},
                      {"tonic", std::string(pitchClassName(((piano.tonic % 12) + 12) % 12))}};
  j["temperament_octave"] = std::string(temperamentOctaveText(piano.temperamentOctave));
  j["octaves"] = piano.octaves;
  j["strings"] = piano.strings;
  j["readings"] = piano.readings;
  if (piano.pitchRaise.settings != PitchRaiseSettings{} || !piano.pitchRaise.measured.empty()) {
    j["pitch_raise"] = piano.pitchRaise;
  }
}

void from_json(const json& j, Piano& piano) {
  if (!j.is_object()) throw PianoFieldError{"", "must hold a JSON object"};
  // The version first: a newer file's other fields may mean other things.
  const json& version = member(j, "version");
  if (!version.is_number_integer() || version.get<long long>() < 1 || version.get<long long>() > kPianoFileVersion) {
    throw PianoFieldError{"version", "unknown version " + version.dump() + " (this program reads versions 1 to " +
                                         std::to_string(kPianoFileVersion) + ")"};
  }
  piano.name = text(j, "name");
  piano.a4 = real(j, "a4", 400.0, 480.0);
  const std::string size = text(j, "size");
  if (size == "grand") {
    piano.size = PianoSize::Grand;
  } else if (size == "upright") {
    piano.size = PianoSize::Upright;
  } else {
    throw PianoFieldError{"size", "must be \"grand\" or \"upright\", not " + inQuotes(size)};
  }
  const json& t = object(j, "temperament");
  below("temperament", [&] {
    const std::string name = text(t, "name");
    const auto temperament = temperamentFromName(name);
    if (!temperament) {
      std::string known;
      for (const Temperament each : allTemperaments()) {
        known += (known.empty() ? "" : ", ") + std::string(temperamentName(each));
      }
      throw PianoFieldError{"name", "must be one of " + known + ", not " + inQuotes(name)};
    }
    piano.temperament = *temperament;
    const std::string tonic = text(t, "tonic");
    const auto pc = pitchClassFromName(tonic);
    if (!pc) throw PianoFieldError{"tonic", "must be a pitch class C, C#, .. B, not " + inQuotes(tonic)};
    piano.tonic = *pc;
  });
  const std::string octave = text(j, "temperament_octave");
  const auto o = temperamentOctaveFromText(octave);
  if (!o) throw PianoFieldError{"temperament_octave", "must be \"F3-F4\" or \"A3-A4\", not " + inQuotes(octave)};
  piano.temperamentOctave = *o;
  const json& octaves = object(j, "octaves");
  piano.octaves = below("octaves", [&] { return octaves.get<OctaveTypes>(); });
  // One string per key: more than the keyboard's keys could only be read
  // by dropping some, and which of two for one key is the string is not
  // for the reader to guess.
  if (const json& strings = member(j, "strings"); strings.is_array() && strings.size() > kKeyCount) {
    throw PianoFieldError{"strings", "holds " + std::to_string(strings.size()) + " strings, more than the " +
                                         std::to_string(kKeyCount) + " keys of a piano"};
  }
  piano.strings = list<SampledString>(j, "strings");
  std::array<int, kKeyCount> first;
  first.fill(-1);
  for (std::size_t i = 0; i < piano.strings.size(); ++i) {
    int& seen = first[static_cast<std::size_t>(piano.strings[i].key)];
    if (seen >= 0) {
      throw PianoFieldError{"strings[" + std::to_string(i) + "].key",
                            keyName(piano.strings[i].key) + " is sampled twice (also strings[" +
                                std::to_string(seen) + "]); a piano file holds one string per key"};
    }
    seen = static_cast<int>(i);
  }
  piano.readings = list<TunedReading>(j, "readings");
  piano.pitchRaise = {};
  if (const auto it = j.find("pitch_raise"); it != j.end()) {
    piano.pitchRaise = below("pitch_raise", [&] { return it->get<PitchRaise>(); });
  }
  if (version.get<long long>() == 1) {
    // Version 1 tuned a key's partial n to n f0 sqrt(1 + B n^2) with f0 at
    // the curve's target: sqrt(1 + B) below where the target of partial 1
    // puts it.
    const BCurve curve = fitBCurve(piano.strings, piano.size);
    for (TunedReading& r : piano.readings) {
      const double B = curve.B[static_cast<size_t>(r.key)];
      r.target *= std::sqrt(1.0 + B);
      r.cents -= 600.0 * std::log2(1.0 + B);
      r.measured.reset();
    }
  }
}

ordered_json pianoToJson(const Piano& piano) { return piano; }

PianoFileResult pianoFromJson(const json& j, const std::string& file) {
  PianoFileResult result;
  try {
    result.piano = j.get<Piano>();
  } catch (const PianoFieldError& e) {
    result.field = e.field;
    result.error = "piano file " + inQuotes(file) + ": " +
                   (e.field.empty() ? e.problem : "field " + inQuotes(e.field) + ": " + e.problem);
  }
  return result;
}

namespace {

// What a path that is not a regular file is, in words.
const char* kindOf(mode_t mode) {
  return S_ISDIR(mode)    ? "a folder"
         : S_ISFIFO(mode) ? "a FIFO (named pipe)"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISSOCK(mode) ? "a socket"
                          : "not a regular file";
}

std::string tooLarge(const std::string& name, const std::string& size) {
  return "piano file " + inQuotes(name) + ": is too large (" + size + "; a piano file holds at most " +
         std::to_string(kPianoFileMaxBytes >> 20) + " MiB)";
}

// The text of `name`, or an error. Only a regular file of at most
// kPianoFileMaxBytes is read, and never more than that: a FIFO, a device
// or a folder is refused before it is opened (and, should it have been
// swapped in since, by the open file itself, which O_NONBLOCK keeps a FIFO
// from waiting on), so no path makes the reading wait or grow.
bool readBounded(const std::string& name, std::string* text, std::string* error) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    *error = systemError(name, "cannot be opened", errno);
    return false;
  }
  const auto refuseKind = [&](mode_t mode) {
    *error = "piano file " + inQuotes(name) + ": is " + kindOf(mode) + ", not a file";
    return false;
  };
  if (!S_ISREG(st.st_mode)) return refuseKind(st.st_mode);
  if (static_cast<std::uintmax_t>(st.st_size) > kPianoFileMaxBytes) {
    *error = tooLarge(name, std::to_string(st.st_size) + " bytes");
    return false;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = systemError(name, "cannot be opened", errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) {
    *error = systemError(name, "cannot be read", errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) return refuseKind(st.st_mode);
  // One byte more than the bound tells a file that grew past it.
  text->assign(kPianoFileMaxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text->size()) {
    const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = systemError(name, "cannot be read", errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kPianoFileMaxBytes) {
    *error = tooLarge(name, "more than " + std::to_string(kPianoFileMaxBytes) + " bytes");
    return false;
  }
  text->resize(got);
  return true;
}

}  // namespace

PianoFileResult readPianoFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  PianoFileResult result;
  std::string text;
  if (!readBounded(name, &text, &result.error)) return result;

  PathTracker tracker;
  if (!json::sax_parse(text, &tracker)) {
    result.field = tracker.errorPath;
    const std::string where = tracker.errorPath.empty() ? "" : " in field " + inQuotes(tracker.errorPath);
    if (tracker.tooDeep) {
      result.field.clear();
      result.error = "piano file " + inQuotes(name) + ": is not a piano file: nested more than " +
                     std::to_string(PathTracker::kMaxDepth) + " levels deep";
    } else if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      result.error = "piano file " + inQuotes(name) + ": is empty";
    } else if (tracker.errorByte >= text.size()) {
      result.error = "piano file " + inQuotes(name) + ": ends early (truncated?) at byte " +
                     std::to_string(text.size()) + where;
    } else {
      result.error = "piano file " + inQuotes(name) + ": is not valid JSON" + where + ": " +
                     tracker.errorText;
    }
    return result;
  }
  return pianoFromJson(json::parse(text), name);
}

namespace {

namespace fs = std::filesystem;

// The file `file` names through any symbolic links (a link's target read
// relative to the link's folder), where a save must go so that the link
// stays a link; `file` itself when it is no link or does not exist yet.
bool linkTarget(const fs::path& file, fs::path* target, std::string* error) {
  fs::path at = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = at;
      return true;
    }
    std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
    if (n < 0) {
      *error = systemError(file.string(), "its link cannot be followed", errno);
      return false;
    }
    to.resize(static_cast<std::size_t>(n));
    const fs::path next(to);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  *error = systemError(file.string(), "its link cannot be followed", ELOOP);
  return false;
}

fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// "" when `target` (a piano file's own path, past any links) may be
// replaced by a save: it does not exist yet, or is a regular file this
// process may write. A read-only file is refused rather than renamed over,
// which the folder's permissions alone would allow; so is one without any
// write permission even for a user whom permissions do not bind.
std::string replaceable(const std::string& name, const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return {};
  if (!S_ISREG(st.st_mode)) return "piano file " + inQuotes(name) + ": is " + kindOf(st.st_mode) + ", not a file";
  if ((st.st_mode & 0222) == 0 || (::access(target.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS))) {
    return "piano file " + inQuotes(name) + ": read-only: left as it is; save under another name";
  }
  return {};
}

// While it lives a file-size limit (ulimit -f) makes a write fail with
// EFBIG, which is reported, instead of ending the process with SIGXFSZ.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &old_);
  }
  ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &old_, nullptr); }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction old_ {};
};

constexpr const char* kTemporaryMark = ".tmp-";

// Writes `text` to a temporary file in `target`'s folder, fsyncs it,
// renames it over `target` and fsyncs the folder; the temporary file is
// removed on every way out but the rename.
std::string saveAtomically(const std::string& name, const fs::path& target, const std::string& text) {
  const fs::path folder = folderOf(target);
  std::string temporary = (folder / (target.filename().string() + kTemporaryMark + "XXXXXX")).string();
  const FileSizeSignalIgnored sizeLimitReported;
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return systemError(name, "cannot create a temporary file beside it", errno);
  const auto abandon = [&](const char* what, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return systemError(name, what, error);
  };
  // Keep the old file's permissions and, where allowed, its owner; a new
  // file gets rw-r--r--.
  struct stat old {};
  const bool existed = ::stat(target.c_str(), &old) == 0;
  if (::fchmod(fd, existed ? (old.st_mode & 07777) : 0644) != 0) {
    return abandon("cannot set the temporary file's permissions", errno);
  }
  if (existed) (void)::fchown(fd, old.st_uid, old.st_gid);
  int error = 0;
  if (!writeAll(fd, text, error)) return abandon("cannot be written", error);
  if (::fsync(fd) != 0) return abandon("cannot be flushed to disk", errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return systemError(name, "cannot be written", e);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return systemError(name, "cannot replace the old file", e);
  }
  // The rename itself survives power loss only once the folder is flushed.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return systemError(name, "saved, but its folder cannot be opened to flush it", errno);
  const int synced = ::fsync(dir);
  const int e = errno;
  ::close(dir);
  if (synced != 0) return systemError(name, "saved, but its folder cannot be flushed", e);
  return {};
}

// Removes the temporary files of saves that were killed before their
// rename: "<name>.tmp-" and mkstemp's six letters, beside `target`. Only
// under the lock, when no save of the file can be under way.
void removeStaleTemporaries(const fs::path& target) {
  const std::string prefix = target.filename().string() + kTemporaryMark;
  std::error_code ec;
  for (fs::directory_iterator it(folderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) continue;
    const bool ours = std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(prefix.size()), entry.end(),
                                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
    if (ours) ::unlink(it->path().c_str());
  }
}

// The advisory lock of a piano file: flock on "<name>.lock" beside the
// file the path names, so every path to one file takes the same lock. The
// lock file stays: removing it would let two writers lock two files.
class PianoLock {
 public:
  ~PianoLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  // "" once held; else why not, after trying for `wait`.
  std::string take(const std::string& name, const fs::path& target, std::chrono::milliseconds wait) {
    const std::string lockName = target.string() + ".lock";
    fd_ = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
      return "piano file " + inQuotes(name) + ": its lock file " + inQuotes(lockName) +
             " cannot be made: " + std::strerror(errno);
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return systemError(name, "cannot be locked", errno);
      if (std::chrono::steady_clock::now() >= deadline) break;
      ::usleep(5000);
    }
    return "piano file " + inQuotes(name) + ": another program is saving it (its lock " + inQuotes(lockName) +
           " is held); gave up after " + number(static_cast<double>(wait.count()) / 1000.0) +
           " s, nothing changed";
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::string writePianoFile(const std::filesystem::path& file, const Piano& piano) {
  const std::string name = file.string();
  const std::string text = pianoToJson(piano).dump(2) + "\n";
  // Never write what reading would refuse.
  PianoFileResult check = pianoFromJson(json::parse(text), name);
  if (!check.piano) return check.error;
  if (text.size() > kPianoFileMaxBytes) return tooLarge(name, std::to_string(text.size()) + " bytes to save");
  fs::path target;
  std::string error;
  if (!linkTarget(file, &target, &error)) return error;
  if (error = replaceable(name, target); !error.empty()) return error;
  return saveAtomically(name, target, text);
}

std::string pianoFileSaveRefusal(const std::filesystem::path& file) {
  fs::path target;
  std::string error;
  if (!linkTarget(file, &target, &error)) return error;
  if (error = replaceable(file.string(), target); !error.empty()) return error;
  const fs::path folder = folderOf(target);
  if (::access(folder.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS)) {
    return "piano file " + inQuotes(file.string()) + ": its folder " + inQuotes(folder.string()) +
           " cannot be written (" + std::strerror(errno) + "); save under another name";
  }
  return {};
}

PianoUpdate updatePianoFile(const std::filesystem::path& file, const std::function<bool(Piano&)>& change,
                            std::chrono::milliseconds lockWait) {
  PianoUpdate result;
  fs::path target;
  if (!linkTarget(file, &target, &result.error)) return result;
  const std::string name = file.string();
  // What can be told without the lock is told first: a bad file or path,
  // a read-only file.
  if (const PianoFileResult first = openPianoFile(file); !first.piano) {
    result.error = first.error;
    return result;
  }
  if (result.error = replaceable(name, target); !result.error.empty()) return result;
  PianoLock lock;
  if (result.error = lock.take(name, target, lockWait); !result.error.empty()) return result;
  removeStaleTemporaries(target);
  // The file as the last writer left it: the change goes onto that.
  const PianoFileResult read = openPianoFile(file);
  if (!read.piano) {
    result.error = read.error;
    return result;
  }
  Piano piano = *read.piano;
  if (!change(piano)) {
    result.piano = *read.piano;
    return result;
  }
  result.error = writePianoFile(file, piano);
  result.saved = result.error.empty();
  result.piano = result.saved ? std::move(piano) : *read.piano;
  return result;
}

std::string isoTime(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool isIsoTime(const std::string& text) {
  const auto digits = [&](std::size_t at, std::size_t count, int low, int high) {
    if (at + count > text.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    return v >= low && v <= high;
  };
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || !digits(0, 4, 0, 9999) || text[4] != '-' || !digits(5, 2, 1, 12) ||
      text[7] != '-' || !digits(8, 2, 1, 31) || text[10] != 'T' || !digits(11, 2, 0, 23) ||
      text[13] != ':' || !digits(14, 2, 0, 59) || text[16] != ':' || !digits(17, 2, 0, 60)) {
    return false;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at < text.size() && text[at] == 'Z') return at + 1 == text.size();
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    return at + 6 == text.size() && digits(at + 1, 2, 0, 23) && text[at + 3] == ':' &&
           digits(at + 4, 2, 0, 59);
  }
  return false;
}

std::optional<std::chrono::system_clock::time_point> parseIsoTime(const std::string& text) {
  if (!isIsoTime(text)) return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t count) { return std::stoi(text.substr(at, count)); };
  std::tm tm{};
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(5, 2) - 1;
  tm.tm_mday = number(8, 2);
  tm.tm_hour = number(11, 2);
  tm.tm_min = number(14, 2);
  tm.tm_sec = number(17, 2);
  std::time_t t = ::timegm(&tm);
  // The zone follows the seconds and their fraction.
  const std::size_t zone = text.find_first_of("Z+-", 19);
  if (text[zone] != 'Z') {
    const int offset = (number(zone + 1, 2) * 60 + number(zone + 4, 2)) * 60;
    t -= text[zone] == '+' ? offset : -offset;
  }
  return std::chrono::system_clock::from_time_t(t);
}

PianoFileResult openPianoFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    PianoFileResult fresh;
    // A link to a file not made yet is saved in the folder of its target.
    fs::path target;
    if (!linkTarget(file, &target, &fresh.error)) return fresh;
    const fs::path folder = folderOf(target);
    if (!std::filesystem::is_directory(folder, ec)) {
      // It could never be saved.
      fresh.error = "piano file \"" + file.string() + "\" cannot be created: no folder " + folder.string();
      return fresh;
    }
    Piano piano;
    piano.name = file.stem().string();
    fresh.piano = piano;
    return fresh;
  }
  return readPianoFile(file);
}
