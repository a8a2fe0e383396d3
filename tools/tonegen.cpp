// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// tonegen: writes the program's synthetic test tone to a sound file, so tests
// and users get sound files without committing any. Uses the same generator
// as the "tone:" sound source; writes nothing but the named file.
//
//   tonegen SPEC OUT.wav|OUT.flac [--seconds S] [--rate R] [--channels C]
//           [--tone-seconds T]   (tonegen --help)
//
// SPEC as for --input tone: (with or without "tone:"), e.g. A4, C#2,
// 441.5,cents=3,beats=0.5,b=0.0004,partials=1. Default: 4 s, 44100 Hz, mono,
// 16-bit PCM (WAV, or FLAC for a name ending in .flac). Every channel carries
// the same signal. --tone-seconds T: the tone for T seconds, silence after.
#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/sources/tone.h"
#include "tools/tool_cli.h"

namespace {

bool parsePositive(const char* text, double* value) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v <= 0.0) {
    return false;
  }
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string specText;
  std::string outPath;
  double seconds = 4.0;
  double rate = 44100.0;
  double channels = 1.0;
  double toneSeconds = -1.0;  // the tone's length; silence after it (default: all of it)
  CLI::App app("Writes the program's synthetic test tone to a WAV file, or FLAC for a name\n"
               "ending in .flac (16-bit PCM; every channel carries the same signal).",
               "tonegen");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.set_help_flag("-h,--help", "show this help and exit");
  app.add_option("SPEC", specText,
                 "the tone, as for --input tone: (with or without \"tone:\"), e.g. A4,\n"
                 "C#2, 441.5,cents=3,beats=0.5,b=0.0004,partials=1, A1,strings=3,spread=1,\n"
                 "wound=-8:-4,after=-12,hammer=-20 (every setting: man piano-tuning-tonegen)")
      ->required()
      ->type_name("");
  app.add_option("OUT.wav", outPath, "the file to write")->required()->type_name("");
  // Bound as text and checked below, so every refusal names the value given.
  std::string secondsText, rateText, channelsText, toneSecondsText;
  app.add_option("--seconds", secondsText, "length (default 4)")->type_name("S");
  app.add_option("--rate", rateText, "samples per second, 8000..192000 (default 44100)")->type_name("R");
  app.add_option("--channels", channelsText, "channels, 1..8 (default 1)")->type_name("C");
  app.add_option("--tone-seconds", toneSecondsText, "the tone for T seconds, silence after (default: all)")
      ->type_name("T");
  if (const std::optional<int> stop = parseToolArguments(app, argc, argv)) return *stop;

  const std::pair<const char*, std::pair<const std::string*, double*>> numbers[] = {
      {"--seconds", {&secondsText, &seconds}},
      {"--rate", {&rateText, &rate}},
      {"--channels", {&channelsText, &channels}},
      {"--tone-seconds", {&toneSecondsText, &toneSeconds}}};
  for (const auto& [option, target] : numbers) {
    if (!target.first->empty() && !parsePositive(target.first->c_str(), target.second)) {
      return toolUsageError(app, std::string(option) + " needs a positive number, not \"" + *target.first + "\"");
    }
  }
  if (rate != std::floor(rate) || rate < 8000.0 || rate > 192000.0) {
    return toolUsageError(app, "--rate must be a whole number of Hz from 8000 to 192000");
  }
  if (channels != std::floor(channels) || channels > 8.0) {
    return toolUsageError(app, "--channels must be a whole number from 1 to 8");
  }
  if (seconds > 6000.0) {
    return toolUsageError(app, "--seconds must be at most 6000 (100 minutes, the longest file the tuner reads)");
  }
  ToneSpec spec;
  std::string error;
  if (!parseToneSpec(specText, &spec, &error)) {
    std::fprintf(stderr, "tonegen: %s\n", error.c_str());
    return 2;
  }

  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  // FLAC when the name says so (a long silent stretch then costs almost
  // nothing on the disk), WAV otherwise.
  const bool flac = outPath.size() > 5 && outPath.compare(outPath.size() - 5, 5, ".flac") == 0;
  info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(outPath.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::fprintf(stderr, "tonegen: cannot write \"%s\": %s\n", outPath.c_str(), sf_strerror(nullptr));
    return 1;
  }
  ToneGenerator generator(spec, rate);
  const auto frames = static_cast<size_t>(std::llround(seconds * rate));
  const size_t toneFrames =
      toneSeconds < 0.0 ? frames : std::min(frames, static_cast<size_t>(std::llround(toneSeconds * rate)));
  const size_t block = 8192;
  std::vector<int16_t> mono(block);
  std::vector<short> interleaved(block * info.channels);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(block, frames - done);
    const size_t sounding = done < toneFrames ? std::min(n, toneFrames - done) : 0;
    generator.render(mono.data(), sounding);
    std::fill(mono.begin() + static_cast<std::ptrdiff_t>(sounding), mono.begin() + static_cast<std::ptrdiff_t>(n), 0);
    for (size_t s = 0; s < n; ++s) {
      for (int c = 0; c < info.channels; ++c) {
        interleaved[s * info.channels + c] = mono[s];
      }
    }
    if (sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
      std::fprintf(stderr, "tonegen: cannot write \"%s\": %s\n", outPath.c_str(), sf_strerror(file));
      sf_close(file);
      return 1;
    }
    done += n;
  }
  if (sf_close(file) != 0) {
    std::fprintf(stderr, "tonegen: cannot finish \"%s\"\n", outPath.c_str());
    return 1;
  }
  return 0;
}
