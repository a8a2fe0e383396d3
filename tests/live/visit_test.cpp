// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A whole visit, driven as a technician drives the program: a virtual grand
// (tests/live/virtual_piano.h) out of tune, a dozen of its strings sampled
// with `sample`, the curve printed with `curve`, then every key in the
// technician's order struck, read with `follow --keep --key KEY` and its pin
// turned by what the reading says until it reads zero. The tuned piano is
// then judged with the strings' true B: the octave types per register, A4,
// the major thirds of the temperament octave beating faster one after
// another, the stretch rising toward C8 and falling toward A0.
//
// In the suite the visit tunes the temperament octave and, out from it,
// every A, C and F# of the keyboard (33 keys, each register's octaves among
// them; a whole visit takes 20 s), and under the sanitizers, where every
// run of the program is ten times slower, only the A's (20 keys);
// TUNING_FULL_VISIT=1 tunes all 88 keys. Each register's
// figures are printed ("[visit] ..."). Another build is measured the same
// way when TUNING_VISIT_PROGRAM names it (a build without `follow --keep`
// is driven without it):
//
//   TUNING_FULL_VISIT=1 build/tests/live/test_live --gtest_filter='WholeVisit.*'
//   TUNING_FULL_VISIT=1 TUNING_VISIT_PROGRAM=/old/build/piano-tuning build/tests/live/test_live --gtest_filter='WholeVisit.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "piano/keys.h"
#include "piano/targets.h"
#include "piano/visit_order.h"
#include "tests/live/virtual_piano.h"
#include "tests/support/program_run.h"

namespace {

namespace vp = virtual_piano;
using nlohmann::json;

// Turns of the pin a key may take, and how close to zero the reading must
// come: the reading's own resolution on these strings.
constexpr int kMostTurns = 6;
constexpr double kZeroCents = 0.02;
// The pin moves the pitch by what the hand meant, give or take this share.
constexpr double kPinSlack = 0.03;

struct Figures {
  const char* name;
  double median = 0.0;
  double worst = 0.0;
  int pairs = 0;
};

class Visit {
 public:
  explicit Visit(const vp::Law& law)
      : piano_(law), program_(std::getenv("TUNING_VISIT_PROGRAM") ? std::getenv("TUNING_VISIT_PROGRAM") : TUNING_PROGRAM) {
    folder_ = testDataPath("visit");
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    file_ = folder_ + "/piano.json";
    keep_ = runExecutable(program_, "follow --help").out.find("--keep") != std::string::npos;
  }

  const vp::Piano& piano() const { return piano_; }
  const std::string& program() const { return program_; }
  const std::string& file() const { return file_; }

  // `sample` on one strike of each of `keys`.
  ProgramRun sample(const std::vector<int>& keys) {
    std::string sounds;
    for (const int key : keys) sounds += " '" + strike(key, "sampled", 2.0) + "'";
    return runExecutable(program_, "sample --piano '" + file_ + "'" + sounds);
  }

  // Strikes `key` and turns its pin until the reading is zero; the turns
  // it took, or -1 when it never came to zero or was never kept.
  int tune(int key) {
    for (int turns = 0; turns <= kMostTurns; ++turns) {
      // The first strike only tells how far off the string is: it is
      // never inside the tolerance for the second a key needs to be kept.
      const std::string sound = strike(key, keyName(key), turns == 0 ? 1.2 : 2.0);
      const ProgramRun run = runExecutable(program_, "follow --json " + std::string(keep_ ? "--keep " : "") +
                                                        "--key " + keyName(key) + " --piano '" + file_ + "' '" +
                                                        sound + "'");
      std::vector<double> cents;
      bool kept = false;
      for (const std::string& line : run.lines()) {
        const json r = json::parse(line);
        if (r.contains("kept")) kept = r["kept"] == true;
        if (!r.contains("kept") && !r["key"].is_null() && r["time"].get<double>() > 0.6) {
          cents.push_back(r["cents"].get<double>());
        }
      }
      if (run.status != 0 || cents.empty()) {
        ADD_FAILURE() << keyName(key) << ": nothing read: " << run.err;
        return -1;
      }
      std::sort(cents.begin(), cents.end());
      const double reading = cents[cents.size() / 2];
      if (std::abs(reading) <= kZeroCents && (kept || !keep_)) return turns;
      piano_.f1[key] *= std::exp2(-reading * (1.0 + slack_(random_)) / 1200.0);
    }
    return -1;
  }

  // The pairs a:b from `first` to `last` (lower keys) of which both keys
  // were tuned: the mismatch of their partials on the tuned strings.
  Figures octaves(const char* name, OctaveType type, int first, int last, const std::vector<bool>& tuned) const {
    std::vector<double> off;
    for (int lower = first; lower <= last; ++lower) {
      const int upper = lower + octaveTypeSpan(type);
      if (!tuned[static_cast<size_t>(lower)] || !tuned[static_cast<size_t>(upper)]) continue;
      off.push_back(std::abs(vp::cents(piano_.partial(lower, type.lower), piano_.partial(upper, type.upper))));
    }
    std::sort(off.begin(), off.end());
    Figures f{name};
    f.pairs = static_cast<int>(off.size());
    f.median = off.size() % 2 ? off[off.size() / 2] : 0.5 * (off[off.size() / 2 - 1] + off[off.size() / 2]);
    f.worst = off.back();
    return f;
  }

  // Beats a second of the major third from `lower` (partial 5 against the
  // upper key's partial 4).
  double thirdBeats(int lower) const { return std::abs(piano_.partial(lower, 5) - piano_.partial(lower + 4, 4)); }

