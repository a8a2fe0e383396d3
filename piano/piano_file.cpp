// Piano file reading (validated field by field) and crash-safe saving.
#include "piano/piano_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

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
  struct Level {
    bool object = true;
    std::string key;
    std::size_t index = 0;
  };
  std::vector<Level> stack;
  std::size_t errorByte = 0;
  std::string errorText;
  std::string errorPath;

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
  bool start_object(std::size_t) {
    stack.push_back({true, {}, 0});
    return true;
  }
  bool key(std::string& k) {
    stack.back().key = k;
    return true;
  }
  bool end_object() {
    stack.pop_back();
    return value();
  }
  bool start_array(std::size_t) {
    stack.push_back({false, {}, 0});
    return true;
  }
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

// Collects the first problem; every accessor returns a harmless value after
// one, so validation reads straight through and reports the first fault.
class Checker {
 public:
  explicit Checker(std::string file) : file_(std::move(file)) {}

  bool failed() const { return !field_.empty() || whole_; }

  void fail(const std::string& field, const std::string& problem) {
    if (failed()) return;
    if (field.empty()) {
      whole_ = true;
      error_ = "piano file " + inQuotes(file_) + ": " + problem;
    } else {
      field_ = field;
      error_ = "piano file " + inQuotes(file_) + ": field " + inQuotes(field) + ": " + problem;
    }
  }

  const json* member(const json& object, const std::string& path, const char* name) {
    if (failed()) return nullptr;
    const auto it = object.find(name);
    if (it == object.end()) {
      fail(path, "missing");
      return nullptr;
    }
    return &*it;
  }

  double real(const json& object, const std::string& prefix, const char* name, double low,
              double high) {
    const std::string path = prefix + name;
    const json* v = member(object, path, name);
    if (!v) return low;
    if (!v->is_number()) {
      fail(path, "must be a number");
      return low;
    }
    const double x = v->get<double>();
    if (!(x >= low && x <= high)) {
      fail(path, "must lie between " + number(low) + " and " + number(high) + ", not " + number(x));
      return low;
    }
    return x;
  }

  int integer(const json& object, const std::string& prefix, const char* name, int low, int high) {
    const std::string path = prefix + name;
    const json* v = member(object, path, name);
    if (!v) return low;
    if (!v->is_number_integer()) {
      fail(path, "must be a whole number");
      return low;
    }
    const auto x = v->get<long long>();
    if (x < low || x > high) {
      fail(path, "must lie between " + std::to_string(low) + " and " + std::to_string(high) +
                     ", not " + std::to_string(x));
      return low;
    }
    return static_cast<int>(x);
  }

  std::string text(const json& object, const std::string& prefix, const char* name) {
    const std::string path = prefix + name;
    const json* v = member(object, path, name);
    if (!v) return {};
    if (!v->is_string()) {
      fail(path, "must be a text");
      return {};
    }
    return v->get<std::string>();
  }

  std::string time(const json& object, const std::string& prefix, const char* name) {
    std::string t = text(object, prefix, name);
    if (!failed() && !isIsoTime(t)) {
      fail(prefix + name, "must be an ISO-8601 time such as 2026-12-31T08:00:00Z, not " + inQuotes(t));
    }
    return t;
  }

  const json* object(const json& parent, const std::string& prefix, const char* name) {
    const json* v = member(parent, prefix + name, name);
    if (v && !v->is_object()) {
      fail(prefix + name, "must be an object");
      return nullptr;
    }
    return v;
  }

  const json* array(const json& parent, const char* name) {
    const json* v = member(parent, name, name);
    if (v && !v->is_array()) {
      fail(name, "must be a list");
      return nullptr;
    }
    return v;
  }

  PianoFileResult result(Piano piano) const {
    PianoFileResult r;
    if (failed()) {
      r.field = field_;
      r.error = error_;
    } else {
      r.piano = std::move(piano);
    }
    return r;
  }

 private:
  std::string file_;
  std::string field_;
  std::string error_;
  bool whole_ = false;
};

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

