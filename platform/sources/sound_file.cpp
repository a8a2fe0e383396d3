// Sound-file loading into the capture format (see sound_file.h). Reads the
// file once, whole; must not keep the file open or touch any device.
#include "platform/sources/sound_file.h"

#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Readable files far beyond a tuning session are refused rather than held:
// at most 2^28 frames in the file and 100 minutes of sound, so that neither
// the file's frames nor its samples at 44100 Hz exceed 2^28.
constexpr int64_t kMaxFrames = int64_t{1} << 28;
constexpr int64_t kMaxSeconds = 100 * 60;
// Interleaved floats read per call; the header's frame count only says how
// many frames to ask for, never how much memory to take at once.
constexpr int64_t kChunkFloats = int64_t{1} << 20;

bool failWith(std::vector<short>* samples, std::string* error, const std::string& text) {
  samples->clear();
  if (error != nullptr) {
    *error = text;
  }
  return false;
}

}  // namespace

bool loadSoundFile(const std::string& path, std::vector<short>* samples, std::string* error,
                   SoundFileInfo* info) {
  const std::string name = "sound file \"" + path + "\"";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return failWith(samples, error, "cannot open " + name + ": " + std::strerror(errno));
  }
  // Only a regular file is read: a FIFO or a device would block or never end
  // (and looks empty to stat), so say what the path is instead.
  if (!S_ISREG(st.st_mode)) {
    const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                       : S_ISFIFO(st.st_mode) ? "a FIFO (named pipe)"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a regular file";
    return failWith(samples, error, "cannot open " + name + ": it is " + what + ", not a sound file");
  }
  if (st.st_size == 0) {
    return failWith(samples, error, name + " is empty");
  }
  SF_INFO sfinfo{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sfinfo);
  if (file == nullptr) {
    return failWith(samples, error, "cannot read " + name + ": " + sf_strerror(nullptr));
  }
  if (sfinfo.frames <= 0 || sfinfo.channels <= 0 || sfinfo.samplerate <= 0) {
    sf_close(file);
    return failWith(samples, error, name + " holds no samples");
  }
  if (sfinfo.frames > kMaxFrames || sfinfo.frames / sfinfo.samplerate >= kMaxSeconds) {
    sf_close(file);
    return failWith(samples, error,
                    name + " is too long (more than 100 minutes of sound or 2^28 frames)");
  }
  const double ratio = static_cast<double>(kCaptureRate) / sfinfo.samplerate;
  if (sfinfo.samplerate != kCaptureRate && src_is_valid_ratio(ratio) == 0) {
    sf_close(file);
    return failWith(samples, error,
                    "cannot convert " + name + " from " + std::to_string(sfinfo.samplerate) +
                        " Hz to 44100 Hz: rates more than 256 times above or below it cannot be converted");
  }

  // Read and mix in chunks: a header may promise far more frames than the
  // file holds, and reading stops at the first short read.
  const int channels = sfinfo.channels;
  const sf_count_t chunkFrames = std::max<sf_count_t>(1, kChunkFloats / channels);
  std::vector<float> interleaved(static_cast<size_t>(chunkFrames) * channels);
  std::vector<float> mono;
  sf_count_t got = 0;
  while (got < sfinfo.frames) {
    const sf_count_t want = std::min(chunkFrames, sfinfo.frames - got);
    const sf_count_t n = sf_readf_float(file, interleaved.data(), want);
    if (n <= 0) break;
    for (sf_count_t frame = 0; frame < n; ++frame) {
      double sum = 0.0;
      for (int c = 0; c < channels; ++c) {
        // A float file may hold NaN or infinities; the resampler would smear
        // them over their neighbours, so they become silence or full scale.
        const float v = interleaved[static_cast<size_t>(frame) * channels + c];
        sum += std::isnan(v) ? 0.0 : std::isinf(v) ? std::copysign(1.0, v) : v;
      }
      mono.push_back(static_cast<float>(sum / channels));
    }
    got += n;
    if (n < want) break;
  }
  const std::string readProblem = sf_strerror(file);
  const int readError = sf_error(file);
  sf_close(file);
  if (got <= 0) {
    return failWith(samples, error,
                    "cannot read " + name + ": " + (readError != 0 ? readProblem : "no frame could be read"));
  }
  interleaved.clear();
  interleaved.shrink_to_fit();

  if (sfinfo.samplerate != kCaptureRate) {
    std::vector<float> converted(static_cast<size_t>(std::ceil(mono.size() * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size());
    data.src_ratio = ratio;
    const int rc = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1);
    if (rc != 0) {
      return failWith(samples, error, "cannot convert " + name + " from " +
                                          std::to_string(sfinfo.samplerate) + " Hz to 44100 Hz: " +
                                          src_strerror(rc));
    }
    converted.resize(static_cast<size_t>(data.output_frames_gen));
    mono.swap(converted);
    if (mono.empty()) {
      return failWith(samples, error, name + " is too short to convert to 44100 Hz");
    }
  }

  // libsndfile scales 16-bit data by 1/32768 when reading floats; the same
  // factor back makes 16-bit files round-trip exactly. NaN (only the
  // resampler's overflow can still make one) is no sample: it is silence.
  samples->resize(mono.size());
  for (size_t s = 0; s < mono.size(); ++s) {
    double v = std::nearbyint(static_cast<double>(mono[s]) * 32768.0);
    if (std::isnan(v)) v = 0.0;
    (*samples)[s] = static_cast<short>(std::clamp(v, -32768.0, 32767.0));
  }
  if (info != nullptr) {
    info->fileRate = sfinfo.samplerate;
    info->fileChannels = channels;
    info->fileFrames = sfinfo.frames;
  }
  return true;
}
