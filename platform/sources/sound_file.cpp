// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Sound-file reading into the capture format (see sound_file.h): whole, a
// span, or a block at a time; touches no device.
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


// The checks every reading of a file makes before its first frame: the
// file exists, is not a directory or empty, opens, has frames, channels and
// a rate, is not beyond a session's length, and has a rate the converter
// takes. Returns the open file, or null with `error` set.
SNDFILE* openChecked(const std::string& path, SF_INFO* sfinfo, std::string* error) {
  const std::string name = "sound file \"" + path + "\"";
  auto fail = [error](const std::string& text) -> SNDFILE* {
    if (error != nullptr) *error = text;
    return nullptr;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return fail("cannot open " + name + ": " + std::strerror(errno));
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
    return fail("cannot open " + name + ": it is " + what + ", not a sound file");
  }
  if (st.st_size == 0) {
    return fail(name + " is empty");
  }
  *sfinfo = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, sfinfo);
  if (file == nullptr) {
    return fail("cannot read " + name + ": " + sf_strerror(nullptr));
  }
  if (sfinfo->frames <= 0 || sfinfo->channels <= 0 || sfinfo->samplerate <= 0) {
    sf_close(file);
    return fail(name + " holds no samples");
  }
  if (sfinfo->frames > kMaxFrames || sfinfo->frames / sfinfo->samplerate >= kMaxSeconds) {
    sf_close(file);
    return fail(name + " is too long (more than 100 minutes of sound or 2^28 frames)");
  }
  const double ratio = static_cast<double>(kCaptureRate) / sfinfo->samplerate;
  if (sfinfo->samplerate != kCaptureRate && src_is_valid_ratio(ratio) == 0) {
    sf_close(file);
    return fail("cannot convert " + name + " from " + std::to_string(sfinfo->samplerate) +
                " Hz to 44100 Hz: rates more than 256 times above or below it cannot be converted");
  }
  return file;
}

// Reads up to `frames` frames from where the file stands and appends them
// mixed to mono. Reads in chunks: a header may promise far more frames than
// the file holds, and reading stops at the first short read. Returns the
// frames read.
sf_count_t readMono(SNDFILE* file, int channels, sf_count_t frames, std::vector<float>* mono) {
  const sf_count_t chunkFrames = std::max<sf_count_t>(1, kChunkFloats / channels);
  std::vector<float> interleaved(static_cast<size_t>(std::min(chunkFrames, std::max<sf_count_t>(frames, 1))) *
                                 channels);
  const sf_count_t chunk = static_cast<sf_count_t>(interleaved.size()) / channels;
  sf_count_t got = 0;
  while (got < frames) {
    const sf_count_t want = std::min(chunk, frames - got);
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
      mono->push_back(static_cast<float>(sum / channels));
    }
    got += n;
    if (n < want) break;
  }
  return got;
}

// Converts `mono` from `rate` to 44100 Hz in place; false with `error` set.
bool convertRate(std::vector<float>* mono, int rate, const std::string& name, std::string* error) {
  const double ratio = static_cast<double>(kCaptureRate) / rate;
  std::vector<float> converted(static_cast<size_t>(std::ceil(mono->size() * ratio)) + 16);
  SRC_DATA data{};
  data.data_in = mono->data();
  data.input_frames = static_cast<long>(mono->size());
  data.data_out = converted.data();
  data.output_frames = static_cast<long>(converted.size());
  data.src_ratio = ratio;
  const int rc = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1);
  if (rc != 0) {
    if (error != nullptr) {
      *error = "cannot convert " + name + " from " + std::to_string(rate) + " Hz to 44100 Hz: " +
               src_strerror(rc);
    }
    return false;
  }
  converted.resize(static_cast<size_t>(data.output_frames_gen));
  mono->swap(converted);
  return true;
}

// libsndfile scales 16-bit data by 1/32768 when reading floats; the same
// factor back makes 16-bit files round-trip exactly. NaN (only the
// resampler's overflow can still make one) is no sample: it is silence.
short toSample(float value) {
  double v = std::nearbyint(static_cast<double>(value) * 32768.0);
  if (std::isnan(v)) v = 0.0;
  return static_cast<short>(std::clamp(v, -32768.0, 32767.0));
}

