// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano file: round trip, every refusal naming its field, and saves
// that survive a kill at any moment and a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>

#include "piano/piano_file.h"
#include "piano/piano_folder.h"
#include "piano/piano_targets.h"
#include "synthetic_piano.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own per test, removed afterwards.
class TempFolder {
 public:
  // mkdtemp overwrites the six X in place and makes the folder, so the pattern has to be a
  // writable string of our own. Test processes running side by side thus get different folders.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "piano-file-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // The overload with an error code doesn't throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Names of what lies directly in the folder, sorted because a directory iterator gives no fixed
  // order. Tests compare the whole list, so a leftover temporary or lock file shows up as a
  // difference.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// The file's bytes, unconverted, for byte-for-byte comparisons. A file that cannot be opened gives
// an empty string and no error.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes straight into the file, past the checks and the replacement step of writePianoFile, so
// that a test can put down text which a save would refuse.
void spit(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// A piano with values other than the defaults, so that a field lost on the way through the file is
// noticed. It needs at least two strings, since the second gets a time of its own. refusals()
// searches the saved text for these literals: a value changed here must be changed there too.
Piano samplePiano(int strings = 10, const std::string& name = "Steinway B, studio 2") {
  Piano p;
  p.name = name;
  p.a4 = 441.5;
  p.size = PianoSize::Upright;
  p.temperament = Temperament::Vallotti;
  p.tonic = 7;
  p.temperamentOctave = TemperamentOctave::A3A4;
  p.octaves = {{10, 5}, {2, 1}, {3, 1}};
  std::vector<int> keys;
  // Every eighth key, then those one up, ..: one string per key.
  for (int i = 0; i < strings; ++i) keys.push_back((i * 8 + i / 11) % kKeyCount);
  p.strings = sampleStrings(kGrandCurve, keys, 0.05, 3);
  p.strings[1].when = "2026-12-31T08:00:01.250+01:00";
  // Thirds and long decimals have no short decimal form, so they come back equal only if the file
  // carries enough digits of a double. The second time has a negative offset that is not a whole
  // hour.
  p.readings = {{48, 1, -0.37, 441.5, "2026-12-31T09:00:00Z"},
                {20, 4, 1.0 / 3.0, 4 * 77.78123456789, "2026-12-31T09:01:00-05:30"}};
  // The first was measured when kept; the second not (as a reading of a
  // version-1 file).
  StringMeasurement m;
  // Partial 1 is placed where the reading says it was: its target of 441.5 Hz moved by -0.37
  // cents.
  m.partial1Hz = 441.5 * std::exp2(-0.37 / 1200.0);
  m.partial1UncertaintyCents = 0.012;
  m.B = 4.1e-4 / 3.0;
  m.BUncertainty = 2.5e-6;
  // The partial numbers skip from 2 to 5, so a number rebuilt from the place in the list would not
  // pass for the stored one.
  m.partials = {{1, m.partial1Hz, 0.012}, {2, 2 * m.partial1Hz * 1.0006, 0.02}, {5, 5.02 * m.partial1Hz, 0.1 / 3.0}};
  p.readings[0].measured = m;
  return p;
}

// Doubles are compared with EXPECT_EQ and no tolerance, since the file is to give back the same
// values. The sizes are asserted before the lists are indexed; a failed assertion leaves this
// function but not the test that called it.
void expectSame(const Piano& a, const Piano& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.a4, b.a4);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.temperament, b.temperament);
  EXPECT_EQ(a.tonic, b.tonic);
  EXPECT_EQ(a.temperamentOctave, b.temperamentOctave);
  EXPECT_EQ(a.octaves, b.octaves);
  ASSERT_EQ(a.strings.size(), b.strings.size());
  for (std::size_t i = 0; i < a.strings.size(); ++i) {
    EXPECT_EQ(a.strings[i].key, b.strings[i].key);
    EXPECT_EQ(a.strings[i].f0, b.strings[i].f0);
    EXPECT_EQ(a.strings[i].B, b.strings[i].B);
    EXPECT_EQ(a.strings[i].centsUncertainty, b.strings[i].centsUncertainty);
    EXPECT_EQ(a.strings[i].BUncertainty, b.strings[i].BUncertainty);
    EXPECT_EQ(a.strings[i].when, b.strings[i].when);
  }
  ASSERT_EQ(a.readings.size(), b.readings.size());
  for (std::size_t i = 0; i < a.readings.size(); ++i) {
    EXPECT_EQ(a.readings[i].key, b.readings[i].key);
    EXPECT_EQ(a.readings[i].partial, b.readings[i].partial);
    EXPECT_EQ(a.readings[i].cents, b.readings[i].cents);
    EXPECT_EQ(a.readings[i].target, b.readings[i].target);
    EXPECT_EQ(a.readings[i].when, b.readings[i].when);
    ASSERT_EQ(a.readings[i].measured.has_value(), b.readings[i].measured.has_value());
    // Both sides agree here on whether there is a measurement, so when one is absent there is
    // nothing further to compare.
    if (!a.readings[i].measured) continue;
    const StringMeasurement& x = *a.readings[i].measured;
    const StringMeasurement& y = *b.readings[i].measured;
    EXPECT_EQ(x.partial1Hz, y.partial1Hz);
    EXPECT_EQ(x.partial1UncertaintyCents, y.partial1UncertaintyCents);
    EXPECT_EQ(x.B, y.B);
    EXPECT_EQ(x.BUncertainty, y.BUncertainty);
    ASSERT_EQ(x.partials.size(), y.partials.size());
    for (std::size_t k = 0; k < x.partials.size(); ++k) {
      EXPECT_EQ(x.partials[k].number, y.partials[k].number);
      EXPECT_EQ(x.partials[k].frequency, y.partials[k].frequency);
      EXPECT_EQ(x.partials[k].uncertaintyCents, y.partials[k].uncertaintyCents);
    }
  }
}

