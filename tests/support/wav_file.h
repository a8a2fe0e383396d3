// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files written and read by the tests: 16-bit mono WAV through
// libsndfile (a test linking this links PkgConfig::SNDFILE).
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Writes `samples` to `path` at `rate`; a failure to open is a test failure.
inline void writeWav16(const std::string& path, const std::vector<short>& samples, int rate = 44100) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

// The samples of a mono sound file (none when it cannot be read, a test
// failure).
inline std::vector<short> readWav16(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (file == nullptr) return {};
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}
