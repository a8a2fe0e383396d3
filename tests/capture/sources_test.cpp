// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The file and test-tone sources: reading and converting sound files, the
// file source looping at the program clock's pace, the tone's description
// and pitch, and every bad --input / --device with its message. Test files
// are written here or by tonegen into the test-data folder.
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "capture_test_support.h"
#include "platform/sources/sound_file.h"

namespace {

std::string dataPath(const std::string& name) { return std::string(TUNING_TEST_DATA_DIR) + "/capture_" + name; }

void runTonegen(const std::string& args) {
  const std::string command = std::string("\"") + TUNING_TONEGEN + "\" " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

void writeWav(const std::string& path, int rate, int channels, const std::vector<short>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_write_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size())),
            static_cast<sf_count_t>(interleaved.size()));
  sf_close(file);
}

// Frequency from interpolated upward zero crossings over [from, to).
double zeroCrossingFrequency(const std::vector<short>& s, size_t from, size_t to, double rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double t = (i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
      if (first < 0.0) {
        first = t;
      }
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

class FileSourceTest : public CaptureFixture {};

TEST_F(FileSourceTest, StereoFileIsMixedToMonoByAveraging) {
  std::vector<short> stereo;
  std::vector<short> expected;
  for (int i = 0; i < 5000; ++i) {
    const short left = static_cast<short>((i * 37) % 20000 - 10000);
    const short right = static_cast<short>(8000 - (i * 11) % 16000);
    stereo.push_back(left);
    stereo.push_back(right);
    expected.push_back(static_cast<short>(std::nearbyint((left + right) / 2.0)));
  }
  const std::string path = dataPath("stereo_mix.wav");
  writeWav(path, 44100, 2, stereo);
  std::vector<short> mono;
  std::string error;
  SoundFileInfo info;
  ASSERT_TRUE(loadSoundFile(path, &mono, &error, &info)) << error;
  EXPECT_EQ(info.fileChannels, 2);
  EXPECT_EQ(info.fileFrames, 5000);
  EXPECT_EQ(mono, expected);  // exact: halves of 16-bit sums are representable
}

TEST_F(FileSourceTest, FloatNanIsSilenceAndInfinityFullScale) {
  const std::string path = dataPath("float_nonfinite.wav");
  SF_INFO sfinfo{};
  sfinfo.samplerate = 44100;
  sfinfo.channels = 1;
  sfinfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const float values[] = {0.5f, NAN, INFINITY, -INFINITY, -0.25f};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &sfinfo);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_write_float(file, values, 5), 5);
  sf_close(file);
  std::vector<short> samples;
  std::string error;
  ASSERT_TRUE(loadSoundFile(path, &samples, &error)) << error;
  EXPECT_EQ(samples, (std::vector<short>{16384, 0, 32767, -32768, -8192}));
}

// A FLAC header may promise any number of frames; what is read is what the
// file holds, and memory follows the file, not the promise.
TEST_F(FileSourceTest, HeaderPromisingMoreFramesThanTheFileHoldsTakesWhatIsThere) {
  const std::string path = dataPath("promise.flac");
  SF_INFO sfinfo{};
  sfinfo.samplerate = 44100;
  sfinfo.channels = 8;
  sfinfo.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  std::vector<short> frames(8 * 1000, 1000);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &sfinfo);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_short(file, frames.data(), 1000), 1000);
  sf_close(file);
  // STREAMINFO's 36-bit total sample count: low nibble of byte 21, bytes 22-25.
  std::fstream patch(path, std::ios::in | std::ios::out | std::ios::binary);
  char head[26];
  ASSERT_TRUE(patch.read(head, sizeof head));
  ASSERT_EQ(std::string(head, 4), "fLaC");
  head[21] = static_cast<char>(head[21] & 0xF0);
  const char promised[4] = {0x04, 0x00, 0x00, 0x00};  // 2^26 frames, 2 GB of floats for 8 channels
  patch.seekp(21);
  patch.write(head + 21, 1).write(promised, 4);
  patch.close();

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  std::vector<short> samples;
  std::string error;
  SoundFileInfo info;
  ASSERT_TRUE(loadSoundFile(path, &samples, &error, &info)) << error;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(info.fileFrames, int64_t{1} << 26);
  EXPECT_EQ(samples.size(), 1000u);
  // Peak resident size in KiB; the file's 1000 frames need well under 64 MB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST_F(FileSourceTest, RateTooFarFromTheCaptureRateIsRefusedWithAMessage) {
  const std::string path = dataPath("rate_100.wav");
  writeWav(path, 100, 1, std::vector<short>(200, 0));
  std::vector<short> samples;
  std::string error;
  EXPECT_FALSE(loadSoundFile(path, &samples, &error));
  EXPECT_TRUE(samples.empty());
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("from 100 Hz to 44100 Hz"), std::string::npos) << error;
}