// The good file's text with the n-th (from 0) occurrence of `from` replaced.
std::string replaced(const std::string& text, const std::string& from, const std::string& to, int n = 0) {
  // Each search starts one character after the last hit, so n = 2 ends at the third occurrence.
  // Text that isn't found throws: otherwise a case would hand on the good file unspoiled, and its
  // failure would say nothing of the cause.
  std::size_t at = text.find(from);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = text.find(from, at + 1);
  if (at == std::string::npos) throw std::runtime_error("no " + from + " in the file");
  return text.substr(0, at) + to + text.substr(at + from.size());
}

// Keeps the text up to and including the n-th (from 0) marker and drops the rest. With the marker
// "f0": and n = 3 the file stops just where the value of strings[3].f0 should begin, which is the
// field the refusal has to name.
std::string cutAfter(const std::string& text, const std::string& marker, int n = 0) {
  std::size_t at = text.find(marker);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = text.find(marker, at + 1);
  if (at == std::string::npos) throw std::runtime_error("no " + marker + " in the file");
  return text.substr(0, at + marker.size());
}

// One way to spoil a good file and what the refusal has to say about it. `field` is empty where
// the whole file is refused and not one member of it.
struct Refusal {
  const char* name;
  std::function<std::string(const std::string&)> spoil;
  std::string field;    // the field named in the result and the message
  std::string words;    // part of the message
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

std::vector<Refusal> refusals() {
  // Occurrences are counted through the whole text, strings before readings: the ten strings hold
  // "B" numbers 0 to 9, so number 10 is that of readings[0].measured. Key 8 belongs to strings[1],
  // and the comma in the pattern keeps it from matching key 80. Where a value is swapped for one
  // of another kind, the old value is kept under the name "x" so that the text stays valid JSON
  // and the intended check is reached.
  return {
      {"unknown_version", [](auto& t) { return replaced(t, "\"version\": 2", "\"version\": 3"); }, "version",
       "unknown version 3 (this program reads versions 1 to 2)"},
      {"version_zero", [](auto& t) { return replaced(t, "\"version\": 2", "\"version\": 0"); }, "version",
       "unknown version 0"},
      {"version_as_text", [](auto& t) { return replaced(t, "\"version\": 2", "\"version\": \"2\""); }, "version",
       "unknown version"},
      {"no_version", [](auto& t) { return replaced(t, "\"version\": 2,", ""); }, "version", "missing"},
      {"malformed_number", [](auto& t) { return replaced(t, "\"a4\": 441.5", "\"a4\": 441.5.1"); }, "a4",
       "not valid JSON"},
      {"malformed_in_string_list", [](auto& t) { return replaced(t, "\"B\": ", "\"B\" ", 2); }, "strings[2].B",
       "not valid JSON"},
      {"truncated_in_strings", [](auto& t) { return cutAfter(t, "\"f0\": ", 3); }, "strings[3].f0", "ends early"},
      {"truncated_in_readings", [](auto& t) { return cutAfter(t, "\"partial\": 4"); }, "readings[1].partial",
       "ends early"},
      {"truncated_to_nothing", [](auto&) { return std::string(); }, "", "is empty"},
      {"not_an_object", [](auto&) { return std::string("[1, 2]"); }, "", "JSON object"},
      {"a4_too_low", [](auto& t) { return replaced(t, "\"a4\": 441.5", "\"a4\": 399.9"); }, "a4",
       "between 400 and 480"},
      {"a4_too_high", [](auto& t) { return replaced(t, "\"a4\": 441.5", "\"a4\": 480.01"); }, "a4",
       "between 400 and 480"},
      {"a4_as_text", [](auto& t) { return replaced(t, "\"a4\": 441.5", "\"a4\": \"440\""); }, "a4", "number"},
      {"no_name", [](auto& t) { return replaced(t, "\"name\": \"Steinway B, studio 2\",", ""); }, "name",
       "missing"},
      {"unknown_size", [](auto& t) { return replaced(t, "\"upright\"", "\"spinet\""); }, "size", "spinet"},
      {"unknown_temperament", [](auto& t) { return replaced(t, "\"vallotti\"", "\"pythagorean\""); },
       "temperament.name", "pythagorean"},
      {"unknown_tonic", [](auto& t) { return replaced(t, "\"tonic\": \"G\"", "\"tonic\": \"H\""); },
       "temperament.tonic", "pitch class"},
      {"unknown_temperament_octave", [](auto& t) { return replaced(t, "\"A3-A4\"", "\"C4-C5\""); },
       "temperament_octave", "F3-F4"},
      {"bass_type_not_offered", [](auto& t) { return replaced(t, "\"bass\": \"10:5\"", "\"bass\": \"2:1\""); },
       "octaves.bass", "6:3, 4:2 or 10:5"},
      {"treble_type_not_a_type", [](auto& t) { return replaced(t, "\"treble\": \"3:1\"", "\"treble\": \"5:1\""); },
       "octaves.treble", "2:1, 4:1 or 3:1"},
      {"string_key_88", [](auto& t) { return replaced(t, "\"key\": 8,", "\"key\": 88,"); }, "strings[1].key",
       "between 0 and 87"},
      {"string_key_fraction", [](auto& t) { return replaced(t, "\"key\": 8,", "\"key\": 8.5,"); },
       "strings[1].key", "whole number"},
      {"string_B_negative", [](auto& t) { return replaced(t, "\"B\": ", "\"B\": -", 0); }, "strings[0].B",
       "between 0 and 0.1"},
      {"string_f0_zero", [](auto& t) { return replaced(t, "\"f0\": ", "\"f0\": 0, \"x\": ", 4); },
       "strings[4].f0", "between 10 and 10000"},
      {"string_when_not_iso", [](auto& t) { return replaced(t, "\"2026-12-31T08:00:00Z\"", "\"yesterday\"", 1); },
       "strings[2].when", "ISO-8601"},
      {"string_missing_B_uncertainty", [](auto& t) { return replaced(t, "\"B_uncertainty\"", "\"B_sigma\"", 5); },
       "strings[5].B_uncertainty", "missing"},
      {"strings_not_a_list", [](auto& t) { return replaced(t, "\"strings\": [", "\"strings\": 7, \"x\": ["); },
       "strings", "must be a list"},
      {"reading_partial_zero", [](auto& t) { return replaced(t, "\"partial\": 1,", "\"partial\": 0,"); },
       "readings[0].partial", "between 1 and 32"},
      {"reading_cents_wild", [](auto& t) { return replaced(t, "\"cents\": -0.37", "\"cents\": -1500"); },
       "readings[0].cents", "between -1200 and 1200"},
      {"measured_B_negative", [](auto& t) { return replaced(t, "\"B\": ", "\"B\": -", 10); },
       "readings[0].measured.B", "between 0 and 0.1"},
      {"measured_without_partial1", [](auto& t) { return replaced(t, "\"partial1\": ", "\"f1\": "); },
       "readings[0].measured.partial1", "missing"},
      {"measured_partial_number_zero", [](auto& t) { return replaced(t, "\"number\": 2", "\"number\": 0"); },
       "readings[0].measured.partials[1].number", "between 1 and 32"},
      {"measured_not_an_object", [](auto& t) { return replaced(t, "\"measured\": {", "\"measured\": 3, \"x\": {"); },
       "readings[0].measured", "must be an object"},
      {"reading_when_bad_offset",
       [](auto& t) { return replaced(t, "2026-12-31T09:01:00-05:30", "2026-12-31T09:01:00-0530"); },
       "readings[1].when", "ISO-8601"},
      {"string_key_twice", [](auto& t) { return replaced(t, "\"key\": 8,", "\"key\": 0,"); }, "strings[1].key",
       "A0 is sampled twice (also strings[0])"},
      {"more_strings_than_keys",
       [](auto& t) {
         // The first string 80 times more: 90 in all.
         const std::size_t open = t.find("\"strings\": [") + 12;
         // `open` is just past the list's bracket (the pattern has 12 characters). The entry ends
         // at the next closing brace, because a string's entry has no object inside it.
         const std::string first = t.substr(open, t.find('}', open) + 1 - open);
         std::string more;
         // The copies also repeat key 0, yet the expected refusal is about the count: the length
         // of the list is judged before the keys in it are compared.
         for (int i = 0; i < 80; ++i) more += first + ", ";
         return t.substr(0, open) + more + t.substr(open);
       },
       "strings", "holds 90 strings, more than the 88 keys"},
      {"nested_too_deep", [](auto& t) { return replaced(t, "\"a4\": 441.5", "\"a4\": " + std::string(40, '[')); },
       "", "nested more than 16 levels deep"},
  };
}

}  // namespace