ordered_json pianoToJson(const Piano& piano) {
  ordered_json j;
  j["version"] = kPianoFileVersion;
  j["name"] = piano.name;
  j["a4"] = piano.a4;
  j["size"] = piano.size == PianoSize::Grand ? "grand" : "upright";
  j["temperament"] = {{"name", std::string(temperamentName(piano.temperament))},
                      {"tonic", std::string(pitchClassName(((piano.tonic % 12) + 12) % 12))}};
  j["temperament_octave"] = std::string(temperamentOctaveText(piano.temperamentOctave));
  j["octaves"] = {{"bass", octaveTypeText(piano.octaves.bass)},
                  {"middle", octaveTypeText(piano.octaves.middle)},
                  {"treble", octaveTypeText(piano.octaves.treble)}};
  ordered_json strings = ordered_json::array();
  for (const SampledString& s : piano.strings) {
    ordered_json e;
    e["key"] = s.key;
    e["f0"] = s.f0;
    e["B"] = s.B;
    e["f0_uncertainty_cents"] = s.centsUncertainty;
    e["B_uncertainty"] = s.BUncertainty;
    e["when"] = s.when;
    strings.push_back(std::move(e));
  }
  j["strings"] = std::move(strings);
  ordered_json readings = ordered_json::array();
  for (const TunedReading& r : piano.readings) {
    ordered_json e;
    e["key"] = r.key;
    e["partial"] = r.partial;
    e["cents"] = r.cents;
    e["target"] = r.target;
    e["when"] = r.when;
    readings.push_back(std::move(e));
  }
  j["readings"] = std::move(readings);
  return j;
}

PianoFileResult pianoFromJson(const json& j, const std::string& file) {
  Checker check(file);
  Piano piano;
  if (!j.is_object()) {
    check.fail("", "must hold a JSON object");
    return check.result(piano);
  }
  // The version first: a newer file's other fields may mean other things.
  if (const json* v = check.member(j, "version", "version")) {
    if (!v->is_number_integer() || v->get<long long>() != kPianoFileVersion) {
      check.fail("version", "unknown version " + v->dump() + " (this program reads version " +
                                std::to_string(kPianoFileVersion) + ")");
    }
  }
  piano.name = check.text(j, "", "name");
  piano.a4 = check.real(j, "", "a4", 400.0, 480.0);
  const std::string size = check.text(j, "", "size");
  if (size == "grand") {
    piano.size = PianoSize::Grand;
  } else if (size == "upright") {
    piano.size = PianoSize::Upright;
  } else {
    check.fail("size", "must be \"grand\" or \"upright\", not " + inQuotes(size));
  }
  if (const json* t = check.object(j, "", "temperament")) {
    const std::string name = check.text(*t, "temperament.", "name");
    if (const auto temperament = temperamentFromName(name)) {
      piano.temperament = *temperament;
    } else {
      std::string known;
      for (const Temperament each : allTemperaments()) {
        known += (known.empty() ? "" : ", ") + std::string(temperamentName(each));
      }
      check.fail("temperament.name", "must be one of " + known + ", not " + inQuotes(name));
    }
    const std::string tonic = check.text(*t, "temperament.", "tonic");
    if (const auto pc = pitchClassFromName(tonic)) {
      piano.tonic = *pc;
    } else {
      check.fail("temperament.tonic", "must be a pitch class C, C#, .. B, not " + inQuotes(tonic));
    }
  }
  const std::string octave = check.text(j, "", "temperament_octave");
  if (const auto o = temperamentOctaveFromText(octave)) {
    piano.temperamentOctave = *o;
  } else {
    check.fail("temperament_octave", "must be \"F3-F4\" or \"A3-A4\", not " + inQuotes(octave));
  }
  if (const json* o = check.object(j, "", "octaves")) {
    const auto typeOf = [&](Register reg, OctaveType& out, const char* allowed) {
      const char* name = registerName(reg).data();
      const std::string text = check.text(*o, "octaves.", name);
      const auto type = octaveTypeFromText(text);
      if (type && octaveTypeAllowed(reg, *type)) {
        out = *type;
      } else {
        check.fail(std::string("octaves.") + name, std::string("must be ") + allowed + ", not " + inQuotes(text));
      }
    };
    typeOf(Register::Bass, piano.octaves.bass, "6:3, 4:2 or 10:5");
    typeOf(Register::Middle, piano.octaves.middle, "4:2 or 2:1");
    typeOf(Register::Treble, piano.octaves.treble, "2:1, 4:1 or 3:1");
  }
  if (const json* list = check.array(j, "strings")) {
    for (std::size_t i = 0; i < list->size() && !check.failed(); ++i) {
      const std::string prefix = "strings[" + std::to_string(i) + "].";
      const json& e = (*list)[i];
      if (!e.is_object()) {
        check.fail("strings[" + std::to_string(i) + "]", "must be an object");
        break;
      }
      SampledString s;
      s.key = check.integer(e, prefix, "key", 0, kKeyCount - 1);
      s.f0 = check.real(e, prefix, "f0", 10.0, 10000.0);
      s.B = check.real(e, prefix, "B", 0.0, 0.1);
      s.centsUncertainty = check.real(e, prefix, "f0_uncertainty_cents", 0.0, 100.0);
      s.BUncertainty = check.real(e, prefix, "B_uncertainty", 0.0, 1.0);
      s.when = check.time(e, prefix, "when");
      piano.strings.push_back(std::move(s));
    }
  }
  if (const json* list = check.array(j, "readings")) {
    for (std::size_t i = 0; i < list->size() && !check.failed(); ++i) {
      const std::string prefix = "readings[" + std::to_string(i) + "].";
      const json& e = (*list)[i];
      if (!e.is_object()) {
        check.fail("readings[" + std::to_string(i) + "]", "must be an object");
        break;
      }
      TunedReading r;
      r.key = check.integer(e, prefix, "key", 0, kKeyCount - 1);
      r.partial = check.integer(e, prefix, "partial", 1, 32);
      r.cents = check.real(e, prefix, "cents", -1200.0, 1200.0);
      r.target = check.real(e, prefix, "target", 1.0, 100000.0);
      r.when = check.time(e, prefix, "when");
      piano.readings.push_back(std::move(r));
    }
  }
  return check.result(std::move(piano));
}