TEST_F(FileSourceTest, TonegenChannelsCarryTheSameSignal) {
  runTonegen("C#2 \"" + dataPath("c2_mono.wav") + "\" --seconds 1");
  runTonegen("C#2 \"" + dataPath("c2_stereo.wav") + "\" --seconds 1 --channels 2");
  std::vector<short> mono;
  std::vector<short> stereo;
  std::string error;
  ASSERT_TRUE(loadSoundFile(dataPath("c2_mono.wav"), &mono, &error)) << error;
  ASSERT_TRUE(loadSoundFile(dataPath("c2_stereo.wav"), &stereo, &error)) << error;
  ASSERT_EQ(mono.size(), 44100u);
  const std::vector<int16_t> tone = toneSpan("tone:C#2", 0, 44100);
  EXPECT_TRUE(std::equal(tone.begin(), tone.end(), mono.begin())) << "tonegen and the tone source differ";
  EXPECT_EQ(stereo, mono);
}

struct RateCase {
  int rate;
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class FileRateTest : public ::testing::TestWithParam<RateCase> {};

// A pure 1000 Hz sine written at another rate must still be 1000 Hz after
// conversion. Tolerance 0.05 Hz: interpolated zero crossings over ~1.3 s are
// good to a few mHz; a missed conversion would be off by tens of Hz.
TEST_P(FileRateTest, ConvertedTo44100KeepsTheFrequency) {
  const int rate = GetParam().rate;
  const std::string path = dataPath("sine_" + std::to_string(rate) + ".wav");
  runTonegen("1000,partials=1,beats=0,b=0 \"" + path + "\" --seconds 1.5 --rate " + std::to_string(rate));
  std::vector<short> samples;
  std::string error;
  SoundFileInfo info;
  ASSERT_TRUE(loadSoundFile(path, &samples, &error, &info)) << error;
  EXPECT_EQ(info.fileRate, rate);
  EXPECT_NEAR(static_cast<double>(samples.size()), 1.5 * 44100, 2.0);
  EXPECT_NEAR(zeroCrossingFrequency(samples, 2205, 61740, 44100.0), 1000.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Rates, FileRateTest, ::testing::Values(RateCase{48000}, RateCase{22050}, RateCase{96000}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rate); });

TEST_F(FileSourceTest, FilePlaysAtClockPaceAndLoopsAtItsEnd) {
  std::vector<short> ramp(1000);
  for (int i = 0; i < 1000; ++i) {
    ramp[i] = static_cast<short>(i * 30 - 15000);
  }
  const std::string path = dataPath("loop.wav");
  writeWav(path, 44100, 1, ramp);
  startCapture(path);
  clockSleep(kRecordSeconds);
  waveInPump();
  ASSERT_EQ(recorded(pwh), 133072u);
  for (int i = 0; i < kRecordSamples; ++i) {
    ASSERT_EQ(waveIn[i], ramp[i % 1000]) << "sample " << i;
  }
  captureRestart();
  clockSleep(0.5);  // 22050 samples pass unrecorded
  waveInPump();
  const int64_t start = streamPosition();
  queuePitchRecord();
  clockSleep(kRecordSeconds);
  waveInPump();
  for (int i = 0; i < kRecordSamples; ++i) {
    ASSERT_EQ(waveIn[i], ramp[(start + i) % 1000]) << "sample " << i;
  }
}

// The file is read as it plays, from the file opened at start; deleting it
// or writing a shorter one in its place while it plays changes nothing of
// the sound (the opened file plays on), but the status line says so, at
// the next of the layer's looks at the file (every kFileCheckSeconds of
// program clock, never more often), and clears once the file is back as it
// was opened.
TEST_F(FileSourceTest, VanishedOrReplacedFileIsReportedWhileTheOpenedFilePlaysOn) {
  std::vector<short> ramp(44100);
  for (size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<short>(static_cast<int>(i % 3000) * 20 - 30000);
  }
  const std::string path = dataPath("vanishing.wav");
  writeWav(path, 44100, 1, ramp);
  const auto loadedTime = std::filesystem::last_write_time(path);
  startCapture(path);
  auto step = [](double seconds) {
    for (double done = 0.0; done < seconds; done += 0.5) {
      clockSleep(0.5);
      waveInPump();
    }
  };
  const std::string keep = " \u2014 playing on from the file as opened";
  waveInPump();  // the layer's first look at the source: checks are due from here
  step(1.0);
  EXPECT_EQ(waveInStatusText(), "");

  std::filesystem::remove(path);
  step(1.5);
  EXPECT_EQ(waveInStatusText(), "") << "looked at the file before its check was due";
  step(0.5);
  EXPECT_EQ(waveInStatusText(), "Sound file " + path + " is gone" + keep);

  queuePitchRecord();
  const int64_t start = streamPosition();
  clockSleep(kRecordSeconds);
  waveInPump();
  ASSERT_EQ(recorded(pwh), 133072u);
  for (int i = 0; i < kRecordSamples; ++i) {
    ASSERT_EQ(waveIn[i], ramp[(start + i) % ramp.size()]) << "sample " << i;
  }

  writeWav(path, 44100, 1, std::vector<short>(ramp.begin(), ramp.begin() + 1000));
  step(3.0);
  EXPECT_EQ(waveInStatusText(), "Sound file " + path + " changed" + keep);

  writeWav(path, 44100, 1, ramp);
  std::filesystem::last_write_time(path, loadedTime);
  step(3.0);
  EXPECT_EQ(waveInStatusText(), "");
}

TEST(ToneSpecTest, KeyNamesMapToEqualTemperament) {
  double hz = 0.0;
  ASSERT_TRUE(keyNameFrequency("A0", &hz));
  EXPECT_EQ(hz, 27.5);  // exact: 440 / 16
  ASSERT_TRUE(keyNameFrequency("A4", &hz));
  EXPECT_EQ(hz, 440.0);
  ASSERT_TRUE(keyNameFrequency("C8", &hz));
  EXPECT_NEAR(hz, 4186.009, 0.001);
  ASSERT_TRUE(keyNameFrequency("C#2", &hz));
  EXPECT_NEAR(hz, 69.2957, 0.0001);
  EXPECT_FALSE(keyNameFrequency("G#0", &hz));  // below A0
  EXPECT_FALSE(keyNameFrequency("C#8", &hz));  // above C8
  EXPECT_FALSE(keyNameFrequency("E#4", &hz));
}

TEST(ToneSpecTest, SuffixesSetDetuneBeatsAndInharmonicity) {
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec("tone:A4,cents=-12.5,beats=1.5,b=0.001,partials=3,level=0.1", &spec, &error)) << error;
  EXPECT_EQ(spec.frequency, 440.0);
  EXPECT_EQ(spec.cents, -12.5);
  EXPECT_EQ(spec.beatRate, 1.5);
  EXPECT_EQ(spec.effectiveInharmonicity(), 0.001);
  EXPECT_EQ(spec.partials, 3);
  EXPECT_EQ(spec.level, 0.1);
  ASSERT_TRUE(parseToneSpec("tone:441.5", &spec, &error)) << error;
  EXPECT_EQ(spec.fundamental(), 441.5);
  EXPECT_NEAR(typicalInharmonicity(440.0), 4e-4, 1e-12);
  EXPECT_GT(typicalInharmonicity(2000.0), typicalInharmonicity(440.0));
  EXPECT_LT(typicalInharmonicity(60.0), typicalInharmonicity(440.0));
}