TEST(PianoFile, RoundTripKeepsEveryFieldExactly) {
  TempFolder folder;
  const fs::path file = folder.path() / "studio.piano.json";
  const Piano piano = samplePiano();
  ASSERT_EQ(writePianoFile(file, piano), "");
  const PianoFileResult back = readPianoFile(file);
  ASSERT_TRUE(back.piano.has_value()) << back.error;
  expectSame(*back.piano, piano);
  // Nothing but the piano file remains: the temporary file is gone, and a plain write, unlike
  // updatePianoFile, leaves no lock file.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"studio.piano.json"});
  // Saving what was read gives the same bytes.
  const std::string first = slurp(file);
  ASSERT_EQ(writePianoFile(file, *back.piano), "");
  EXPECT_EQ(slurp(file), first);
}

// A version-1 file: its readings' targets were the listened partial of the
// series whose f0 sat on the key's target, sqrt(1 + B) below where version 2
// places them. Reading converts target and cents alike, so the partial the
// technician tuned stays where it was; saving writes version 2.
TEST(PianoFile, AVersionOneFileReadsWithItsTargetsOnPartialOne) {
  TempFolder folder;
  const fs::path file = folder.path() / "old.json";
  Piano piano = samplePiano();
  // The reading loses its measurement before the file is relabelled, as a version-1 file holds
  // none. The numbers in the file stay as written; the label alone makes the reader take them for
  // version-1 targets.
  piano.readings[0].measured.reset();
  ASSERT_EQ(writePianoFile(file, piano), "");
  spit(file, replaced(slurp(file), "\"version\": 2", "\"version\": 1"));
  const PianoFileResult back = readPianoFile(file);
  ASSERT_TRUE(back.piano.has_value()) << back.error;
  // The shift of a reading depends on B at its key, which the file doesn't hold for the reading.
  // The expected B is taken from the curve fitted to the same strings and size.
  const BCurve curve = fitBCurve(piano.strings, piano.size);
  ASSERT_EQ(back.piano->readings.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const TunedReading& was = piano.readings[i];
    const TunedReading& now = back.piano->readings[i];
    const double B = curve.B[static_cast<std::size_t>(was.key)];
    // The target moves by about B / 2 in proportion. With B near zero the checks below would hold
    // even if nothing had been converted.
    ASSERT_GT(B, 1e-5);
    // The target rises by sqrt(1 + B), which is 1200 * log2(sqrt(1 + B)) = 600 * log2(1 + B)
    // cents, and the deviation falls by as much. For B = 4e-4 that is about 0.35 cents up and 0.35
    // cents down, so the tuned frequency, target * 2^(cents / 1200), stays where it was.
    EXPECT_NEAR(now.target / was.target, std::sqrt(1.0 + B), 1e-12) << was.key;
    EXPECT_NEAR(now.cents, was.cents - 600.0 * std::log2(1.0 + B), 1e-9) << was.key;
    EXPECT_NEAR(now.target * std::exp2(now.cents / 1200.0), was.target * std::exp2(was.cents / 1200.0), 1e-9)
        << "the partial as tuned";
    EXPECT_FALSE(now.measured.has_value());
  }
  ASSERT_EQ(writePianoFile(file, *back.piano), "");
  EXPECT_NE(slurp(file).find("\"version\": 2,"), std::string::npos);
  // The file now says version 2, so a second reading must leave the targets alone; converting
  // again would move them by sqrt(1 + B) once more.
  const PianoFileResult again = readPianoFile(file);
  ASSERT_TRUE(again.piano.has_value()) << again.error;
  expectSame(*again.piano, *back.piano);
}

