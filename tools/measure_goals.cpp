// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// measure-goals: how well the program follows and reads struck keys, per
// register, over folders of test material with truth files (written by
// strikegen, or make-material.sh / make-piano-samples.sh through it). It
// drives the program's own command line, `follow SOUND --json` (and with
// --precise `analyze SOUND --precise --json`), so it measures what a user
// gets, before and after a change.
//
//   measure-goals FOLDER... [--program PATH] [--jobs N] [--json] [--strikes]
//                 [--precise] [--beats] [--sustain-db DB]   (measure-goals --help)
//
// Every truth file (*.json with "strikes") under each FOLDER is measured
// with the sound it names beside it; each FOLDER gets its own table, single
// notes (files of one strike) and sequences (files of several) apart. Per
// register (A0-B1, C2-B2, ..., C6-B6, C7-C8), for the strikes whose key lies
// there:
//   named      strikes whose key was shown at all before the next strike
//   t_key      s from the strike to the first reading under the right key:
//              median and worst (a strike never named counts as missing)
//   goal       strikes named within the goal: 0.5 s for single notes,
//              0.3 s in sequences (A0-B1: 0.6 s in both)
//   as loud    of the strikes rising at most 3 dB over the note before
//              (the truth's rise_db: keys struck as loud as the last),
//              those named within the goal
//   sustain    share of the sustain holding a reading under the right key:
//              worst and median over strikes. The sustain runs from the
//              goal's time after the strike to the next strike (or the
//              damper) or to where the sound has fallen --sustain-db
//              (default 40) below the strike's loudest 23 ms, if sooner
//   wrong      readings under another key from the strike to the next
//              strike, in per cent of that span's readings; "after" counts
//              only those after the right key was first shown
//   steady     from 0.3 s after the right key was shown to the sustain's
//              end: single strings, the median of (cents read - true cents)
//              over each strike, then its median and worst over strikes,
//              and the median of each strike's standard deviation; unisons
//              (two or three strings) and sampled notes, the median standard
//              deviation (the "wander") and, where the strings are known,
//              the median of (median - their amplitude-weighted mean)
//   beat       the unison beat rate: the median relative error of follow's
//              "unison_beat" against the truth at the listened partial,
//              where that lies within 0.2-3 Hz (a reading without one
//              counts as 100 %), and the share of single-string readings
//              showing one ("n/a" while follow gives no such field)
// With --precise, per register from `analyze --precise` at the strike and
// 50, 100, 150 and 200 ms after it: the share of those readings naming the
// struck key (a start without a string counts as wrong), the median
// |partial 1 - reference| in
// cents (the reference: the true partial 1 of a synthetic single string,
// else a full-record estimate of partial 1's peak made here, a Hann-windowed
// DFT over 1.5 s; a note with no peak within 50 cents of its key, or none
// 12 dB over what lies 2.5-4 bins beside it, counts nowhere), the share of differences within one and two stated
// uncertainties, the median stated uncertainty, and the median spread of
// partial 1 over the five starts.
//
// With --beats, beat mode's count (`beats SOUND --json --interval
// LOWER:UPPER`, the two keys struck; --plain-beats: without --interval) on
// files of two single strings struck together, per interval (M3, M6, P4,
// P5, M10, M17, ...): the true beat of the lowest coinciding partials
// (p f_lower within 1.5 % of q f_upper, the smallest p + q), the share of
// the seconds from 2 s after the strike that show a rate, the share of those
// within max(5 %, 0.1 Hz) of the truth, and the files meeting both goals (a
// rate on >= 60 % of the seconds, all of them right); on files of one single
// string the share of seconds showing a rate, where none should: counted
// plainly ("single") and listening for a major third above it ("single, M3
// band"); on files of one unison beating 0.3-10 Hz at partial 1 ("unison")
// the same against that beat. Every row also counts the files "dropping": a
// second without a rate after one was shown, while the note still sounded
// within --sustain-db of its strike.
//
// --strikes prints one line per strike (and per counted file) as well; --json prints everything as
// one JSON object instead (for comparing runs). Sound files are never
// written; the program runs --jobs (default 8) at a time.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sources/sound_file.h"
#include "tools/key_names.h"
#include "tools/tool_cli.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr double kRate = kCaptureRate;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSteadyAfterNaming = 0.3;                      // s
constexpr size_t kEnvelopeBlock = 1024;                         // samples: 23 ms
const double kPreciseStarts[] = {0.0, 0.05, 0.10, 0.15, 0.20};  // s after the strike
constexpr double kReferenceSeconds = 1.5;
constexpr double kClearPeak = 15.85;  // 12 dB: a reference peak over its sides
// Unison beats judged: the goal's range, Hz.
constexpr double kBeatLow = 0.2;
constexpr double kBeatHigh = 3.0;
constexpr double kAsLoudDb = 3.0;   // a strike rising no more than this over the note before: "as loud"
constexpr double kBeatsFrom = 2.0;  // s after the strike: beat mode's count is judged from here
// Unisons whose count should never drop out once shown, by their beat at
// partial 1: 0.3..10 Hz, with room for the strings' rounding.
constexpr double kSteadyUnisonLow = 0.3 * 0.99;
constexpr double kSteadyUnisonHigh = 10.0 * 1.01;

