// Reading a sound file as the program's capture format: 16-bit mono at
// 44100 Hz. Shared by the file sound source and the headless analysis
// command, so both hear a file the same way. Qt-free; no device, no clock.
#pragma once

#include <cstdint>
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