TEST(PianoFile, DefaultsOfANewPiano) {
  TempFolder folder;
  const fs::path file = folder.path() / "new.json";
  ASSERT_EQ(writePianoFile(file, Piano{}), "");
  const std::string text = slurp(file);
  EXPECT_NE(text.find("\"a4\": 440.0"), std::string::npos) << text;
  // This "name" is the one inside the temperament object, not the piano's own.
  EXPECT_NE(text.find("\"name\": \"equal\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"temperament_octave\": \"F3-F4\""), std::string::npos) << text;
  const PianoFileResult back = readPianoFile(file);
  ASSERT_TRUE(back.piano.has_value()) << back.error;
  const TuningSettings s = tuningSettings(*back.piano);
  EXPECT_EQ(s.a4, 440.0);
  EXPECT_EQ(s.temperament, Temperament::Equal);
  EXPECT_EQ(s.octaves, OctaveTypes{});
}

class PianoFileRefusal : public testing::TestWithParam<Refusal> {};

// Each case starts from a good file saved afresh, spoils its text and reads the result from a
// second file. Path and field are looked for in quotation marks, so that a longer name containing
// them does not pass.
TEST_P(PianoFileRefusal, NamesTheFileAndTheFieldAndChangesNothing) {
  TempFolder folder;
  const fs::path good = folder.path() / "good.json";
  ASSERT_EQ(writePianoFile(good, samplePiano()), "");
  const fs::path bad = folder.path() / "bad.json";
  const std::string badText = GetParam().spoil(slurp(good));
  spit(bad, badText);
  const PianoFileResult r = readPianoFile(bad);
  EXPECT_FALSE(r.piano.has_value());
  EXPECT_EQ(r.field, GetParam().field) << r.error;
  EXPECT_NE(r.error.find("\"" + bad.string() + "\""), std::string::npos) << r.error;
  // Where the whole file is refused there is no field to look for in the message; the comparison
  // above has already shown that r.field is empty too.
  if (!GetParam().field.empty()) {
    EXPECT_NE(r.error.find("\"" + GetParam().field + "\""), std::string::npos) << r.error;
  }
  EXPECT_NE(r.error.find(GetParam().words), std::string::npos) << r.error;
  // Reading wrote nothing.
  EXPECT_EQ(slurp(bad), badText);
  std::printf("[refusal] %s\n", r.error.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryRefusal, PianoFileRefusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<Refusal>& tp) { return tp.param.name; });

TEST(PianoFile, MissingFileIsRefusedWithItsName) {
  TempFolder folder;
  const fs::path file = folder.path() / "nowhere.json";
  const PianoFileResult r = readPianoFile(file);
  EXPECT_FALSE(r.piano.has_value());
  EXPECT_NE(r.error.find(file.string()), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("No such file"), std::string::npos) << r.error;
}

TEST(PianoFile, AFolderIsRefusedWithItsName) {
  TempFolder folder;
  const PianoFileResult r = readPianoFile(folder.path());
  EXPECT_FALSE(r.piano.has_value());
  EXPECT_NE(r.error.find(folder.path().string()), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("folder"), std::string::npos) << r.error;
}

// Paths that are no piano file: each refused at once with what it is, none
// waited on (a FIFO nobody writes, a device that never ends) or read past
// the size bound (a 1 GB file).
struct PathRefusal {
  // `make` gets the test's own folder, puts there what the case needs and returns the path to
  // read, which may also lie elsewhere, as /dev/zero does.
  const char* name;
  std::function<fs::path(const fs::path& folder)> make;
  const char* words;
};
void PrintTo(const PathRefusal& r, std::ostream* os) { *os << r.name; }

class PianoPathRefusal : public testing::TestWithParam<PathRefusal> {};

TEST_P(PianoPathRefusal, IsRefusedAtOnceSayingWhatItIs) {
  TempFolder folder;
  const fs::path path = GetParam().make(folder.path());
  // Both ways of reading a path go through the same checks, so neither may be left waiting or word
  // its refusal without the path.
  for (const auto& read : {readPianoFile, openPianoFile}) {
    const PianoFileResult r = read(path);
    EXPECT_FALSE(r.piano.has_value());
    EXPECT_NE(r.error.find("\"" + path.string() + "\""), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(GetParam().words), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << "one line: " << r.error;
  }
  std::printf("[path] %s\n", readPianoFile(path).error.c_str());
}

// Nobody opens the other end of this FIFO, so a plain blocking open for reading would hang the
// test. The link case uses it as well.
fs::path fifoIn(const fs::path& folder) {
  const fs::path fifo = folder / "p.json";
  if (::mkfifo(fifo.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  return fifo;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, PianoPathRefusal,
    testing::Values(PathRefusal{"folder", [](const fs::path& f) { return f; }, "is a folder, not a file"},
                    PathRefusal{"fifo", fifoIn, "is a FIFO (named pipe), not a file"},
                    PathRefusal{"endless_device", [](const fs::path&) { return fs::path("/dev/zero"); },
                                "is a character device, not a file"},
                    PathRefusal{"link_to_a_fifo",
                                [](const fs::path& f) {
                                  const fs::path link = f / "link.json";
                                  // The refusal has to speak of what the link leads to, a FIFO,
                                  // and not of the link.
                                  fs::create_symlink(fifoIn(f), link);
                                  return link;
                                },
                                "is a FIFO (named pipe), not a file"},
                    PathRefusal{"one_gigabyte",
                                [](const fs::path& f) {
                                  const fs::path big = f / "big.json";
                                  spit(big, "{");
                                  // 1 << 30 is 1073741824, the byte count expected in the message.
                                  fs::resize_file(big, std::uintmax_t{1} << 30);  // sparse: costs no disk
                                  return big;
                                },
                                "is too large (1073741824 bytes; a piano file holds at most 4 MiB)"},
                    PathRefusal{"just_over_the_bound",
                                [](const fs::path& f) {
                                  const fs::path big = f / "big.json";
                                  // One byte past the bound: 4 * 1024 * 1024 + 1 = 4194305. The
                                  // content is blanks, so a reader that looked at the text before
                                  // the size would give another reason.
                                  spit(big, std::string(kPianoFileMaxBytes + 1, ' '));
                                  return big;
                                },
                                "is too large (4194305 bytes"}),
    [](const testing::TestParamInfo<PathRefusal>& tp) { return std::string(tp.param.name); });

TEST(PianoFile, SavingAPianoThatWouldNotReadBackIsRefusedAndKeepsTheOldFile) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  ASSERT_EQ(writePianoFile(file, samplePiano()), "");
  const std::string old = slurp(file);
  Piano wrong = samplePiano();
  // JSON has no way to write NaN, so this B could not be read back; the save has to notice before
  // it replaces the file.
  wrong.strings[4].B = std::nan("");
  const std::string error = writePianoFile(file, wrong);
  EXPECT_NE(error.find("\"strings[4].B\""), std::string::npos) << error;
  wrong = samplePiano();
  wrong.a4 = 500;
  EXPECT_NE(writePianoFile(file, wrong).find("\"a4\""), std::string::npos);
  // Neither refused save may have touched the old file or left a temporary one beside it.
  EXPECT_EQ(slurp(file), old);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"p.json"});
}