struct Register {
  const char* name;
  int first, last;  // key numbers, A0 = 0
};
constexpr Register kRegisters[] = {{"A0-B1", 0, 14},  {"C2-B2", 15, 26}, {"C3-B3", 27, 38}, {"C4-B4", 39, 50},
                                   {"C5-B5", 51, 62}, {"C6-B6", 63, 74}, {"C7-C8", 75, 87}};

int registerOf(int key) {
  for (size_t r = 0; r < std::size(kRegisters); ++r) {
    if (key >= kRegisters[r].first && key <= kRegisters[r].last) return static_cast<int>(r);
  }
  return -1;
}

struct Options {
  std::vector<std::string> folders;
  std::string program;
  int jobs = 8;
  bool json = false;
  bool strikes = false;
  bool precise = false;
  bool beats = false;
  bool plainBeats = false;  // count intervals without naming them
  double sustainDb = 40.0;
};

struct Reading {
  double time = 0.0;
  int key = -1;  // -1: none
  int partial = 0;
  double cents = 0.0;
  bool hasBeatField = false;
  std::optional<double> beat;
};

// What was found for one strike.
struct StrikeResult {
  std::string file;
  double time = 0.0;
  int key = -1;
  bool sequence = false;
  int strings = 0;  // 0: not known (a sample)
  double goal = 0.5;
  double riseDb = kNaN;     // the truth's level rise at the strike (NaN: after silence)
  double timeToKey = kNaN;  // NaN: never named
  double sustainShare = kNaN;
  int spanReadings = 0;
  int wrong = 0;
  int wrongAfter = 0;
  double steadyError = kNaN;  // median (read - true) cents
  double steadyStd = kNaN;
  bool beatField = false;
  double beatError = kNaN;       // relative, median over the steady readings
  double beatShownShare = kNaN;  // single strings: share of steady readings with a beat shown
  // --precise
  std::vector<double> preciseError;        // cents, one per start
  std::vector<double> preciseUncertainty;  // cents
  int preciseRight = 0;                    // readings naming the struck key
  int preciseReadings = 0;                 // starts read at all (a string found)
  double preciseSpread = kNaN;
};

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  if (v.empty()) return kNaN;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double deviation(const std::vector<double>& v) {
  if (v.size() < 2) return kNaN;
  double mean = 0.0;
  for (double x : v) mean += x / static_cast<double>(v.size());
  double sum = 0.0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size()));
}

double worstBy(const std::vector<double>& v, bool largest) {
  double w = kNaN;
  for (double x : v) {
    if (std::isnan(x)) continue;
    if (std::isnan(w) || (largest ? x > w : x < w)) w = x;
  }
  return w;
}

// Runs a command, returning its standard output (empty when it failed to start).
std::string capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  *status = pclose(pipe);
  return out;
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<Reading> follow(const Options& o, const std::string& sound, std::string* error) {
  int status = 0;
  const std::string out = capture(
      "QT_QPA_PLATFORM=offscreen " + quoted(o.program) + " follow " + quoted(sound) + " --json 2>/dev/null", &status);
  std::vector<Reading> readings;
  if (status != 0) {
    *error = "follow failed on " + sound;
    return readings;
  }
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      *error = "follow printed a line that is not JSON on " + sound;
      return {};
    }
    Reading r;
    r.time = j.value("time", 0.0);
    if (j.contains("key") && j["key"].is_string()) {
      r.key = materialKeyNumber(j["key"].get<std::string>());
      r.partial = j.value("partial", 0);
      r.cents = j.value("cents", 0.0);
    }
    if (j.contains("unison_beat")) {
      r.hasBeatField = true;
      if (j["unison_beat"].is_number()) r.beat = j["unison_beat"].get<double>();
    }
    readings.push_back(r);
  }
  return readings;
}

// RMS of each block of the sound.
std::vector<double> envelope(const std::vector<short>& s) {
  std::vector<double> e;
  for (size_t at = 0; at + kEnvelopeBlock <= s.size(); at += kEnvelopeBlock) {
    double sum = 0.0;
    for (size_t i = at; i < at + kEnvelopeBlock; ++i) sum += static_cast<double>(s[i]) * s[i];
    e.push_back(std::sqrt(sum / kEnvelopeBlock));
  }
  return e;
}

// Where the strike's sound has fallen `db` below its loudest block (within
// its first 0.3 s), at the latest `limit`.
double sustainEnd(const std::vector<double>& env, double time, double limit, double db) {
  const auto block = [](double t) { return static_cast<size_t>(std::max(0.0, t) * kRate / kEnvelopeBlock); };
  double loudest = 0.0;
  size_t at = block(time);
  for (size_t b = at; b < std::min(env.size(), block(time + 0.3)); ++b) {
    if (env[b] > loudest) {
      loudest = env[b];
      at = b;
    }
  }
  const double floor = loudest * std::pow(10.0, -db / 20.0);
  for (size_t b = at; b < env.size() && b < block(limit); ++b) {
    if (env[b] < floor) return static_cast<double>(b) * kEnvelopeBlock / kRate;
  }
  return limit;
}