  // Partial 1 from equal temperament at 440 Hz.
  double stretch(int key) const { return vp::cents(piano_.f1[key], vp::equalTempered(key)); }

 private:
  std::string strike(int key, const std::string& name, double seconds) {
    const std::string sound = folder_ + "/" + name + "-" + std::to_string(key) + ".wav";
    EXPECT_TRUE(vp::writeWav(sound, piano_.strike(key, seconds, ++strikes_)));
    return sound;
  }

  vp::Piano piano_;
  std::string program_;
  std::string folder_;
  std::string file_;
  bool keep_ = true;
  unsigned strikes_ = 0;
  std::mt19937 random_{2026};
  std::uniform_real_distribution<double> slack_{-kPinSlack, kPinSlack};
};

// Thirteen strings A0 .. A6 by fourths and fifths, as a technician samples.
const std::vector<int> kSampledKeys = {0, 7, 12, 17, 24, 29, 36, 41, 48, 53, 60, 65, 72};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

bool fullVisit() {
  const char* full = std::getenv("TUNING_FULL_VISIT");
  return full != nullptr && std::string(full) == "1";
}

// The keys the visit tunes, in the technician's order: all, or the
// temperament octave and the octaves of A, C and F# (of A alone) out from it
// (each key's target pairs it with keys of its own pitch class).
std::vector<int> visitedKeys() {
  std::vector<int> keys;
  for (const int key : visitKeys(VisitOrder::Technician, TemperamentOctave::F3F4)) {
    const int pc = pitchClassOfKey(key);
    const bool chain = pc == 9 || (!kSanitized && (pc == 0 || pc == 6));
    if (fullVisit() || (key >= 32 && key <= 44) || chain) keys.push_back(key);
  }
  return keys;
}

TEST(WholeVisit, ATunedVirtualGrandIsInTune) {
  Visit visit(vp::kGrand);
  const ProgramRun sampled = visit.sample(kSampledKeys);
  ASSERT_EQ(sampled.status, 0) << sampled.err;
  const ProgramRun curve = runExecutable(visit.program(), "curve --piano '" + visit.file() + "'");
  ASSERT_EQ(curve.status, 0) << curve.err;
  EXPECT_NE(curve.out.find("B from 13 sampled strings"), std::string::npos) << curve.out.substr(0, 300);

  int most = 0;
  const std::vector<int> keys = visitedKeys();
  std::vector<bool> tuned(kKeyCount, false);
  for (const int key : keys) {
    tuned[static_cast<size_t>(key)] = true;
    const int turns = visit.tune(key);
    EXPECT_GE(turns, 0) << keyName(key) << " never settled";
    EXPECT_LE(turns, 3) << keyName(key);
    most = std::max(most, turns);
  }

  // The registers as the default settings place them: bass 6:3 from A0 to
  // D#2 (with the key an octave up), middle 4:2 from F3 to E4 (to E5),
  // treble 2:1 from A5 to C7 (to A6 .. C8).
  const TuningSettings settings;
  const RegisterBounds& b = settings.bounds;
  const Figures registers[] = {
      visit.octaves("bass 6:3", settings.octaves.bass, 0, b.bassLast, tuned),
      visit.octaves("middle 4:2", settings.octaves.middle, b.middleFirst, b.middleLast - 12, tuned),
      visit.octaves("treble 2:1", settings.octaves.treble, b.trebleFirst - 12, kKeyCount - 1 - 12, tuned)};
  std::printf("[visit] %zu keys tuned%s\n", keys.size(), fullVisit() ? "" : " (TUNING_FULL_VISIT=1: all 88)");
  for (const Figures& f : registers) {
    std::printf("[visit] %-10s %2d pairs: median %.3f c, worst %.3f c\n", f.name, f.pairs, f.median, f.worst);
  }
  const double a4 = visit.stretch(kKeyA4);
  std::printf("[visit] A4 %+.4f c; most turns %d; stretch A0 %+.2f c, A1 %+.2f, A6 %+.2f, A7 %+.2f\n", a4, most,
              visit.stretch(0), visit.stretch(12), visit.stretch(72), visit.stretch(84));
  std::printf("[visit] major thirds F3-A3 .. C#4-F4, beats/s:");
  for (int lower = 32; lower <= 40; ++lower) std::printf(" %.2f", visit.thirdBeats(lower));
  std::printf("\n");

  // The goals: each register's octaves hold their type, a fifth of a cent
  // in the median, half a cent at worst.
  for (const Figures& f : registers) {
    EXPECT_LE(f.median, 0.2) << f.name;
    EXPECT_LE(f.worst, 0.5) << f.name;
  }
  EXPECT_NEAR(a4, 0.0, 0.05);
  // The thirds of the temperament octave beat faster one after another.
  for (int lower = 32; lower < 40; ++lower) {
    EXPECT_LT(visit.thirdBeats(lower), visit.thirdBeats(lower + 1)) << keyName(lower) << "-" << keyName(lower + 4);
  }
  // Each octave wider than the one inside it: the stretch rises toward C8
  // and falls toward A0.
  const auto both = [&](int key) { return tuned[static_cast<size_t>(key)] && tuned[static_cast<size_t>(key + 12)]; };
  for (int key = 44; key + 12 < kKeyCount; ++key) {
    if (both(key)) EXPECT_GT(visit.stretch(key + 12), visit.stretch(key)) << keyName(key);
  }
  for (int key = 0; key + 12 <= 32; ++key) {
    if (both(key)) EXPECT_LT(visit.stretch(key), visit.stretch(key + 12)) << keyName(key);
  }
}

}  // namespace