// One string's single partial: its zero-crossing frequency is the detuned
// fundamental times sqrt(1 + B). 0.01 Hz: crossings over 1 s of a clean sine.
TEST(ToneGeneratorTest, SinglePartialSitsAtDetunedInharmonicFrequency) {
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec("A4,cents=10,beats=0,b=0.002,partials=1", &spec, &error)) << error;
  ToneGenerator generator(spec, 44100.0);
  std::vector<short> s(44100 * 2);
  generator.render(reinterpret_cast<int16_t*>(s.data()), s.size());
  const double want = 440.0 * std::exp2(10.0 / 1200.0) * std::sqrt(1.002);
  EXPECT_NEAR(zeroCrossingFrequency(s, 441, 44100 + 441, 44100.0), want, 0.01);
}

// The samples depend on the position alone: skipping to it, landing in the
// middle of a phasor block, or reading in odd-sized pieces gives the same
// values bit for bit.
TEST(ToneGeneratorTest, SameSpecGivesSameSamplesWhereverRenderingStarts) {
  // The plain tone, and one with every setting of a more real note (its
  // hammer's knock and room noise drawn from the position too).
  for (const std::string tone : {"tone:G3", "tone:G2,offsets=-0.6:0.2:0.7,gains=0:-1:-3,wound=-5:-2,p1=-12,"
                                            "after=-15,afterdecay=9,hammer=-12,noise=-50,seed=7"}) {
    SCOPED_TRACE(tone);
    const std::vector<int16_t> whole = toneSpan(tone, 0, 400000);
    const std::vector<int16_t> part = toneSpan(tone, 123457, 50000);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + 123457));

    ToneSpec spec;
    std::string error;
    ASSERT_TRUE(parseToneSpec(tone, &spec, &error)) << error;
    ToneGenerator pieces(spec, 44100.0);
    std::vector<int16_t> got(whole.size());
    const size_t sizes[] = {1, 511, 1023, 1024, 1025, 4096, 7, 30000};
    size_t at = 0;
    for (size_t k = 0; at < got.size(); ++k) {
      const size_t n = std::min(sizes[k % std::size(sizes)], got.size() - at);
      pieces.render(got.data() + at, n);
      at += n;
    }
    EXPECT_TRUE(got == whole) << "reading in pieces changed the samples";

    const uint64_t marks[] = {176399, 176400, 1, 300001, 154350, 1024 * 50 + 3};  // across strikes, the damper
    for (const uint64_t mark : marks) {
      SCOPED_TRACE(mark);
      pieces.setPosition(mark);
      int16_t span[3000];
      pieces.render(span, std::size(span));
      EXPECT_TRUE(std::equal(std::begin(span), std::end(span), whole.begin() + mark));
      EXPECT_EQ(pieces.position(), mark + std::size(span));
    }
  }
}