// Partial 1's peak over a long record: the maximum of a Hann-windowed DFT
// within 50 cents of `guess` Hz (the key's pitch), refined by golden
// sections; NaN when the maximum lies at the scan's end (no peak there).
double peakFrequency(const std::vector<short>& s, double time, double guess) {
  const size_t from = static_cast<size_t>(time * kRate);
  const size_t n = std::min(static_cast<size_t>(kReferenceSeconds * kRate), s.size() > from ? s.size() - from : 0);
  if (n < 4096) return kNaN;
  std::vector<double> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = s[from + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1)));
  }
  auto power = [&](double f) {
    const double w = 2.0 * std::numbers::pi * f / kRate;
    // Goertzel's recurrence.
    double s1 = 0.0, s2 = 0.0;
    const double c = 2.0 * std::cos(w);
    for (double v : x) {
      const double s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  // Scan in 0.5 cent steps, then refine around the best. A best at either
  // end of the scan is the skirt of something outside it: no peak, no
  // reference.
  double best = guess;
  double bestPower = -1.0;
  bool atEnd = false;
  for (double c = -50.0; c <= 50.0; c += 0.5) {
    const double f = guess * std::exp2(c / 1200.0);
    const double p = power(f);
    if (p > bestPower) {
      bestPower = p;
      best = f;
      atEnd = c == -50.0 || c + 0.5 > 50.0;
    }
  }
  if (atEnd) return kNaN;
  // A peak stands clear of what lies beside it: its power against the mean
  // 2.5-4 bins off on the quieter side (a unison's other string may fill
  // one side). A partial 1 tens of dB under the noise leaves a bump of the
  // noise as the scan's maximum, which is no reference.
  const double binHz = kRate / static_cast<double>(n);
  double side[2] = {0.0, 0.0};
  for (int k = 0; k < 7; ++k) {
    const double off = (2.5 + 0.25 * k) * binHz;
    side[0] += power(best - off) / 7.0;
    side[1] += power(best + off) / 7.0;
  }
  if (bestPower < kClearPeak * std::min(side[0], side[1])) return kNaN;
  double lo = best * std::exp2(-0.5 / 1200.0), hi = best * std::exp2(0.5 / 1200.0);
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int i = 0; i < 40; ++i) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (power(a) > power(b)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return 0.5 * (lo + hi);
}

void measurePrecise(const Options& o, const std::string& sound, const std::vector<short>& samples, const json& strike,
                    StrikeResult* r) {
  std::vector<double> partial1;
  double reference = kNaN;
  bool referenceSought = false;
  const json& strings = strike["strings"];
  if (strings.is_array() && strings.size() == 1) reference = strings[0]["partial1"].get<double>();
  for (const double start : kPreciseStarts) {
    int status = 0;
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", r->time + start);
    const std::string out = capture("QT_QPA_PLATFORM=offscreen " + quoted(o.program) + " analyze " + quoted(sound) +
                                        " --precise --json --at " + at + " 2>/dev/null",
                                    &status);
    const json j = json::parse(out, nullptr, false);
    if (status != 0 || j.is_discarded() || !j.contains("string") || !j["string"].is_object()) {
      partial1.push_back(kNaN);
      r->preciseError.push_back(kNaN);
      r->preciseUncertainty.push_back(kNaN);
      continue;
    }
    const json& s = j["string"];
    ++r->preciseReadings;
    r->preciseRight += s.value("key_number", -1) == r->key ? 1 : 0;
    const double p1 = s.value("partial1", kNaN);
    if (std::isnan(reference) && !referenceSought) {
      reference = peakFrequency(samples, r->time + 0.05, 440.0 * std::exp2((r->key - 48) / 12.0));
      referenceSought = true;
    }
    partial1.push_back(p1);
    r->preciseError.push_back(1200.0 * std::log2(p1 / reference));
    r->preciseUncertainty.push_back(s.value("cents_uncertainty", kNaN));
  }
  double lo = kNaN, hi = kNaN;
  for (double p : partial1) {
    if (std::isnan(p)) continue;
    lo = std::isnan(lo) ? p : std::min(lo, p);
    hi = std::isnan(hi) ? p : std::max(hi, p);
  }
  if (!std::isnan(lo)) r->preciseSpread = 1200.0 * std::log2(hi / lo);
}

// Follow's readings of one strike against its truth.
void measureStrike(const std::vector<Reading>& readings, const json& strike, double spanEnd, double sustainUntil,
                   StrikeResult* r) {
  const int truthKey = r->key;
  r->goal = (registerOf(truthKey) == 0) ? 0.6 : (r->sequence ? 0.3 : 0.5);
  double named = kNaN;
  for (const Reading& x : readings) {
    if (x.time < r->time || x.time >= spanEnd) continue;
    ++r->spanReadings;
    if (x.key == truthKey && std::isnan(named)) named = x.time;
    if (x.key >= 0 && x.key != truthKey) {
      ++r->wrong;
      if (!std::isnan(named)) ++r->wrongAfter;
    }
  }
  r->timeToKey = std::isnan(named) ? kNaN : named - r->time;
  int inSustain = 0, right = 0;
  const double sustainStart = r->time + r->goal;
  for (const Reading& x : readings) {
    if (x.time < sustainStart || x.time >= sustainUntil) continue;
    ++inSustain;
    right += x.key == truthKey ? 1 : 0;
  }
  if (inSustain > 0) r->sustainShare = static_cast<double>(right) / inSustain;
  if (std::isnan(named)) return;

  // The steady part.
  const json& strings = strike["strings"];
  double truthCents = kNaN;
  if (strings.is_array() && !strings.empty()) {
    // Unisons: the mean of the strings, weighted by their amplitudes.
    double sum = 0.0, weights = 0.0;
    for (const json& s : strings) {
      const double w = std::pow(10.0, s["gain_db"].get<double>() / 20.0);
      sum += w * s["cents"].get<double>();
      weights += w;
    }
    truthCents = sum / weights;
  }
  std::vector<double> cents, beatErrors;
  int beatShown = 0, steadyReadings = 0;
  for (const Reading& x : readings) {
    if (x.time < named + kSteadyAfterNaming || x.time >= sustainUntil || x.key != truthKey) continue;
    ++steadyReadings;
    cents.push_back(x.cents);
    if (x.hasBeatField) {
      r->beatField = true;
      const json& beats = strike["unison_beats"];
      const bool shown = x.beat.has_value() && *x.beat > 0.0;
      beatShown += shown ? 1 : 0;
      if (beats.is_array() && x.partial >= 1 && static_cast<size_t>(x.partial) <= beats.size()) {
        const double truth = beats[static_cast<size_t>(x.partial) - 1].get<double>();
        if (truth >= kBeatLow && truth <= kBeatHigh) {
          beatErrors.push_back(shown ? std::fabs(*x.beat - truth) / truth : 1.0);
        }
      }
    }
  }
  if (!cents.empty()) {
    r->steadyError = median(cents) - truthCents;
    r->steadyStd = deviation(cents);
  }
  if (r->beatField) {
    r->beatError = median(beatErrors);
    if (r->strings == 1 && steadyReadings > 0) r->beatShownShare = static_cast<double>(beatShown) / steadyReadings;
  }
}

// Beat mode's count on two keys struck together, or on one single string.
struct BeatResult {
  std::string interval;  // "M3" ...; "unison" for a single string
  std::string keys;      // "F3-A3"
  int partials[2] = {0, 0};
  double truth = 0.0;  // Hz: the beat of the coinciding partials (0 for a single string)
  int seconds = 0;     // lines from 2 s after the strike on
  int shown = 0;
  int right = 0;  // within max(5 %, 0.1 Hz) of the truth
  // Seconds without a rate after one was shown, while the note still
  // sounded at its level (within the sustain): the rate dropped out.
  int dropped = 0;
};

struct FileJob {
  fs::path truthPath;
  std::vector<StrikeResult> results;
  std::vector<BeatResult> beats;
  std::string error;
};

const char* intervalName(int semitones) {
  switch (semitones) {
    case 3:
      return "m3";
    case 4:
      return "M3";
    case 5:
      return "P4";
    case 7:
      return "P5";
    case 8:
      return "m6";
    case 9:
      return "M6";
    case 12:
      return "P8";
    case 16:
      return "M10";
    case 19:
      return "P12";
    case 24:
      return "P15";
    case 28:
      return "M17";
    default:
      return "other";
  }
}

// `beats SOUND --json [--interval LOWER:UPPER]` from 2 s after `time` on,
// against `truth` Hz; a rate missing after one was shown up to `until` s
// (the note's sustain) counts as dropped.
void countBeats(const Options& o, const std::string& sound, double time, const std::string& interval,
                BeatResult* b, double until = 0.0) {
  int status = 0;
  const std::string listen = interval.empty() ? "" : " --interval " + interval;
  const std::string out = capture("QT_QPA_PLATFORM=offscreen " + quoted(o.program) + " beats " + quoted(sound) +
                                      listen + " --json 2>/dev/null",
                                  &status);
  size_t start = 0;
  bool shownBefore = false;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const json j = json::parse(out.substr(start, end - start), nullptr, false);
    start = end + 1;
    if (j.is_discarded() || !j.is_object()) continue;
    const bool hasRate = j.contains("rate") && j["rate"].is_number();
    const double at = j.value("time", 0.0);
    if (at > time) {
      b->dropped += shownBefore && !hasRate && at <= until ? 1 : 0;
      shownBefore = shownBefore || hasRate;
    }
    if (at < time + kBeatsFrom) continue;
    ++b->seconds;
    if (!hasRate) continue;
    ++b->shown;
    const double rate = j["rate"].get<double>();
    b->right += b->truth > 0.0 && std::fabs(rate - b->truth) <= std::max(0.05 * b->truth, 0.1) ? 1 : 0;
  }
}