TEST(PianoFile, SavingIntoAMissingFolderSaysWhy) {
  TempFolder folder;
  const fs::path file = folder.path() / "no" / "such" / "p.json";
  const std::string error = writePianoFile(file, samplePiano());
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// A child saves two different pianos in turn as fast as it can and is
// killed at random moments; every time the file must read back as one of
// the two, whole. 200 kills at delays up to 4 ms cover every stage of a save.
TEST(PianoFile, SurvivesAKillAtAnyPointOfASave) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  // The two differ in name and greatly in length, so a file made of parts of both, or cut short,
  // would fail to read or fail the comparison below.
  const Piano small = samplePiano(8, "small");
  const Piano large = samplePiano(60, "large");
  // The first child may be killed before it has saved anything, so a whole file has to be there
  // from the start.
  ASSERT_EQ(writePianoFile(file, small), "");
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay(0, 4000);
  int sawSmall = 0, sawLarge = 0;
  for (int round = 0; round < 200; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        // Even rounds save the large piano and odd ones the small, so successive saves change the
        // content. _exit skips the destructors and exit handlers inherited from the parent;
        // unwinding here would remove the folder the parent is still using.
        if (!writePianoFile(file, i % 2 ? small : large).empty()) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that met a failed save leaves with status 3 and not by the signal, so this also
    // shows that no save failed before the kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself, status " << status;
    const PianoFileResult r = readPianoFile(file);
    ASSERT_TRUE(r.piano.has_value()) << "round " << round << ": " << r.error;
    if (r.piano->name == "small") {
      ++sawSmall;
      // The name tells which of the two it should be; the full comparison then shows that the rest
      // belongs to the same save.
      expectSame(*r.piano, small);
    } else {
      ++sawLarge;
      expectSame(*r.piano, large);
    }
  }
  std::printf("[kill] 200 kills: old/new small %d, large %d\n", sawSmall, sawLarge);
  // Killed saves may leave their temporary file; nothing else appears.
  for (const std::string& name : folder.entries()) {
    // rfind with position 0 can match at the start only, so this asks whether the name begins with
    // the prefix.
    EXPECT_TRUE(name == "p.json" || name.rfind("p.json.tmp-", 0) == 0) << name;
  }
}

// A save in a child process whose files may grow to 1000 bytes (room for
// part of a new piano file only), with SIGXFSZ as `disposition` has it:
// whether the child ended by itself (not by a signal), and the message
// `save` gave.
struct LimitedSave {
  // False also if the child left with a status other than 0, or if the pipe or the fork failed;
  // `message` tells something about the save only when this is true.
  bool endedByItself = false;
  std::string message;
};
// The save runs in a fork because the limit and the signal disposition belong to a process: set
// here, they would stay with the tests that follow. The message comes back through a pipe, since
// the child's memory is its own.
LimitedSave saveUnderASizeLimit(void (*disposition)(int), const std::function<std::string()>& save) {
  LimitedSave result;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return result;
  const pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, disposition);
    // Soft and hard limit alike. They bind regular files, so the message can still go through the
    // pipe.
    const rlimit limit{1000, 1000};
    // The statuses 4 and 5 mean that the setup or the pipe failed, not the save, and the parent
    // reports them as endedByItself = false.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    const std::string message = save();
    if (::write(pipeFds[1], message.data(), message.size()) < 0) ::_exit(5);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char buffer[512];
  // The read gives 0 once no process has the writing end open, which is why the parent closed its
  // own copy first. Reading to the end before waiting keeps a long message from filling the pipe
  // and blocking the child.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    result.message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  result.endedByItself = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// A full disk, made by a file-size limit (writes past it fail with EFBIG
// once SIGXFSZ is ignored): the save fails with the system's reason, the
// old file stays as it was and no temporary file is left.
TEST(PianoFile, AFullDiskLeavesTheOldFileIntact) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  ASSERT_EQ(writePianoFile(file, samplePiano(8, "old")), "");
  const std::string old = slurp(file);
  // Sixty strings need far more than 1000 bytes, so the write stops partway with some of the file
  // already out; a save that wrote into the old file directly would have spoiled it by then.
  const LimitedSave r = saveUnderASizeLimit(SIG_IGN, [&] { return writePianoFile(file, samplePiano(60, "new")); });
  EXPECT_TRUE(r.endedByItself);
  EXPECT_NE(r.message.find(file.string()), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("File too large"), std::string::npos) << "the save did not report the full disk: " << r.message;
  std::printf("[full disk] %s\n", r.message.c_str());
  EXPECT_EQ(slurp(file), old);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"p.json"});
}

