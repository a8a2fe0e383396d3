// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a sound file as the program's capture format: 16-bit mono at
// 44100 Hz. Shared by the file sound source and the headless analysis
// command, so both hear a file the same way. Qt-free; no device, no clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int kCaptureRate = 44100;

struct SoundFileInfo {
  int fileRate = 0;        // samples per second in the file
  int fileChannels = 0;
  int64_t fileFrames = 0;  // frames in the file, before conversion
};

// Reads the whole file (any format libsndfile reads), mixes its channels to
// mono by averaging, converts its rate to 44100 Hz with libsamplerate when it
// differs, and clips to 16 bits. A 16-bit mono 44100 Hz file comes back bit
// for bit. On failure returns false, leaves `samples` empty and sets `error`
// to a message naming the file and quoting the library's reason; a file
// without any sample is a failure.
bool loadSoundFile(const std::string& path, std::vector<short>* samples, std::string* error,
                   SoundFileInfo* info = nullptr);

// Reads only the samples `offset` to `offset` + `count` - 1 of the file as
// loadSoundFile would give them: seeks to them (reading only a little before
// and after, for the rate converter's filter), converts only those. Fills
// out[0..*got-1] with them and the rest of out[0..count-1] with silence;
// *got < count when the file ends inside the span (0 when it ends before
// it). The samples are those of loadSoundFile: at the capture
// rate bit for bit by construction; for converted files the span starts on a
// frame that falls on a whole output sample, ahead by the converter filter's
// reach, and the tests find them equal too (the converter's phase is
// reckoned afresh there, so a rounding step is possible in principle).
// Failures as loadSoundFile's.
bool readSoundSpan(const std::string& path, int64_t offset, int count, short* out, int* got,
                   std::string* error, SoundFileInfo* info = nullptr);

// What loadSoundFile would hold for the file, judged by its header alone:
// its length at 44100 Hz in samples (the header may promise more than the
// file holds). False with `error` set when the file would be refused.
bool soundFileLength(const std::string& path, int64_t* samples, std::string* error);

// A sound file read from its start in the capture format, a block at a
// time, without holding it: decoded, mixed and converted a chunk (0.7 s)
// at a time. The samples are loadSoundFile's, in the same order and
// number, whatever the blocks asked for. Main thread only; the file stays
// open from open() to close().
class SoundFileReader {
 public:
  SoundFileReader();
  ~SoundFileReader();
  SoundFileReader(SoundFileReader&&) noexcept;
  SoundFileReader& operator=(SoundFileReader&&) noexcept;

  // Opens the file and reads its first chunk: false, with loadSoundFile's
  // message for the same file in `error`, when loadSoundFile would refuse it.
  bool open(const std::string& path, std::string* error, SoundFileInfo* info = nullptr);
  void close();
  bool isOpen() const;
  // Up to n of the next samples into out; fewer only at the file's end (0
  // from there on).
  size_t read(short* out, size_t n);
  // Back to the first sample; false when the file cannot seek there.
  bool rewind();
  // "" or why the sound ended before the file did (the converter failed).
  const std::string& problem() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A sound file played in the capture format without holding it, looping
// to the file's start at its end: a SoundFileReader rewound at the end, as
// one whole-file reading per loop would have it. The samples are those of
// loadSoundFile, in the same loop. Main thread only; the file stays open
// from open() to close().
class SoundFileStream {
 public:
  SoundFileStream();
  ~SoundFileStream();
  SoundFileStream(const SoundFileStream&) = delete;
  SoundFileStream& operator=(const SoundFileStream&) = delete;

  // Opens the file with loadSoundFile's checks and reads its first frames;
  // false with `error` set (the stream then stays closed).
  bool open(const std::string& path, std::string* error);
  void close();
  bool isOpen() const;
  // The next n samples; silence when the file stops yielding any.
  void read(short* out, size_t n);
  // Moves on by n samples, as read() would.
  void skip(uint64_t n);

 private:
  SoundFileReader reader_;
  bool dead_ = false;  // a whole loop yielded nothing: silence from then on
};