// Two single strings struck together: the lowest coinciding partials (the
// smallest p + q with p f_lower within 1.5 % of q f_upper) and their beat.
void measureInterval(const Options& o, const std::string& sound, const json& a, const json& b, FileJob* job) {
  const json& lower = a["key_number"].get<int>() <= b["key_number"].get<int>() ? a : b;
  const json& upper = &lower == &a ? b : a;
  if (!lower["strings"].is_array() || !upper["strings"].is_array()) return;
  const std::vector<double> pl = lower["strings"][0]["partials"].get<std::vector<double>>();
  const std::vector<double> pu = upper["strings"][0]["partials"].get<std::vector<double>>();
  BeatResult r;
  r.interval = intervalName(upper["key_number"].get<int>() - lower["key_number"].get<int>());
  r.keys = lower["key"].get<std::string>() + "-" + upper["key"].get<std::string>();
  for (int sum = 2; sum <= 24 && r.partials[0] == 0; ++sum) {
    for (int p = 1; p < sum && r.partials[0] == 0; ++p) {
      const int q = sum - p;
      if (p > static_cast<int>(pl.size()) || q > static_cast<int>(pu.size())) continue;
      if (std::fabs(pl[p - 1] - pu[q - 1]) < 0.015 * pl[p - 1]) {
        r.partials[0] = p;
        r.partials[1] = q;
        r.truth = std::fabs(pl[p - 1] - pu[q - 1]);
      }
    }
  }
  if (r.partials[0] == 0) return;
  countBeats(o, sound, lower["time"].get<double>(),
             o.plainBeats ? "" : lower["key"].get<std::string>() + ":" + upper["key"].get<std::string>(), &r);
  job->beats.push_back(r);
}