// ----------------------------------------------------- changing the file

SampledString stringOfKey(int key) {
  // A string whose values all lie within the ranges the reader accepts. Its f0 is equal
  // temperament from A0 at 27.5 Hz: key 12 gives 55 Hz and key 48 gives 440 Hz.
  SampledString s;
  s.key = key;
  s.f0 = 27.5 * std::pow(2.0, key / 12.0);
  s.B = 2e-4;
  s.centsUncertainty = 0.1;
  s.BUncertainty = 1e-5;
  s.when = "2026-12-31T08:00:00Z";
  return s;
}

// A change that adds the string of `key`.
std::function<bool(Piano&)> adding(int key) {
  // `key` is captured by value because the change runs after adding() has returned. Returning true
  // asks for the piano to be saved. The key must not be in the file yet, or the piano would hold
  // it twice.
  return [key](Piano& p) {
    p.strings.push_back(stringOfKey(key));
    return true;
  };
}

// A save puts a new file in place of the old one, so an unchanged inode number shows that no save
// took place, even one with equal bytes. It gives 0 if the file cannot be examined.
ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(PianoUpdate, AppliesTheChangeToTheFileAsItIsAndSavesIt) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  // There is no file yet: the change is applied to a new piano and the file is made.
  PianoUpdate u = updatePianoFile(file, adding(3));
  ASSERT_EQ(u.error, "");
  EXPECT_TRUE(u.saved);
  EXPECT_EQ(u.piano.name, "p") << "a new piano is named after its file";
  // Another program's save in between is what the next change goes onto.
  Piano other = *readPianoFile(file).piano;
  // This goes past `u`, which still holds one string. Keys 3 and 7 from the file and 5 from the
  // change make three; a change applied to the earlier result would leave two.
  other.strings.push_back(stringOfKey(7));
  ASSERT_EQ(writePianoFile(file, other), "");
  u = updatePianoFile(file, adding(5));
  ASSERT_EQ(u.error, "");
  ASSERT_EQ(u.piano.strings.size(), 3u);
  EXPECT_EQ(readPianoFile(file).piano->strings.size(), 3u);
  // Nothing to save: the file is not touched.
  const ino_t before = inodeOf(file);
  bool called = false;
  u = updatePianoFile(file, [&](Piano& p) {
    called = true;
    // The change spoils the piano it was given and then declines the save, so the result shows
    // whether the caller gets the file's content or the altered copy.
    p.strings.clear();
    return false;
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(u.error, "");
  EXPECT_FALSE(u.saved);
  EXPECT_EQ(u.piano.strings.size(), 3u) << "the piano as the file holds it, not the dropped change";
  EXPECT_EQ(inodeOf(file), before);
  // The lock file stays after an update; deleting it could let two writers hold locks on two
  // different files of the same name.
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p.json", "p.json.lock"}));
}

// Four processes at once, each adding its own string to the same file, in
// 50 rounds: every string of every round is in the file afterwards.
TEST(PianoUpdate, ConcurrentWritersLoseNothing) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  constexpr int kWriters = 4;
  constexpr int kRounds = 50;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round begins without the piano file, so the writers also compete over making it. The
    // lock file of the earlier rounds stays.
    fs::remove(file);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    // Writer w adds key 10 * w + round % 10: in round 7 the keys are 7, 17, 27 and 37. They differ
    // within a round and stay below 88, so a missing string can only be a lost one.
    for (int w = 0; w < kWriters; ++w) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        // The byte is never sent: the read ends when the last writing end closes. The child must
        // first close its own copy, or it would keep itself waiting.
        char c;
        (void)::read(go[0], &c, 1);  // all start when the pipe closes
        ::_exit(updatePianoFile(file, adding(10 * w + round % 10)).saved ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    const PianoFileResult r = readPianoFile(file);
    ASSERT_TRUE(r.piano) << r.error;
    // Counts the strings that an overlapping save has overwritten; a round in which nothing was
    // lost adds 4 - 4 = 0.
    lost += kWriters - static_cast<int>(r.piano->strings.size());
  }
  EXPECT_EQ(lost, 0);
  std::printf("[writers] %d writers x %d rounds: %d of %d strings lost\n", kWriters, kRounds, lost,
              kWriters * kRounds);
}

TEST(PianoUpdate, AWriterThatCannotTakeTheLockGivesUpAndChangesNothing) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  ASSERT_EQ(writePianoFile(file, samplePiano()), "");
  const std::string before = slurp(file);
  // Another writer holds the lock (flock binds each open of the file apart,
  // so a second open in this process contends as another program would).
  const int held = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  bool called = false;
  // The wait is cut to 300 ms, since the lock is held until after the call and a longer limit
  // would just slow the test.
  const PianoUpdate u = updatePianoFile(
      file,
      [&](Piano&) {
        called = true;
        return true;
      },
      std::chrono::milliseconds(300));
  ::close(held);
  EXPECT_FALSE(u.saved);
  // The lock comes before the change: a change run without it would work on a piano that the other
  // writer may be about to replace.
  EXPECT_FALSE(called);
  EXPECT_NE(u.error.find("another program is saving it"), std::string::npos) << u.error;
  EXPECT_NE(u.error.find("nothing changed"), std::string::npos) << u.error;
  EXPECT_EQ(slurp(file), before);
  std::printf("[lock held] %s\n", u.error.c_str());
}