PianoFileResult readPianoFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  PianoFileResult result;
  std::error_code ignored;
  if (std::filesystem::is_directory(file, ignored)) {
    result.error = "piano file " + inQuotes(name) + ": is a folder, not a file";
    return result;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    result.error = systemError(name, "cannot be opened", errno);
    return result;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    result.error = systemError(name, "cannot be read", errno);
    return result;
  }
  const std::string text = buffer.str();

  PathTracker tracker;
  if (!json::sax_parse(text, &tracker)) {
    result.field = tracker.errorPath;
    const std::string where = tracker.errorPath.empty() ? "" : " in field " + inQuotes(tracker.errorPath);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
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

std::string writePianoFile(const std::filesystem::path& file, const Piano& piano) {
  const std::string name = file.string();
  const std::string text = pianoToJson(piano).dump(2) + "\n";
  // Never write what reading would refuse.
  PianoFileResult check = pianoFromJson(json::parse(text), name);
  if (!check.piano) return check.error;

  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  std::string temporary = (folder / (file.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return systemError(name, "cannot create a temporary file beside it", errno);
  const auto abandon = [&](const char* what, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return systemError(name, what, error);
  };
  // Keep the old file's permissions; a new file gets rw-r--r--.
  struct stat old {};
  const mode_t mode = ::stat(name.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return abandon("cannot set the temporary file's permissions", errno);
  int error = 0;
  if (!writeAll(fd, text, error)) return abandon("cannot be written", error);
  if (::fsync(fd) != 0) return abandon("cannot be flushed to disk", errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return systemError(name, "cannot be written", e);
  }
  if (::rename(temporary.c_str(), name.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return systemError(name, "cannot replace the old file", e);
  }
  // The rename itself survives power loss only once the folder is flushed.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return systemError(name, "saved, but its folder cannot be opened to flush it", errno);
  const int synced = ::fsync(dir);
  const int e = errno;
  ::close(dir);
  if (synced != 0) return systemError(name, "saved, but its folder cannot be flushed", e);
  return {};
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

PianoFileResult openPianoFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    PianoFileResult fresh;
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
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