void measureFile(const Options& o, FileJob* job) {
  std::ifstream in(job->truthPath);
  const json truth = json::parse(in, nullptr, false);
  if (truth.is_discarded() || !truth.contains("strikes") || !truth.contains("sound")) {
    job->error = job->truthPath.string() + " is not a truth file";
    return;
  }
  const std::string sound = (job->truthPath.parent_path() / truth["sound"].get<std::string>()).string();
  std::vector<short> samples;
  if (!loadSoundFile(sound, &samples, &job->error)) return;
  const std::vector<Reading> readings = follow(o, sound, &job->error);
  if (!job->error.empty()) return;
  const std::vector<double> env = envelope(samples);
  const double fileEnd = static_cast<double>(samples.size()) / kRate;
  const json& strikes = truth["strikes"];
  for (size_t i = 0; i < strikes.size(); ++i) {
    const json& s = strikes[i];
    StrikeResult r;
    r.file = job->truthPath.string();
    r.time = s["time"].get<double>();
    r.key = s["key_number"].get<int>();
    r.sequence = strikes.size() > 1;
    r.strings = s["strings"].is_array() ? static_cast<int>(s["strings"].size()) : 0;
    if (s.contains("rise_db") && s["rise_db"].is_number()) r.riseDb = s["rise_db"].get<double>();
    // Strikes sounding together (an interval) are not one key to follow.
    bool chord = false;
    double spanEnd = fileEnd;
    for (size_t k = 0; k < strikes.size(); ++k) {
      const double t = strikes[k]["time"].get<double>();
      if (k != i && std::fabs(t - r.time) < 0.1) chord = true;
      if (t >= r.time + 0.1) spanEnd = std::min(spanEnd, t);
    }
    if (chord) {
      for (size_t k = i + 1; o.beats && k < strikes.size(); ++k) {
        if (std::fabs(strikes[k]["time"].get<double>() - r.time) < 0.1) measureInterval(o, sound, s, strikes[k], job);
      }
      continue;
    }
    double limit = spanEnd;
    if (s.contains("damp") && s["damp"].is_number()) limit = std::min(limit, s["damp"].get<double>());
    const double until = sustainEnd(env, r.time, limit, o.sustainDb);
    // A unison's count, once shown, should stay while the note sounds.
    const json& unisonBeats = s.value("unison_beats", json());
    if (o.beats && strikes.size() == 1 && r.strings >= 2 && unisonBeats.is_array() && !unisonBeats.empty() &&
        unisonBeats[0].get<double>() >= kSteadyUnisonLow && unisonBeats[0].get<double>() <= kSteadyUnisonHigh) {
      BeatResult u;
      u.interval = "unison";
      u.keys = s["key"].get<std::string>();
      u.truth = unisonBeats[0].get<double>();
      countBeats(o, sound, r.time, "", &u, until);
      job->beats.push_back(u);
    }
    if (o.beats && strikes.size() == 1 && r.strings == 1) {
      BeatResult b;
      b.interval = "single";
      b.keys = s["key"].get<std::string>();
      countBeats(o, sound, r.time, "", &b);
      job->beats.push_back(b);
      // Listening for a major third above it, where the string alone has
      // nothing to beat with.
      if (!o.plainBeats && r.key + 4 < 88) {
        BeatResult m;
        m.interval = "single, M3 band";
        m.keys = b.keys;
        countBeats(o, sound, r.time, b.keys + ":" + materialKeyName(r.key + 4), &m);
        job->beats.push_back(m);
      }
    }
    measureStrike(readings, s, spanEnd, until, &r);
    if (o.precise && !r.sequence) measurePrecise(o, sound, samples, s, &r);
    job->results.push_back(std::move(r));
  }
}