TEST(PianoUpdate, AReadOnlyFileIsRefusedAndLeftByteForByte) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  ASSERT_EQ(writePianoFile(file, samplePiano()), "");
  // A rename asks for write permission on the folder, not on the file it replaces, so without a
  // check of its own a save would go through despite these permissions.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = slurp(file);
  const ino_t inode = inodeOf(file);
  // Both attempts are made before the loop starts; it then checks their messages, and the file is
  // examined after the two.
  for (const std::string& error : {writePianoFile(file, samplePiano(3)), updatePianoFile(file, adding(1)).error}) {
    EXPECT_NE(error.find("\"" + file.string() + "\": read-only"), std::string::npos) << error;
    EXPECT_NE(error.find("save under another name"), std::string::npos) << error;
  }
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(inodeOf(file), inode);
  // An update may leave its lock file here, so the test looks for temporary files and does not
  // compare the whole list.
  for (const std::string& name : folder.entries()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  std::printf("[read-only] %s\n", writePianoFile(file, samplePiano(3)).c_str());
}

// A piano file that is a symbolic link (relative, into another folder):
// the file it names is replaced, in its own folder, and the link stays.
TEST(PianoUpdate, ALinkIsWrittenThroughAndKept) {
  TempFolder folder;
  fs::create_directory(folder.path() / "store");
  const fs::path target = folder.path() / "store" / "steinway.json";
  ASSERT_EQ(writePianoFile(target, samplePiano(2)), "");
  const fs::path link = folder.path() / "p.json";
  // The relative target counts from the link's folder, not from the working directory. Code that
  // opens the text of the link as it stands would miss the file.
  fs::create_symlink("store/steinway.json", link);
  // samplePiano(2) holds keys 0 and 8, so key 87 is new and the target ends with three strings.
  // The write that follows takes the other way of saving through the same link.
  ASSERT_EQ(updatePianoFile(link, adding(87)).error, "");
  ASSERT_EQ(writePianoFile(link, *readPianoFile(link).piano), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "store/steinway.json");
  const PianoFileResult r = readPianoFile(target);
  ASSERT_TRUE(r.piano) << r.error;
  EXPECT_EQ(r.piano->strings.size(), 3u);
  // No lock or temporary file appears beside the link. The lock lies beside the target, so that
  // writers coming by the link and by the file's own name meet at the same lock.
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p.json", "store"}));
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(folder.path() / "store")) stored.push_back(e.path().filename());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"steinway.json", "steinway.json.lock"}));
}

// A link to a file not made yet: the first change makes the file it names,
// and the link stays; a link into a folder that is not there is refused as
// a path in a missing folder is.
TEST(PianoUpdate, ALinkToAFileNotMadeYetMakesItsTarget) {
  TempFolder folder;
  fs::create_directory(folder.path() / "store");
  const fs::path link = folder.path() / "p.json";
  // The folder exists but the file does not, so the link dangles: following it finds nothing to
  // read, and the save still has to work out where it points.
  fs::create_symlink("store/new.json", link);
  ASSERT_EQ(updatePianoFile(link, adding(40)).error, "");
  EXPECT_TRUE(fs::is_symlink(link));
  const PianoFileResult r = readPianoFile(folder.path() / "store" / "new.json");
  ASSERT_TRUE(r.piano) << r.error;
  EXPECT_EQ(r.piano->strings.size(), 1u);
  const fs::path astray = folder.path() / "q.json";
  fs::create_symlink("nowhere/new.json", astray);
  const PianoUpdate u = updatePianoFile(astray, adding(40));
  // The message names the path the caller gave, and then the folder that is absent, which the
  // link's own path would not reveal.
  EXPECT_EQ(u.error, "piano file \"" + astray.string() + "\" cannot be created: no folder " +
                         (folder.path() / "nowhere").string());
  EXPECT_FALSE(fs::exists(folder.path() / "nowhere"));
}

TEST(PianoUpdate, NoPathThatIsNoFileIsReplaced) {
  TempFolder folder;
  const fs::path fifo = folder.path() / "p.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Both ways of saving must refuse before they open or rename anything: opening the FIFO could
  // wait without end, and a rename would put a regular file in its place.
  for (const std::string& error : {writePianoFile(fifo, samplePiano()), updatePianoFile(fifo, adding(1)).error}) {
    EXPECT_NE(error.find("is a FIFO (named pipe), not a file"), std::string::npos) << error;
  }
  struct stat st {};
  // lstat looks at the path itself, without opening it, and so doesn't wait for a writer.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The temporary file of a save killed before its rename is removed by the
// next change of that file; files of other names are left alone.
TEST(PianoUpdate, AKilledSavesTemporaryFileIsRemovedByTheNextChange) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  ASSERT_EQ(writePianoFile(file, samplePiano(8, "old")), "");
  // The saver is killed the moment its temporary file appears (inotify), so
  // the kill lands between the file's making and its rename on nearly every
  // try, however slow the machine or the sanitizer; a random delay did not.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is on the folder, as the temporary file's full name isn't known beforehand. It is
  // set before the first fork, so no creation is missed.
  ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_CREATE), 0);
  bool leftOne = false;
  for (int attempt = 0; attempt < 200 && !leftOne; ++attempt) {
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      // The child saves until it is killed. Eighty strings make the file long, which widens the
      // time between making the temporary file and renaming it.
      for (;;) (void)writePianoFile(file, samplePiano(80, "big"));
    }
    bool seen = false;
    // The bytes are read as inotify_event records, so the buffer needs that type's alignment.
    alignas(inotify_event) char events[4096];
    while (!seen) {
      const ssize_t got = ::read(watch, events, sizeof events);
      if (got <= 0) break;
      // One read may return several records of different lengths: a fixed head and then `len`
      // bytes of name with its padding. Stepping by the head alone would land inside a name.
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && std::string(event->name).rfind("p.json.tmp-", 0) == 0) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::kill(saver, SIGKILL);
    // The folder is listed after the child is gone; a child still running could yet rename the
    // file that was seen.
    ASSERT_EQ(::waitpid(saver, nullptr, 0), saver);
    for (const std::string& name : folder.entries()) leftOne = leftOne || name.rfind("p.json.tmp-", 0) == 0;
  }
  ::close(watch);
  ASSERT_TRUE(leftOne) << "no kill left a temporary file";
  // Two names close to that of a real leftover: one has four characters after the prefix and not
  // six, the other belongs to another piano file. A looser match would delete them.
  spit(folder.path() / "p.json.tmp-keep", "not ours: not six letters");
  spit(folder.path() / "q.json.tmp-AbC123", "another file's");
  // The change alters nothing but returns true, so a full save runs, and with it the removal of
  // leftovers.
  ASSERT_EQ(updatePianoFile(file, [](Piano&) { return true; }).error, "");
  EXPECT_EQ(folder.entries(),
            (std::vector<std::string>{"p.json", "p.json.lock", "p.json.tmp-keep", "q.json.tmp-AbC123"}));
}