int64_t gcd(int64_t a, int64_t b) {
  while (b != 0) {
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Input frames on either side of an output sample that the converter's
// filter (SRC_SINC_MEDIUM_QUALITY, about 46 input frames at ratios of 1 and
// above, widened by 1 / ratio below) still reaches, with room to spare.
int64_t filterReach(int rate) {
  const double ratio = static_cast<double>(kCaptureRate) / rate;
  return static_cast<int64_t>(std::ceil(128.0 / std::min(1.0, ratio)));
}

// Positions the file at `frame`: by seeking where the format allows it, else
// by reading and dropping frames (bounded memory). False when the file ends
// before it.
bool seekTo(SNDFILE* file, int channels, int64_t frame) {
  if (frame == 0) return true;
  if (sf_seek(file, frame, SEEK_SET) == frame) return true;
  if (sf_seek(file, 0, SEEK_SET) != 0) return false;
  std::vector<float> drop;
  int64_t skipped = 0;
  while (skipped < frame) {
    drop.clear();
    const sf_count_t want = std::min<int64_t>(frame - skipped, std::max<int64_t>(1, kChunkFloats / channels));
    const sf_count_t n = readMono(file, channels, want, &drop);
    if (n <= 0) return false;
    skipped += n;
    if (n < want) return skipped >= frame;
  }
  return true;
}

bool holdsAFrame(SNDFILE* file, int channels) {
  if (sf_seek(file, 0, SEEK_SET) != 0) return false;
  std::vector<float> probe;
  return readMono(file, channels, 1, &probe) > 0;
}

}  // namespace

bool loadSoundFile(const std::string& path, std::vector<short>* samples, std::string* error,
                   SoundFileInfo* info) {
  const std::string name = "sound file \"" + path + "\"";
  samples->clear();
  SF_INFO sfinfo{};
  SNDFILE* file = openChecked(path, &sfinfo, error);
  if (file == nullptr) return false;

  const int channels = sfinfo.channels;
  std::vector<float> mono;
  const sf_count_t got = readMono(file, channels, sfinfo.frames, &mono);
  const std::string readProblem = sf_strerror(file);
  const int readError = sf_error(file);
  sf_close(file);
  if (got <= 0) {
    return failWith(samples, error,
                    "cannot read " + name + ": " + (readError != 0 ? readProblem : "no frame could be read"));
  }
  if (sfinfo.samplerate != kCaptureRate) {
    if (!convertRate(&mono, sfinfo.samplerate, name, error)) return failWith(samples, nullptr, "");
    if (mono.empty()) {
      return failWith(samples, error, name + " is too short to convert to 44100 Hz");
    }
  }
  samples->resize(mono.size());
  for (size_t s = 0; s < mono.size(); ++s) (*samples)[s] = toSample(mono[s]);
  if (info != nullptr) {
    info->fileRate = sfinfo.samplerate;
    info->fileChannels = channels;
    info->fileFrames = sfinfo.frames;
  }
  return true;
}

bool readSoundSpan(const std::string& path, int64_t offset, int count, short* out, int* got,
                   std::string* error, SoundFileInfo* info) {
  const std::string name = "sound file \"" + path + "\"";
  *got = 0;
  if (offset < 0 || count < 0) {
    if (error != nullptr) *error = "cannot read " + name + ": a span before the file's start";
    return false;
  }
  SF_INFO sfinfo{};
  SNDFILE* file = openChecked(path, &sfinfo, error);
  if (file == nullptr) return false;
  const int channels = sfinfo.channels;
  const int rate = sfinfo.samplerate;

  // Which frames of the file make the wanted samples. At the capture rate
  // they are the samples themselves. Otherwise the span starts early enough
  // for the converter's filter to have settled, at a frame that falls on a
  // whole output sample (a multiple of rate / gcd), so that the converted
  // samples keep the places they have when the whole file is converted.
  int64_t firstFrame = offset;
  int64_t frames = count;
  int64_t firstOutput = offset;  // output sample that firstFrame becomes
  if (rate != kCaptureRate) {
    const int64_t g = gcd(rate, kCaptureRate);
    const int64_t inStep = rate / g;          // frames per ...
    const int64_t outStep = kCaptureRate / g;  // ... this many output samples
    const int64_t reach = filterReach(rate);
    const int64_t wantedFrame = offset * inStep / outStep;
    const int64_t early = std::max<int64_t>(0, wantedFrame - reach);
    firstFrame = early / inStep * inStep;
    firstOutput = firstFrame / inStep * outStep;
    const int64_t lastFrame = (offset + count) * inStep / outStep + 1 + reach;
    frames = lastFrame - firstFrame;
  }
  // 16-bit mono at the capture rate, the usual recording: its samples are
  // read as they stand, straight into the caller's buffer. The float route
  // gives the very same values (x / 32768, then x 32768 and rounding).
  const bool asTheyStand = rate == kCaptureRate && channels == 1 &&
                           (sfinfo.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  std::vector<float> mono;
  sf_count_t read = 0;
  if (seekTo(file, channels, firstFrame)) {
    if (asTheyStand) {
      while (read < count) {
        const sf_count_t n = sf_readf_short(file, out + read, count - read);
        if (n <= 0) break;
        read += n;
      }
    } else {
      mono.reserve(static_cast<size_t>(std::min<int64_t>(frames, kChunkFloats)));
      read = readMono(file, channels, frames, &mono);
    }
  }
  // Nothing at the span: the file still counts as read when it holds any
  // frame at all, and the span is silence.
  const bool readable = read > 0 || (firstFrame > 0 && holdsAFrame(file, channels));
  const std::string readProblem = sf_strerror(file);
  const int readError = sf_error(file);
  sf_close(file);
  if (!readable) {
    if (error != nullptr) {
      *error = "cannot read " + name + ": " + (readError != 0 ? readProblem : "no frame could be read");
    }
    return false;
  }
  if (info != nullptr) {
    info->fileRate = rate;
    info->fileChannels = channels;
    info->fileFrames = sfinfo.frames;
  }
  if (asTheyStand) {
    *got = static_cast<int>(read);
    std::fill(out + read, out + count, short{0});
    return true;
  }
  if (rate != kCaptureRate && !mono.empty()) {
    if (!convertRate(&mono, rate, name, error)) return false;
    if (mono.empty() && firstFrame == 0) {
      if (error != nullptr) *error = name + " is too short to convert to 44100 Hz";
      return false;
    }
  }
  const int64_t skip = offset - firstOutput;
  const int64_t available = static_cast<int64_t>(mono.size()) - skip;
  const int n = available <= 0 ? 0 : static_cast<int>(std::min<int64_t>(available, count));
  for (int t = 0; t < n; ++t) out[t] = toSample(mono[static_cast<size_t>(skip + t)]);
  std::fill(out + n, out + count, short{0});
  *got = n;
  return true;
}

bool soundFileLength(const std::string& path, int64_t* samples, std::string* error) {
  SF_INFO sfinfo{};
  SNDFILE* file = openChecked(path, &sfinfo, error);
  if (file == nullptr) return false;
  sf_close(file);
  *samples = static_cast<int64_t>(
      std::ceil(static_cast<double>(sfinfo.frames) * kCaptureRate / sfinfo.samplerate));
  return true;
}

namespace {

// Input frames decoded per refill of a reader.
constexpr int64_t kStreamChunkFrames = 1 << 15;

}  // namespace

struct SoundFileReader::State {
  std::string name;
  SNDFILE* file = nullptr;
  int channels = 1;
  int rate = kCaptureRate;
  int64_t frames = 0;            // the header's: no more are read, as loadSoundFile reads
  int64_t framesRead = 0;        // since the start
  SRC_STATE* converter = nullptr;
  std::vector<float> mono;       // decoded, mixed input of one refill
  std::vector<float> converted;  // converter output of one refill
  std::vector<short> ready;      // samples not yet read, from `head` on
  size_t head = 0;
  bool ended = false;            // the file's last samples are in `ready`
  std::string problem;

  ~State() {
    if (converter != nullptr) src_delete(converter);
    if (file != nullptr) sf_close(file);
  }

  // Appends the samples of the next chunk of the file (fewer at its end,
  // where the converter is flushed, as a whole-file conversion ends).
  void refill() {
    mono.clear();
    const int64_t want = std::min<int64_t>(kStreamChunkFrames, frames - framesRead);
    const sf_count_t got = want > 0 ? readMono(file, channels, want, &mono) : 0;
    framesRead += got;
    const bool atEnd = got < want || framesRead >= frames;
    if (converter == nullptr) {
      for (float v : mono) ready.push_back(toSample(v));
    } else {
      const double ratio = static_cast<double>(kCaptureRate) / rate;
      converted.resize(static_cast<size_t>(std::ceil((mono.size() + 64) * ratio)) + 256);
      SRC_DATA data{};
      data.data_in = mono.data();
      data.input_frames = static_cast<long>(mono.size());
      data.src_ratio = ratio;
      data.end_of_input = atEnd ? 1 : 0;
      // A flush may take more than one call to drain the filter.
      do {
        data.data_out = converted.data();
        data.output_frames = static_cast<long>(converted.size());
        if (const int rc = src_process(converter, &data); rc != 0) {
          problem = "cannot convert " + name + " from " + std::to_string(rate) + " Hz to 44100 Hz: " +
                    src_strerror(rc);
          ended = true;
          return;
        }
        for (long t = 0; t < data.output_frames_gen; t++) ready.push_back(toSample(converted[t]));
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
      } while (data.input_frames > 0 || (atEnd && data.output_frames_gen > 0));
    }
    ended = atEnd;
  }
};

SoundFileReader::SoundFileReader() = default;
SoundFileReader::~SoundFileReader() = default;
SoundFileReader::SoundFileReader(SoundFileReader&&) noexcept = default;
SoundFileReader& SoundFileReader::operator=(SoundFileReader&&) noexcept = default;

bool SoundFileReader::open(const std::string& path, std::string* error, SoundFileInfo* info) {
  close();
  auto st = std::make_unique<State>();
  st->name = "sound file \"" + path + "\"";
  SF_INFO sfinfo{};
  st->file = openChecked(path, &sfinfo, error);
  if (st->file == nullptr) return false;
  st->channels = sfinfo.channels;
  st->rate = sfinfo.samplerate;
  st->frames = sfinfo.frames;
  if (st->rate != kCaptureRate) {
    int rc = 0;
    st->converter = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &rc);
    if (st->converter == nullptr) {
      if (error != nullptr) {
        *error = "cannot convert " + st->name + " from " + std::to_string(st->rate) + " Hz to 44100 Hz: " +
                 src_strerror(rc);
      }
      return false;
    }
  }
  // The first chunk now, so that a file loadSoundFile would refuse is
  // refused here, in its words.
  st->refill();
  if (st->framesRead <= 0) {
    if (error != nullptr) {
      *error = "cannot read " + st->name + ": " + (sf_error(st->file) != 0 ? sf_strerror(st->file) : "no frame could be read");
    }
    return false;
  }
  if (!st->problem.empty()) {
    if (error != nullptr) *error = st->problem;
    return false;
  }
  if (st->ready.empty() && st->ended) {
    if (error != nullptr) *error = st->name + " is too short to convert to 44100 Hz";
    return false;
  }
  if (info != nullptr) {
    info->fileRate = sfinfo.samplerate;
    info->fileChannels = sfinfo.channels;
    info->fileFrames = sfinfo.frames;
  }
  state_ = std::move(st);
  return true;
}

void SoundFileReader::close() { state_.reset(); }

bool SoundFileReader::isOpen() const { return state_ != nullptr; }

size_t SoundFileReader::read(short* out, size_t n) {
  if (!state_) return 0;
  State& st = *state_;
  size_t done = 0;
  while (done < n) {
    if (st.head == st.ready.size()) {
      st.ready.clear();
      st.head = 0;
      if (st.ended) break;
      st.refill();
      continue;
    }
    const size_t run = std::min(n - done, st.ready.size() - st.head);
    std::copy_n(st.ready.data() + st.head, run, out + done);
    st.head += run;
    done += run;
  }
  return done;
}

bool SoundFileReader::rewind() {
  if (!state_) return false;
  State& st = *state_;
  st.ready.clear();
  st.head = 0;
  st.framesRead = 0;
  st.ended = false;
  st.problem.clear();
  if (st.converter != nullptr) src_reset(st.converter);
  if (sf_seek(st.file, 0, SEEK_SET) != 0) {
    st.ended = true;
    return false;
  }
  return true;
}

const std::string& SoundFileReader::problem() const {
  static const std::string none;
  return state_ ? state_->problem : none;
}

SoundFileStream::SoundFileStream() = default;
SoundFileStream::~SoundFileStream() = default;

bool SoundFileStream::open(const std::string& path, std::string* error) {
  dead_ = false;
  return reader_.open(path, error);
}

void SoundFileStream::close() { reader_.close(); }

bool SoundFileStream::isOpen() const { return reader_.isOpen(); }

void SoundFileStream::read(short* out, size_t n) {
  // A file that yields nothing in a whole loop (gone bad since it was
  // opened) ends the sound: silence from then on.
  bool justRewound = false;
  while (n > 0 && !dead_) {
    const size_t got = reader_.read(out, n);
    out += got;
    n -= got;
    if (n == 0) break;
    if ((got == 0 && justRewound) || !reader_.rewind()) {
      dead_ = true;
      break;
    }
    justRewound = true;
  }
  std::fill(out, out + n, short{0});
}

void SoundFileStream::skip(uint64_t n) {
  short scratch[4096];
  while (n > 0 && !dead_ && reader_.isOpen()) {
    const size_t run = static_cast<size_t>(std::min<uint64_t>(n, std::size(scratch)));
    read(scratch, run);
    n -= run;
  }
}