std::vector<fs::path> truthFiles(const std::string& folder, std::string* error) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = folder + " is not a folder";
    return files;
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      std::ifstream in(entry.path());
      const json j = json::parse(in, nullptr, false);
      if (!j.is_discarded() && j.is_object() && j.contains("strikes") && j.contains("sound")) {
        files.push_back(entry.path());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// ---- Summaries ----------------------------------------------------------

ordered_json number(double v) { return std::isnan(v) ? ordered_json(nullptr) : ordered_json(v); }

ordered_json numbers(const std::vector<double>& v) {
  ordered_json list = ordered_json::array();
  for (const double x : v) list.push_back(number(x));
  return list;
}

ordered_json summarize(const std::vector<const StrikeResult*>& strikes, bool precise) {
  ordered_json s;
  std::vector<double> times, shares, singleErr, singleStd, multiStd, multiErr, beatErr, beatShown;
  std::vector<double> pErr, pUnc, pSpread;
  int named = 0, inGoal = 0, wrong = 0, wrongAfter = 0, readings = 0, coverage1 = 0, coverage2 = 0, covered = 0;
  int preciseRight = 0, preciseStarts = 0, asLoud = 0, asLoudInGoal = 0;
  bool beatField = false;
  for (const StrikeResult* r : strikes) {
    if (!std::isnan(r->timeToKey)) {
      ++named;
      inGoal += r->timeToKey <= r->goal ? 1 : 0;
    }
    times.push_back(std::isnan(r->timeToKey) ? std::numeric_limits<double>::infinity() : r->timeToKey);
    if (r->riseDb <= kAsLoudDb) {
      ++asLoud;
      asLoudInGoal += !std::isnan(r->timeToKey) && r->timeToKey <= r->goal ? 1 : 0;
    }
    shares.push_back(r->sustainShare);
    wrong += r->wrong;
    wrongAfter += r->wrongAfter;
    readings += r->spanReadings;
    if (r->strings == 1) {
      singleErr.push_back(r->steadyError);
      singleStd.push_back(r->steadyStd);
      beatShown.push_back(r->beatShownShare);
    } else {
      // Unisons, and sampled notes (their strings unknown, mostly two or three).
      multiStd.push_back(r->steadyStd);
      multiErr.push_back(r->steadyError);
      beatErr.push_back(r->beatError);
    }
    beatField |= r->beatField;
    for (size_t k = 0; k < r->preciseError.size(); ++k) {
      const double e = r->preciseError[k], u = r->preciseUncertainty[k];
      if (std::isnan(e)) continue;
      pErr.push_back(std::fabs(e));
      pUnc.push_back(u);
      ++covered;
      coverage1 += std::fabs(e) <= u ? 1 : 0;
      coverage2 += std::fabs(e) <= 2.0 * u ? 1 : 0;
    }
    pSpread.push_back(r->preciseSpread);
    preciseRight += r->preciseRight;
    preciseStarts += static_cast<int>(r->preciseError.size());
  }
  std::vector<double> absSingle;
  for (double e : singleErr) absSingle.push_back(std::fabs(e));
  s["strikes"] = strikes.size();
  s["named"] = named;
  s["in_goal"] = inGoal;
  const double medianTime = median(times);
  s["as_loud"] = asLoud;
  s["as_loud_in_goal"] = asLoudInGoal;
  s["t_key_median"] = std::isinf(medianTime) ? ordered_json(nullptr) : number(medianTime);
  s["t_key_worst"] = named == static_cast<int>(strikes.size()) ? number(worstBy(times, true)) : ordered_json(nullptr);
  s["sustain_worst"] = number(worstBy(shares, false));
  s["sustain_median"] = number(median(shares));
  s["wrong_percent"] = readings > 0 ? 100.0 * wrong / readings : 0.0;
  s["wrong_after_percent"] = readings > 0 ? 100.0 * wrongAfter / readings : 0.0;
  s["single_median_error"] = number(median(singleErr));
  s["single_worst_error"] = number(worstBy(absSingle, true));
  s["single_std"] = number(median(singleStd));
  s["unison_std"] = number(median(multiStd));
  s["unison_median_error"] = number(median(multiErr));
  s["beat_field"] = beatField;
  s["beat_error"] = number(median(beatErr));
  s["beat_shown_single"] = number(median(beatShown));
  if (precise) {
    s["reading_right"] =
        preciseStarts > 0 ? number(static_cast<double>(preciseRight) / preciseStarts) : ordered_json(nullptr);
    s["partial1_error"] = number(median(pErr));
    s["within_1u"] = covered > 0 ? number(static_cast<double>(coverage1) / covered) : ordered_json(nullptr);
    s["within_2u"] = covered > 0 ? number(static_cast<double>(coverage2) / covered) : ordered_json(nullptr);
    s["uncertainty"] = number(median(pUnc));
    s["partial1_spread"] = number(median(pSpread));
  }
  return s;
}

std::string cell(const ordered_json& v, const char* format, double scale = 1.0) {
  if (v.is_null()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, v.get<double>() * scale);
  return text;
}

std::string joined(std::initializer_list<std::string> cells) {
  std::string text;
  for (const std::string& c : cells) text += (text.empty() ? "" : "/") + c;
  return text;
}

void printTable(const std::string& title, const ordered_json& registers, bool precise) {
  std::printf("%s\n", title.c_str());
  std::printf("  %-6s %4s %5s %4s %-7s  %-13s %-15s %-11s %-22s %-14s %s\n", "reg", "n", "named", "goal", "as loud",
              "t_key med/max", "sustain min/med", "wrong/after", "single err med/max/std", "unison std/err",
              "beat err/single");
  for (const auto& [name, s] : registers.items()) {
    if (s["strikes"].get<int>() == 0) continue;
    std::string beat = "n/a";
    if (s["beat_field"].get<bool>()) {
      beat = joined({cell(s["beat_error"], "%.0f%%", 100.0), cell(s["beat_shown_single"], "%.0f%%", 100.0)});
    }
    const int asLoud = s["as_loud"].get<int>();
    const std::string loud =
        asLoud > 0 ? std::to_string(s["as_loud_in_goal"].get<int>()) + "/" + std::to_string(asLoud) : "-";
    std::printf("  %-6s %4d %5d %4d %-7s  %-13s %-15s %-11s %-22s %-14s %s\n", name.c_str(), s["strikes"].get<int>(),
                s["named"].get<int>(), s["in_goal"].get<int>(), loud.c_str(),
                joined({cell(s["t_key_median"], "%.2f"), cell(s["t_key_worst"], "%.2f")}).c_str(),
                joined({cell(s["sustain_worst"], "%.0f%%", 100.0), cell(s["sustain_median"], "%.0f%%", 100.0)}).c_str(),
                joined({cell(s["wrong_percent"], "%.1f%%"), cell(s["wrong_after_percent"], "%.1f%%")}).c_str(),
                joined({cell(s["single_median_error"], "%+.3f"), cell(s["single_worst_error"], "%.3f"),
                        cell(s["single_std"], "%.3f")})
                    .c_str(),
                joined({cell(s["unison_std"], "%.2f"), cell(s["unison_median_error"], "%+.2f")}).c_str(), beat.c_str());
  }
  bool read = false;
  for (const auto& [name, s] : registers.items()) read |= precise && !s["reading_right"].is_null();
  if (!read) return;
  std::printf("  %-6s  %-9s %-12s %-9s %-9s %-12s %-12s\n", "reg", "key right", "p1 err (c)", "<=1u", "<=2u", "u (c)",
              "p1 spread (c)");
  for (const auto& [name, s] : registers.items()) {
    if (s["strikes"].get<int>() == 0 || s["reading_right"].is_null()) continue;
    std::printf("  %-6s  %-9s %-12s %-9s %-9s %-12s %-12s\n", name.c_str(),
                cell(s["reading_right"], "%.0f%%", 100.0).c_str(), cell(s["partial1_error"], "%.2f").c_str(),
                cell(s["within_1u"], "%.0f%%", 100.0).c_str(), cell(s["within_2u"], "%.0f%%", 100.0).c_str(),
                cell(s["uncertainty"], "%.3f").c_str(), cell(s["partial1_spread"], "%.2f").c_str());
  }
}

void printStrike(const StrikeResult& r) {
  std::printf("    %-48s %7.3f s %-4s t_key %-6s sustain %-5s wrong %3d/%-3d steady %-8s std %-6s\n",
              fs::path(r.file).filename().c_str(), r.time, materialKeyName(r.key).c_str(),
              cell(number(r.timeToKey), "%.2f").c_str(), cell(number(r.sustainShare), "%.0f%%", 100.0).c_str(), r.wrong,
              r.spanReadings, cell(number(r.steadyError), "%+.3f").c_str(), cell(number(r.steadyStd), "%.3f").c_str());
}

ordered_json strikeJson(const StrikeResult& r) {
  return {{"file", r.file},
          {"time", r.time},
          {"key", materialKeyName(r.key)},
          {"strings", r.strings},
          {"t_key", number(r.timeToKey)},
          {"sustain", number(r.sustainShare)},
          {"wrong", r.wrong},
          {"wrong_after", r.wrongAfter},
          {"readings", r.spanReadings},
          {"steady_error", number(r.steadyError)},
          {"steady_std", number(r.steadyStd)},
          {"beat_error", number(r.beatError)},
          {"precise_spread", number(r.preciseSpread)},
          {"precise_error", numbers(r.preciseError)},
          {"precise_uncertainty", numbers(r.preciseUncertainty)}};
}

// Per interval: files, the true beats' range, the share of seconds showing a
// rate, the share of shown rates within max(5 %, 0.1 Hz), and the files
// meeting both goals (a rate on >= 60 % of the seconds, every one right).
ordered_json summarizeBeats(const std::vector<const BeatResult*>& counted, bool each) {
  std::map<std::string, std::vector<const BeatResult*>> by;
  for (const BeatResult* b : counted) by[b->interval].push_back(b);
  ordered_json out = ordered_json::object();
  for (const auto& [interval, list] : by) {
    int seconds = 0, shown = 0, right = 0, passing = 0, dropping = 0;
    double lo = kNaN, hi = kNaN;
    ordered_json files = ordered_json::array();
    for (const BeatResult* b : list) {
      seconds += b->seconds;
      shown += b->shown;
      right += b->right;
      passing += b->seconds > 0 && b->shown >= 0.6 * b->seconds && b->right == b->shown ? 1 : 0;
      dropping += b->dropped > 0 ? 1 : 0;
      lo = std::isnan(lo) ? b->truth : std::min(lo, b->truth);
      hi = std::isnan(hi) ? b->truth : std::max(hi, b->truth);
      if (each) {
        files.push_back({{"keys", b->keys},
                         {"partials", {b->partials[0], b->partials[1]}},
                         {"truth", b->truth},
                         {"seconds", b->seconds},
                         {"shown", b->shown},
                         {"right", b->right},
                         {"dropped", b->dropped}});
      }
    }
    ordered_json s = {{"files", list.size()},
                      {"truth_low", lo},
                      {"truth_high", hi},
                      {"shown", seconds > 0 ? number(static_cast<double>(shown) / seconds) : ordered_json(nullptr)},
                      {"right", shown > 0 ? number(static_cast<double>(right) / shown) : ordered_json(nullptr)},
                      {"meeting_goals", passing},
                      {"dropping", dropping}};
    if (each) s["each"] = files;
    out[interval] = s;
  }
  return out;
}

void printBeats(const std::string& folder, const ordered_json& beats, bool each) {
  if (beats.empty()) return;
  std::printf("%s: beat mode's count (from 2 s after the strike)\n", folder.c_str());
  std::printf("  %-16s %5s  %-15s %-8s %-8s %-14s %s\n", "interval", "files", "true beat (Hz)", "shown", "right",
              "meeting goals", "dropping");
  for (const auto& [interval, s] : beats.items()) {
    const std::string range = joined({cell(s["truth_low"], "%.2f"), cell(s["truth_high"], "%.2f")});
    std::printf("  %-16s %5d  %-15s %-8s %-8s %-14d %d\n", interval.c_str(), s["files"].get<int>(),
                range.c_str(), cell(s["shown"], "%.0f%%", 100.0).c_str(), cell(s["right"], "%.0f%%", 100.0).c_str(),
                s["meeting_goals"].get<int>(), s["dropping"].get<int>());
    if (!each || !s.contains("each")) continue;
    for (const ordered_json& f : s["each"]) {
      const int p = f["partials"][0].get<int>(), q = f["partials"][1].get<int>();
      const std::string pair = p > 0 ? std::to_string(p) + ":" + std::to_string(q) : "";
      std::printf("    %-8s %-5s  true %6.2f Hz  shown %d/%d  right %d  dropped %d\n",
                  f["keys"].get<std::string>().c_str(), pair.c_str(), f["truth"].get<double>(), f["shown"].get<int>(),
                  f["seconds"].get<int>(), f["right"].get<int>(), f["dropped"].get<int>());
    }
  }
}

int run(const Options& o) {
  ordered_json all;
  bool failed = false;
  for (const std::string& folder : o.folders) {
    std::string error;
    std::vector<FileJob> jobs;
    for (const fs::path& p : truthFiles(folder, &error)) jobs.push_back({p, {}, {}});
    if (!error.empty() || jobs.empty()) {
      std::fprintf(stderr, "measure-goals: %s\n",
                   error.empty() ? (folder + " holds no truth file").c_str() : error.c_str());
      failed = true;
      continue;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, o.jobs); ++w) {
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < jobs.size();) measureFile(o, &jobs[i]);
      });
    }
    for (std::thread& t : workers) t.join();
    std::vector<const StrikeResult*> kinds[2];  // single notes, sequences
    for (const FileJob& job : jobs) {
      if (!job.error.empty()) {
        std::fprintf(stderr, "measure-goals: %s\n", job.error.c_str());
        failed = true;
      }
      for (const StrikeResult& r : job.results) kinds[r.sequence ? 1 : 0].push_back(&r);
    }
    ordered_json report;
    const char* kindNames[2] = {"single notes", "sequences"};
    for (int kind = 0; kind < 2; ++kind) {
      if (kinds[kind].empty()) continue;
      ordered_json registers;
      for (size_t reg = 0; reg < std::size(kRegisters); ++reg) {
        std::vector<const StrikeResult*> in;
        for (const StrikeResult* r : kinds[kind]) {
          if (registerOf(r->key) == static_cast<int>(reg)) in.push_back(r);
        }
        registers[kRegisters[reg].name] = summarize(in, o.precise);
      }
      registers["all"] = summarize(kinds[kind], o.precise);
      ordered_json section = {{"registers", registers}};
      if (o.strikes || o.json) {
        ordered_json list = ordered_json::array();
        for (const StrikeResult* r : kinds[kind]) list.push_back(strikeJson(*r));
        section["strikes"] = list;
      }
      report[kindNames[kind]] = section;
      if (!o.json) {
        printTable(folder + ": " + kindNames[kind], registers, o.precise);
        if (o.strikes) {
          for (const StrikeResult* r : kinds[kind]) printStrike(*r);
        }
      }
    }
    if (o.beats) {
      std::vector<const BeatResult*> counted;
      for (const FileJob& job : jobs) {
        for (const BeatResult& b : job.beats) counted.push_back(&b);
      }
      report["beats"] = summarizeBeats(counted, o.strikes || o.json);
      if (!o.json) printBeats(folder, report["beats"], o.strikes);
    }
    all[folder] = report;
  }
  if (o.json) std::printf("%s\n", all.dump(1).c_str());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app(
      "Measures how the program follows and reads struck keys over folders of test material\n"
      "with truth files, per register.",
      "measure-goals");
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_option("FOLDER", o.folders, "folders of sound files with truth files (searched through)")
      ->required()
      ->type_name("");
  app.add_option("--program", o.program, "the piano-tuning program (default: beside this tool's folder)")
      ->type_name("PATH");
  app.add_option("--jobs", o.jobs, "programs run at a time (default 8)")->type_name("N")->check(CLI::Range(1, 64));
  app.add_option("--sustain-db", o.sustainDb, "the sustain ends this far below the strike (default 40)")
      ->type_name("DB")
      ->check(CLI::Range(6.0, 90.0));
  app.add_flag("--precise", o.precise, "also read each single note with analyze --precise at five starts");
  app.add_flag("--beats", o.beats,
               "also count beats with beat mode's `beats` on two keys struck together\n"
               "and on single strings");
  app.add_flag("--plain-beats", o.plainBeats, "count the intervals without --interval, as beat mode does unasked");
  app.add_flag("--strikes", o.strikes, "one line per strike as well");
  app.add_flag("--json", o.json, "one JSON object instead of the tables");
  if (const std::optional<int> stop = parseToolArguments(app, argc, argv)) return *stop;

  if (o.program.empty()) {
    o.program = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "piano-tuning").string();
  }
  std::error_code ec;
  if (!fs::exists(o.program, ec)) {
    std::fprintf(stderr, "measure-goals: no program at %s (give --program)\n", o.program.c_str());
    return 2;
  }
  return run(o);
}
