// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// strikegen: a sequence of struck keys as one sound file, with a truth file
// saying what was struck when: test material for following keys and reading
// strings. Every strike is the program's own test tone (any tone: setting,
// multi-string unisons, wound strings, hammer noise included) or a sound
// file of one note (e.g. a sampled piano rendered by make-piano-samples.sh).
//
//   strikegen SCORE OUT.wav [--truth TRUTH.json]        (strikegen --help)
//
// SCORE is a JSON file, or JSON text itself when it begins with "{":
//
//   {"seconds": 12, "rate": 44100, "noise": -70, "seed": 1,
//    "strikes": [
//      {"time": 0.5, "tone": "A0,strings=3,spread=0.8,hammer=-20", "level": 0.4},
//      {"time": 3.0, "tone": "A#0,strings=2,beats=1", "rise": 1.0, "damp": 5.5},
//      {"time": 6.0, "sample": "fluid-0/key_39.wav", "key": "C4", "gain": -6}]}
//
// Per strike: `time` s (strikes at the same time sound together); `tone`
// (as for --input tone:) or `sample` (a sound file, read as the program
// reads one, placed so that its onset, the first sample reaching a tenth of
// its peak, falls on `time`; a relative path is taken from the score's
// folder) with its `key`; `label`, a text the truth gives as the strike's
// source (default: the tone or the file); `damp` s, when the damper falls
// (default: the next later strike, as a key let go when the next one is
// struck; the last one sounds on; a sample is faded as the tone's damper
// fades a tone). Its loudness: `level` (a tone's peak, fraction of full
// scale), `gain` dB on top, or `rise` dB: the sound's RMS over the 46 ms
// after the strike that many dB above its RMS over the 46 ms before (a key
// struck about as loud as the note it follows, say 1 dB; the note before is
// still damping away then, so a rise a few dB under 0 is as low as it goes).
// File-wide: `seconds` (default: 2 s after the last strike's damper, or 4 s
// after its strike), `rate` (Hz, tones only; 44100 with samples), `noise`
// (steady white room noise, RMS in dB of full scale) and its `seed`.
//
// The truth file (default: OUT with .json for its extension), one object:
//   {"sound": "seq.wav", "rate": 44100, "seconds": 12.0, "strikes": [
//     {"time": 0.5, "key": "A0", "key_number": 0, "damp": 3.0,
//      "source": "tone:A0,...", "peak": 0.4, "rise_db": null,
//      "strings": [{"partial1": 27.51, "f0": 27.50, "B": 0.0002, "cents": 0.31,
//                   "gain_db": 0.0, "partials": [27.51, 55.03, ...]}, ...],
//      "unison_beats": [0.0, 0.3, ...]}, ...]}
// `cents` is partial 1 against the key in equal temperament at A4 = 440 Hz;
// `peak` the strike's highest sample over its first 0.1 s (fraction of full
// scale); `rise_db` the RMS rise as above, measured on the written sound
// (null after silence); `unison_beats[n-1]` the unison's beat rate at
// partial n in Hz: for two strings their difference, for three the beat of
// the loudest pair (the slowest of equally loud pairs), 0 for one string;
// `strings` and `unison_beats` null for a sample, whose strings are not
// known.
//
// Writes 16-bit PCM WAV (FLAC for a name ending in .flac); refuses a sound
// that would clip. Deterministic: the same score gives the same samples.
#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sources/sound_file.h"
#include "platform/sources/tone.h"
#include "tools/key_names.h"
#include "tools/tool_cli.h"