struct ToneCase {
  std::string name;
  std::string spec;
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class ToneRenderTest : public ::testing::TestWithParam<ToneCase> {};

// The fast phasor rendering against the closed form over two strikes and a
// damper: the phasors are set afresh every 1024 samples, so their drift stays
// near 1e-12 of a sample; only a value that falls within that of a rounding
// tie may round to the neighbouring integer. Hence: never more than 1 apart,
// and such neighbours rare (at most 1 in 10^5).
TEST_P(ToneRenderTest, MatchesTheClosedFormToTheLastBit) {
  ToneSpec spec;
  std::string error;
  ASSERT_TRUE(parseToneSpec(GetParam().spec, &spec, &error)) << error;
  ToneGenerator generator(spec, 44100.0);
  const size_t n = 9 * 44100;
  std::vector<int16_t> fast(n);
  generator.render(fast.data(), n);
  size_t neighbours = 0;
  for (size_t s = 0; s < n; ++s) {
    const double exact = std::clamp(std::nearbyint(generator.referenceValue(s)), -32768.0, 32767.0);
    ASSERT_LE(std::fabs(fast[s] - exact), 1.0) << "sample " << s;
    neighbours += fast[s] != exact ? 1 : 0;
  }
  EXPECT_LE(neighbours, n / 100000);
}

// Loud enough to read on the level meter, which shows the highest sample in
// percent of full scale: 40..60 % within the first second of a strike, and
// no sample anywhere in the strike at or near full scale (so none clipped).
TEST_P(ToneRenderTest, StrikePeaksAtHalfScaleAndNeverClips) {
  const std::vector<int16_t> strike = toneSpan(GetParam().spec, 0, 176400);
  const int16_t highest = *std::max_element(strike.begin(), strike.begin() + 44100);
  EXPECT_GE(highest, 0.40 * 32768) << highest;
  EXPECT_LE(highest, 0.60 * 32768) << highest;
  const auto [low, high] = std::minmax_element(strike.begin(), strike.end());
  EXPECT_EQ(*high, highest) << "a later sample is louder than the first second";
  EXPECT_GT(*low, -0.95 * 32768) << "the negative swing comes close to clipping";
}

INSTANTIATE_TEST_SUITE_P(Register, ToneRenderTest,
                         ::testing::Values(ToneCase{"A0", "tone:A0"}, ToneCase{"C2", "tone:C2"},
                                           ToneCase{"A4", "tone:A4"}, ToneCase{"A4AllPartials", "tone:A4,partials=32"},
                                           ToneCase{"C6Detuned", "tone:C6,cents=-20,beats=2"},
                                           ToneCase{"C8", "tone:C8"},
                                           ToneCase{"PureSine", "tone:1000,partials=1,beats=0,b=0"},
                                           ToneCase{"EveryNewSetting",
                                                    "tone:G2,offsets=-0.6:0.2:0.7,gains=0:-1:-3,wound=-5:-2,p1=-12,"
                                                    "after=-15,afterdecay=9,hammer=-40,noise=-70,seed=7"}),
                         [](const auto& info) { return info.param.name; });

struct BadInput {
  std::string name;
  std::string input;     // "@missing", "@text", "@empty" name generated files
  std::string device;
  std::vector<std::string> mustSay;
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// An unknown --device is checked in live_device_test.cpp, under an ALSA
// configuration of its own: looking up devices here would probe whatever
// sound plugins this machine has.
class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, ConfigureRefusesWithAMessage) {
  const BadInput& c = GetParam();
  RuntimeOptions options;
  options.input = c.input;
  if (c.input == "@missing") {
    options.input = dataPath("no_such_file.wav");
  } else if (c.input == "@text") {
    options.input = dataPath("not_sound.wav");
    std::ofstream(options.input) << "this is not a sound file\n";
  } else if (c.input == "@empty") {
    options.input = dataPath("empty.wav");
    std::ofstream{options.input};
  } else if (c.input == "@device") {
    options.input = "/dev/null";
  } else if (c.input == "@fifo") {
    options.input = dataPath("pipe.wav");
    ::unlink(options.input.c_str());
    ASSERT_EQ(::mkfifo(options.input.c_str(), 0600), 0);
  } else if (c.input == "@folder") {
    options.input = dataPath("folder.wav");
    std::filesystem::create_directories(options.input);
  }
  options.device = c.device;
  std::string error;
  EXPECT_FALSE(waveInConfigure(options, &error));
  const std::string named = c.input.rfind('@', 0) == 0 ? options.input : (c.device.empty() ? c.input : c.device);
  EXPECT_NE(error.find(named), std::string::npos) << error;
  for (const std::string& part : c.mustSay) {
    EXPECT_NE(error.find(part), std::string::npos) << "message \"" << error << "\" lacks \"" << part << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    ::testing::Values(
        BadInput{"MissingFile", "@missing", "", {"--input", "cannot open", "No such file"}},
        BadInput{"NotASoundFile", "@text", "", {"--input", "cannot read"}},
        BadInput{"EmptyFile", "@empty", "", {"--input", "is empty"}},
        BadInput{"Device", "@device", "", {"--input", "it is a character device"}},
        BadInput{"Fifo", "@fifo", "", {"--input", "it is a FIFO"}},
        BadInput{"Folder", "@folder", "", {"--input", "it is a folder"}},
        BadInput{"ToneUnknownKey", "tone:H4", "", {"neither a key name"}},
        BadInput{"ToneNegativeFrequency", "tone:-5", "", {"outside 20..5000 Hz"}},
        BadInput{"ToneCentsNotANumber", "tone:A4,cents=x", "", {"needs a number"}},
        BadInput{"ToneUnknownSetting", "tone:A4,loud=3", "", {"unknown setting"}},
        BadInput{"ToneLevelTooLoud", "tone:A4,level=1", "", {"level=1 is outside 0..0.9"}},
        BadInput{"ToneEmpty", "tone:", "", {"no key name"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