// A file-size limit (ulimit -f) with SIGXFSZ as a process has it by
// default: the change is reported as not saved, the process lives on and
// has its default disposition back.
TEST(PianoUpdate, AFileSizeLimitIsAnErrorNotASignal) {
  TempFolder folder;
  const fs::path file = folder.path() / "p.json";
  ASSERT_EQ(writePianoFile(file, samplePiano(8, "old")), "");
  const std::string old = slurp(file);
  // By default SIGXFSZ ends the process, so the save has to deal with the signal itself;
  // endedByItself tells whether it did.
  const LimitedSave r = saveUnderASizeLimit(SIG_DFL, [&] {
    const PianoUpdate u = updatePianoFile(file, [](Piano& p) {
      p = samplePiano(60, "new");
      return true;
    });
    // With no new action given, sigaction just reports the disposition in force after the update.
    struct sigaction now {};
    ::sigaction(SIGXFSZ, nullptr, &now);
    // The result of three checks goes through the one pipe: a wrong "saved" adds a prefix and a
    // lasting change of disposition a suffix. The exact comparison below holds only if neither is
    // there.
    return (u.saved ? "saved; " : "") + u.error + (now.sa_handler == SIG_DFL ? "" : "; SIGXFSZ left ignored");
  });
  EXPECT_TRUE(r.endedByItself) << "SIGXFSZ ended the process";
  EXPECT_EQ(r.message, "piano file \"" + file.string() + "\": cannot be written: File too large");
  EXPECT_EQ(slurp(file), old);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"p.json", "p.json.lock"}));
  std::printf("[size limit] %s\n", r.message.c_str());
}

TEST(PianoFile, IsoTimes) {
  // Second 60 is accepted for leap seconds; a fraction and an offset with a colon are too. The
  // refused texts below include one without a zone, hour 24 and a point with no digits after it.
  for (const char* good : {"2026-12-31T08:00:00Z", "2026-01-01T00:00:60Z", "2026-12-31T08:00:00.5+01:00",
                           "2026-12-31T08:00:00-05:30"}) {
    EXPECT_TRUE(isIsoTime(good)) << good;
  }
  for (const char* bad : {"", "2026-12-31", "2026-13-01T00:00:00Z", "2026-12-31 08:00:00Z", "2026-12-31T08:00:00",
                          "2026-12-31T24:00:00Z", "2026-12-31T08:00:00.Z", "2026-12-31T08:00:00Zx"}) {
    EXPECT_FALSE(isIsoTime(bad)) << bad;
  }
  const std::string now = isoTime(std::chrono::system_clock::now());
  EXPECT_TRUE(isIsoTime(now)) << now;
  EXPECT_EQ(isoTime(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // Read back to the second, the zone taken into account.
  const auto moment = parseIsoTime("2026-12-31T08:00:00Z");
  ASSERT_TRUE(moment.has_value());
  EXPECT_EQ(isoTime(*moment), "2026-12-31T08:00:00Z");
  EXPECT_EQ(parseIsoTime("2026-12-31T09:00:00.75+01:00"), moment);
  EXPECT_EQ(parseIsoTime("2026-12-31T02:30:00-05:30"), moment);
  EXPECT_EQ(parseIsoTime(now).has_value(), true);
  EXPECT_FALSE(parseIsoTime("2026-12-31 08:00:00Z").has_value());
}

// Only this visit's measured strings are placed against: a reading kept
// half a day before is of a piano that has moved since.
TEST(PianoTargets, TunedThisVisitAreTheMeasuredReadingsOfTheLastHours) {
  // A fixed moment in place of the clock, so the ages below stay the same. 09:30 at +01:00 is
  // 08:30 UTC, 11.5 hours before 20:00, and is kept; 07:00 is 13 hours before and is not.
  const auto now = *parseIsoTime("2026-12-31T20:00:00Z");
  Piano piano;
  StringMeasurement m;
  m.partial1Hz = 440.0;
  m.B = 4e-4;
  piano.readings = {{48, 1, 0.1, 440.0, "2026-12-31T19:00:00Z", m},     // an hour ago
                    {50, 1, 0.1, 493.9, "2026-12-31T07:00:00Z", m},     // 13 hours ago
                    {52, 1, 0.1, 523.3, "2026-12-31T19:30:00Z", {}},    // not measured
                    {39, 1, 0.1, 261.6, "2026-12-31T09:30:00+01:00", m}};  // 11.5 hours ago
  const std::vector<TunedString> tuned = tunedThisVisit(piano, now);
  ASSERT_EQ(tuned.size(), 2u);
  // The results keep the order of the readings, not that of the keys: 48 comes before 39.
  EXPECT_EQ(tuned[0].key, 48);
  EXPECT_EQ(tuned[1].key, 39);
  EXPECT_EQ(tuned[0].string.partial1Hz, 440.0);
}

TEST(PianoFolder, DefaultIsInTheUsersDataFolderAndAPathOverridesIt) {
  const fs::path d = defaultPianoFolder();
  EXPECT_EQ(d.filename(), "pianos");
  EXPECT_EQ(d.parent_path().filename(), "piano-tuning");
  EXPECT_TRUE(d.is_absolute()) << d;
  // An empty text means that no folder was given. A given path is taken as it stands, with nothing
  // added below it.
  EXPECT_EQ(pianoFolder(""), d);
  EXPECT_EQ(pianoFolder("/somewhere/else"), fs::path("/somewhere/else"));
}