namespace {

using nlohmann::ordered_json;

constexpr double kPeakWindowSeconds = 0.1;  // a strike's peak: over its first 0.1 s
// A strike's rise: the RMS over this long after it against this long before
// it, as an onset detector compares block levels.
constexpr double kRiseWindowSeconds = 0.046;
constexpr double kFullScale = 32767.0;

struct Strike {
  double time = 0.0;
  std::optional<double> damp;
  std::string tone;    // tone spec text, or
  std::string sample;  // sound file path (resolved)
  std::string label;   // the truth's "source" instead of the tone or file
  int key = -1;
  std::optional<double> level;
  double gainDb = 0.0;
  std::optional<double> rise;
};

struct Score {
  std::optional<double> seconds;
  double rate = 44100.0;
  std::optional<double> noise;
  uint64_t seed = 1;
  std::vector<Strike> strikes;
};

[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

double keyFrequency(int key) { return 440.0 * std::exp2((key - 48) / 12.0); }

double number(const ordered_json& object, const char* name, const std::string& where) {
  const auto& v = object.at(name);
  if (!v.is_number()) refuse(where + ": \"" + name + "\" needs a number");
  return v.get<double>();
}

std::optional<double> optionalNumber(const ordered_json& object, const char* name, const std::string& where) {
  if (!object.contains(name) || object.at(name).is_null()) return std::nullopt;
  return number(object, name, where);
}

Score readScore(const std::string& text, const std::filesystem::path& folder) {
  ordered_json j;
  try {
    j = ordered_json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    refuse(std::string("the score is not JSON: ") + e.what());
  }
  if (!j.is_object() || !j.contains("strikes") || !j["strikes"].is_array() || j["strikes"].empty()) {
    refuse("the score needs \"strikes\": a list of at least one strike");
  }
  Score score;
  score.seconds = optionalNumber(j, "seconds", "the score");
  if (j.contains("rate")) score.rate = number(j, "rate", "the score");
  score.noise = optionalNumber(j, "noise", "the score");
  if (j.contains("seed")) score.seed = static_cast<uint64_t>(number(j, "seed", "the score"));
  if (score.rate != std::floor(score.rate) || score.rate < 8000.0 || score.rate > 192000.0) {
    refuse("\"rate\" must be a whole number of Hz from 8000 to 192000");
  }
  if (score.seconds && !(*score.seconds > 0.0 && *score.seconds <= 6000.0)) {
    refuse("\"seconds\" must be more than 0 and at most 6000");
  }
  if (score.noise && !(*score.noise <= 0.0 && *score.noise >= -140.0)) {
    refuse("\"noise\" must be from -140 to 0 dB of full scale");
  }
  for (size_t i = 0; i < j["strikes"].size(); ++i) {
    const ordered_json& s = j["strikes"][i];
    const std::string where = "strike " + std::to_string(i + 1);
    if (!s.is_object()) refuse(where + " is not an object");
    if (!s.contains("time")) refuse(where + " needs a \"time\"");
    Strike strike;
    strike.time = number(s, "time", where);
    strike.damp = optionalNumber(s, "damp", where);
    strike.level = optionalNumber(s, "level", where);
    strike.gainDb = optionalNumber(s, "gain", where).value_or(0.0);
    strike.rise = optionalNumber(s, "rise", where);
    if (!(strike.time >= 0.0 && strike.time <= 6000.0)) refuse(where + ": \"time\" must be from 0 to 6000 s");
    if (strike.damp && !(*strike.damp > strike.time + 0.1)) {
      refuse(where + ": \"damp\" must come more than 0.1 s after its \"time\"");
    }
    if (strike.level && !(*strike.level > 0.0 && *strike.level <= kToneSwingLimit)) {
      refuse(where + ": \"level\" must be more than 0 and at most 0.9");
    }
    if (strike.rise && (strike.level || s.contains("gain"))) {
      refuse(where + ": \"rise\" sets the loudness itself: give it without \"level\" or \"gain\"");
    }
    const bool tone = s.contains("tone");
    const bool sample = s.contains("sample");
    if (tone == sample) refuse(where + " needs either a \"tone\" or a \"sample\"");
    if (s.contains("label")) {
      if (!s["label"].is_string()) refuse(where + ": \"label\" needs a text");
      strike.label = s["label"].get<std::string>();
    }
    if (tone) {
      if (!s["tone"].is_string()) refuse(where + ": \"tone\" needs a text such as \"A4,strings=3\"");
      strike.tone = s["tone"].get<std::string>();
    } else {
      if (!s["sample"].is_string()) refuse(where + ": \"sample\" needs a file name");
      std::filesystem::path path = s["sample"].get<std::string>();
      strike.sample = (path.is_relative() ? folder / path : path).string();
      if (!s.contains("key") || !s["key"].is_string() ||
          (strike.key = materialKeyNumber(s["key"].get<std::string>())) < 0) {
        refuse(where + ": a sample needs its \"key\", A0..C8");
      }
      if (strike.level) refuse(where + ": \"level\" is a tone's; a sample takes \"gain\" or \"rise\"");
      if (score.rate != kCaptureRate) refuse(where + ": samples need the score's rate to be 44100");
    }
    score.strikes.push_back(std::move(strike));
  }
  std::stable_sort(score.strikes.begin(), score.strikes.end(),
                   [](const Strike& a, const Strike& b) { return a.time < b.time; });
  // A key is let go when a later one is struck.
  for (size_t i = 0; i < score.strikes.size(); ++i) {
    Strike& s = score.strikes[i];
    if (s.damp) continue;
    for (size_t k = i + 1; k < score.strikes.size(); ++k) {
      if (score.strikes[k].time > s.time + 0.1) {
        s.damp = score.strikes[k].time;
        break;
      }
    }
  }
  return score;
}

double peakOf(const std::vector<double>& x, size_t from, size_t to) {
  double peak = 0.0;
  for (size_t i = from; i < std::min(to, x.size()); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

// RMS of mix[from, to) with `gain` times `add` laid on it from `from` on.
double rmsOf(const std::vector<double>& mix, size_t from, size_t to, const double* add = nullptr, size_t addLength = 0,
             double gain = 0.0) {
  to = std::min(to, mix.size());
  if (to <= from) return 0.0;
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) {
    const double v = mix[i] + (i - from < addLength ? gain * add[i - from] : 0.0);
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

// The gain on `strike` (starting at mix[onset]) that lifts the mix's RMS
// after the onset `riseDb` above its RMS before. The RMS after is convex in
// the gain and starts below the aim, so it crosses the aim once: bisection.
double gainForRise(const std::vector<double>& mix, size_t onset, size_t window, const double* strike, size_t length,
                   double riseDb, double time) {
  const double before = rmsOf(mix, onset >= window ? onset - window : 0, onset);
  char at[48];
  std::snprintf(at, sizeof at, "strike at %.3f s: ", time);
  if (before < 1.0) refuse(std::string(at) + "\"rise\" needs a sound before it");
  const double aim = before * std::pow(10.0, riseDb / 20.0);
  const auto after = [&](double g) { return rmsOf(mix, onset, onset + window, strike, length, g); };
  const double least = after(0.0);
  if (least >= aim) {
    char why[160];
    std::snprintf(why, sizeof why, "a rise of %.2f dB is less than the damped note alone gives (%.2f dB)", riseDb,
                  20.0 * std::log10(least / before));
    refuse(at + std::string(why));
  }
  double lo = 0.0, hi = 1.0;
  while (after(hi) < aim) {
    if (hi > 1e6) refuse(std::string(at) + "silent");
    hi *= 2.0;
  }
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (after(mid) < aim ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// The unison's beat at each partial: of the loudest pair of strings, the
// slowest of equally loud ones.
ordered_json unisonBeats(const std::vector<ToneString>& strings) {
  ordered_json beats = ordered_json::array();
  const size_t partials = strings.front().partials.size();
  for (size_t n = 0; n < partials; ++n) {
    double best = 0.0;
    double bestWeight = -std::numeric_limits<double>::infinity();
    for (size_t a = 0; a < strings.size(); ++a) {
      for (size_t b = a + 1; b < strings.size(); ++b) {
        const double weight = strings[a].gainDb + strings[b].gainDb;  // dB of the product of their amplitudes
        const double rate = std::fabs(strings[a].partials[n] - strings[b].partials[n]);
        if (weight > bestWeight + 1e-9 || (std::fabs(weight - bestWeight) <= 1e-9 && rate < best)) {
          best = rate;
          bestWeight = weight;
        }
      }
    }
    beats.push_back(best);
  }
  return beats;
}

struct Placed {
  std::vector<double> values;  // the strike alone, before its gain
  size_t start = 0;            // sample of the mix where values[0] lands
  size_t onset = 0;            // the strike's sample in the mix
  double gain = 1.0;
  ordered_json truth;
};

Placed placeTone(const Strike& s, const Score& score, size_t frames) {
  ToneSpec spec;
  std::string error;
  if (!parseToneSpec(s.tone, &spec, &error)) refuse(error);
  if (s.level) spec.level = *s.level;
  const double end = static_cast<double>(frames) / score.rate;
  const double sounding = (s.damp ? *s.damp : end + 1.0) - s.time;
  spec.strikePeriod = std::max(sounding + kToneDamperLeadSeconds, kToneShortestPeriod);
  Placed p;
  p.start = p.onset = static_cast<size_t>(std::llround(s.time * score.rate));
  const size_t period = static_cast<size_t>(std::llround(spec.strikePeriod * score.rate));
  p.values.assign(std::min(period, frames > p.start ? frames - p.start : 0), 0.0);
  ToneGenerator generator(spec, score.rate);
  generator.mix(p.values.data(), p.values.size());

  const std::vector<ToneString> strings = toneStrings(spec);
  double mean = 0.0;
  for (const ToneString& string : strings) mean += string.partials[0] / static_cast<double>(strings.size());
  const int key = std::clamp(static_cast<int>(std::lround(12.0 * std::log2(mean / 440.0))) + 48, 0, 87);
  ordered_json list = ordered_json::array();
  for (const ToneString& string : strings) {
    list.push_back({{"partial1", string.partials[0]},
                    {"f0", string.fundamental},
                    {"B", spec.effectiveInharmonicity()},
                    {"cents", 1200.0 * std::log2(string.partials[0] / keyFrequency(key))},
                    {"gain_db", string.gainDb},
                    {"partials", string.partials}});
  }
  p.truth = {
      {"time", s.time},
      {"key", materialKeyName(key)},
      {"key_number", key},
      {"damp", s.damp ? ordered_json(*s.damp) : ordered_json(nullptr)},
      {"source", !s.label.empty() ? s.label : "tone:" + (s.tone.rfind("tone:", 0) == 0 ? s.tone.substr(5) : s.tone)},
      {"strings", list},
      {"unison_beats", unisonBeats(strings)}};
  return p;
}

Placed placeSample(const Strike& s, const Score& score, size_t frames) {
  std::vector<short> samples;
  std::string error;
  if (!loadSoundFile(s.sample, &samples, &error)) refuse(error);
  Placed p;
  double peak = 0.0;
  for (const short v : samples) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  if (peak == 0.0) refuse(s.sample + " is silent");
  size_t onset = 0;
  while (std::fabs(static_cast<double>(samples[onset])) < 0.1 * peak) ++onset;
  p.onset = static_cast<size_t>(std::llround(s.time * score.rate));
  if (onset > p.onset)
    refuse(s.sample + ": its onset lies " + std::to_string(onset) + " samples in, more than its time leaves room for");
  p.start = p.onset - onset;
  const size_t length = std::min(samples.size(), frames > p.start ? frames - p.start : 0);
  p.values.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(length));
  if (s.damp) {
    // The tone's damper on the sample, from the damp time on.
    const double tau = kToneDamperTauSeconds * score.rate;
    const auto from = static_cast<size_t>(std::llround(*s.damp * score.rate));
    for (size_t i = from > p.start ? from - p.start : 0; i < p.values.size(); ++i) {
      p.values[i] *= std::exp(-static_cast<double>(p.start + i - from) / tau);
    }
  }
  p.truth = {{"time", s.time},
             {"key", materialKeyName(s.key)},
             {"key_number", s.key},
             {"damp", s.damp ? ordered_json(*s.damp) : ordered_json(nullptr)},
             {"source", !s.label.empty() ? s.label : "sample:" + s.sample},
             {"strings", nullptr},
             {"unison_beats", nullptr}};
  return p;
}

size_t lengthOf(const Score& score) {
  double seconds = 0.0;
  for (const Strike& s : score.strikes) {
    seconds = std::max(seconds, s.damp ? *s.damp + 2.0 : s.time + 4.0);
  }
  return static_cast<size_t>(std::llround(score.seconds.value_or(seconds) * score.rate));
}

void writeSound(const std::string& path, const std::vector<double>& mix, double rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  const bool flac = path.size() > 5 && path.compare(path.size() - 5, 5, ".flac") == 0;
  info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) refuse("cannot write \"" + path + "\": " + sf_strerror(nullptr));
  std::vector<short> samples(mix.size());
  std::transform(mix.begin(), mix.end(), samples.begin(),
                 [](double v) { return static_cast<short>(std::nearbyint(v)); });
  const auto n = static_cast<sf_count_t>(samples.size());
  const bool written = sf_write_short(file, samples.data(), n) == n;
  if (sf_close(file) != 0 || !written) refuse("cannot write \"" + path + "\"");
}

int run(const std::string& scoreArg, const std::string& outPath, std::string truthPath) {
  std::string text = scoreArg;
  std::filesystem::path folder = ".";
  if (scoreArg.empty() || scoreArg[0] != '{') {
    std::ifstream in(scoreArg);
    if (!in) refuse("cannot read the score \"" + scoreArg + "\"");
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
    folder = std::filesystem::path(scoreArg).parent_path();
  }
  const Score score = readScore(text, folder);
  const size_t frames = lengthOf(score);
  std::vector<double> mix(frames, 0.0);
  ordered_json strikes = ordered_json::array();
  const auto window = static_cast<size_t>(std::llround(kPeakWindowSeconds * score.rate));
  const auto riseWindow = static_cast<size_t>(std::llround(kRiseWindowSeconds * score.rate));
  // In time order, so a strike's `rise` is measured over what sounds before it.
  std::vector<Placed> placed;
  for (const Strike& s : score.strikes) {
    Placed p = s.sample.empty() ? placeTone(s, score, frames) : placeSample(s, score, frames);
    const size_t from = p.onset - p.start;
    if (s.rise) {
      p.gain = gainForRise(mix, p.onset, riseWindow, p.values.data() + from, p.values.size() - from, *s.rise, s.time);
    } else {
      p.gain = std::pow(10.0, s.gainDb / 20.0);
    }
    for (size_t i = 0; i < p.values.size() && p.start + i < frames; ++i) mix[p.start + i] += p.gain * p.values[i];
    p.truth["peak"] = p.gain * peakOf(p.values, from, from + window) / kFullScale;
    placed.push_back(std::move(p));
  }
  if (score.noise) {
    std::mt19937_64 random(score.seed);
    // Uniform noise of the stated RMS.
    const double amplitude = kFullScale * std::pow(10.0, *score.noise / 20.0) * std::sqrt(3.0);
    for (double& v : mix) v += amplitude * (static_cast<double>(random() >> 11) * 0x1.0p-52 - 1.0);
  }
  for (size_t i = 0; i < frames; ++i) {
    if (std::fabs(mix[i]) > kFullScale) {
      char why[160];
      std::snprintf(why, sizeof why, "the sound clips at %.3f s (%.2f of full scale): lower the levels or gains",
                    static_cast<double>(i) / score.rate, std::fabs(mix[i]) / kFullScale);
      refuse(why);
    }
  }
  for (Placed& p : placed) {
    const double before = rmsOf(mix, p.onset >= riseWindow ? p.onset - riseWindow : 0, p.onset);
    const double after = rmsOf(mix, p.onset, p.onset + riseWindow);
    p.truth["rise_db"] =
        before >= 1.0 && after > 0.0 ? ordered_json(20.0 * std::log10(after / before)) : ordered_json(nullptr);
    // Keys in the order a reader expects them.
    ordered_json ordered;
    for (const char* name :
         {"time", "key", "key_number", "damp", "source", "peak", "rise_db", "strings", "unison_beats"}) {
      ordered[name] = p.truth[name];
    }
    strikes.push_back(ordered);
  }
  writeSound(outPath, mix, score.rate);
  if (truthPath.empty()) truthPath = std::filesystem::path(outPath).replace_extension(".json").string();
  ordered_json truth = {{"sound", std::filesystem::path(outPath).filename().string()},
                        {"rate", score.rate},
                        {"seconds", static_cast<double>(frames) / score.rate},
                        {"strikes", strikes}};
  std::ofstream out(truthPath);
  out << truth.dump(1) << "\n";
  if (!out) refuse("cannot write \"" + truthPath + "\"");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scoreArg;
  std::string outPath;
  std::string truthPath;
  CLI::App app(
      "Writes a sequence of struck keys (test tones or one-note sound files) as one sound file,\n"
      "with a truth file saying what was struck when.",
      "strikegen");
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_option("SCORE", scoreArg, "the score: a JSON file, or JSON text beginning with {")->required()->type_name("");
  app.add_option("OUT.wav", outPath, "the sound file to write (FLAC for a name ending in .flac)")
      ->required()
      ->type_name("");
  app.add_option("--truth", truthPath, "the truth file to write (default: OUT with .json)")->type_name("FILE");
  if (const std::optional<int> stop = parseToolArguments(app, argc, argv)) return *stop;

  try {
    return run(scoreArg, outPath, truthPath);
  } catch (const std::exception& e) {
    // nlohmann's own errors (a field of the wrong type) name the field too.
    std::fprintf(stderr, "strikegen: %s\n", e.what());
    return 2;
  }
}
