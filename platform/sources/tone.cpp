// Test-tone synthesis and the parsing of its textual description.
// Must stay free of any device or clock: it only turns a sample position
// into a sample value.
#include "platform/sources/tone.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

constexpr double kFullScale = 32767.0;
constexpr double kDamperLeadSeconds = 0.5;   // damper falls this long before the next strike
constexpr double kDamperTauSeconds = 0.04;
constexpr double kAttackSeconds = 0.002;

bool parseNumber(const std::string& text, double* value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
    return false;
  }
  *value = v;
  return true;
}

}  // namespace

double typicalInharmonicity(double fundamentalHz) {
  // B roughly doubles every 2/3 octave upwards; clamped to the range real
  // piano strings show (wound bass strings near 5e-5, top treble near 1e-2).
  const double octavesFromA4 = std::log2(fundamentalHz / 440.0);
  return std::clamp(4e-4 * std::exp2(1.5 * octavesFromA4), 5e-5, 1.2e-2);
}

double ToneSpec::fundamental() const { return frequency * std::exp2(cents / 1200.0); }

double ToneSpec::effectiveInharmonicity() const {
  return inharmonicity >= 0.0 ? inharmonicity : typicalInharmonicity(fundamental());
}

bool keyNameFrequency(const std::string& name, double* hz) {
  // Semitones of each letter above C within its octave.
  static constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.size() < 2 || name.size() > 3 || name[0] < 'A' || name[0] > 'G') {
    return false;
  }
  int semitone = kLetterSemitone[name[0] - 'A'];
  size_t pos = 1;
  if (name[pos] == '#') {
    if (name[0] == 'E' || name[0] == 'B') {
      return false;  // E# and B# are not key names
    }
    ++semitone;
    ++pos;
  }
  if (pos + 1 != name.size() || name[pos] < '0' || name[pos] > '8') {
    return false;
  }
  const int octave = name[pos] - '0';
  const int midi = 12 * (octave + 1) + semitone;
  if (midi < 21 || midi > 108) {  // A0 .. C8
    return false;
  }
  *hz = 440.0 * std::exp2((midi - 69) / 12.0);
  return true;
}

bool parseToneSpec(const std::string& text, ToneSpec* spec, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) {
      *error = "bad test tone \"" + text + "\": " + why;
    }
    return false;
  };
  std::string body = text;
  if (body.rfind("tone:", 0) == 0) {
    body = body.substr(5);
  }
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = body.find(',', start);
    fields.push_back(body.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  ToneSpec result;
  result.text = text;
  const std::string& note = fields[0];
  if (note.empty()) {
    return fail("no key name or frequency (expected e.g. tone:A4 or tone:441.5)");
  }
  if (!keyNameFrequency(note, &result.frequency)) {
    double hz = 0.0;
    const bool isNumber = parseNumber(note, &hz);
    if (!isNumber) {
      return fail("\"" + note + "\" is neither a key name A0..C8 (sharps as C#4) nor a frequency in Hz");
    }
    if (!(hz >= 20.0 && hz <= 5000.0)) {
      return fail("frequency " + note + " Hz is outside 20..5000 Hz");
    }
    result.frequency = hz;
  }
  for (size_t f = 1; f < fields.size(); ++f) {
    const std::string& field = fields[f];
    const size_t eq = field.find('=');
    const std::string key = field.substr(0, eq);
    const std::string valueText = eq == std::string::npos ? std::string() : field.substr(eq + 1);
    double value = 0.0;
    if (eq == std::string::npos || !parseNumber(valueText, &value)) {
      return fail("\"" + field + "\" needs a number, e.g. " + (key.empty() ? "cents" : key) + "=1.5");
    }
    if (key == "cents") {
      if (std::fabs(value) > 1200.0) {
        return fail("cents=" + valueText + " is outside -1200..1200");
      }
      result.cents = value;
    } else if (key == "beats") {
      if (value < 0.0 || value > 50.0) {
        return fail("beats=" + valueText + " is outside 0..50 Hz");
      }
      result.beatRate = value;
    } else if (key == "b") {
      if (value < 0.0 || value > 0.1) {
        return fail("b=" + valueText + " is outside 0..0.1");
      }
      result.inharmonicity = value;
    } else if (key == "partials") {
      if (value < 1.0 || value > 32.0 || value != std::floor(value)) {
        return fail("partials=" + valueText + " is not a whole number 1..32");
      }
      result.partials = static_cast<int>(value);
    } else if (key == "level") {
      if (!(value > 0.0 && value <= kToneSwingLimit)) {
        return fail("level=" + valueText + " is outside 0..0.9 (fraction of full scale)");
      }
      result.level = value;
    } else {
      return fail("unknown setting \"" + key + "\" (known: cents, beats, b, partials, level)");
    }
  }
  const double f0 = result.fundamental();
  if (!(f0 - result.beatRate / 2.0 > 0.0)) {
    return fail("the beat rate is larger than twice the fundamental");
  }
  *spec = result;
  return true;
}

namespace {

// One sample's turn of a phasor. Shared by the rendering and the silent
// catch-up after a skip, so both take bit-identical steps.
inline void turn(double& re, double& im, double stepRe, double stepIm) {
  const double r = re * stepRe - im * stepIm;
  im = re * stepIm + im * stepRe;
  re = r;
}

}  // namespace

ToneGenerator::ToneGenerator(const ToneSpec& spec, double sampleRate) : rate_(sampleRate) {
  strikePeriod_ = static_cast<uint64_t>(std::llround(kStrikePeriodSeconds * rate_));
  damperStart_ = static_cast<uint64_t>(std::llround((kStrikePeriodSeconds - kDamperLeadSeconds) * rate_));
  damperTau_ = kDamperTauSeconds * rate_;
  attackSamples_ = kAttackSeconds * rate_;

  const double f0 = spec.fundamental();
  const double b = spec.effectiveInharmonicity();
  const double nyquistGuard = 0.45 * rate_;
  // Bass notes ring longer than treble ones; upper partials die faster.
  const double tau1Seconds = std::clamp(2.5 * std::sqrt(220.0 / f0), 0.4, 6.0);
  const double strings[2] = {f0 - spec.beatRate / 2.0, f0 + spec.beatRate / 2.0};
  for (const double fs : strings) {
    for (int n = 1; n <= spec.partials; ++n) {
      const double fn = n * fs * std::sqrt(1.0 + b * n * n);
      if (n * f0 * std::sqrt(1.0 + b * n * n) >= nyquistGuard) {
        break;
      }
      const double tauSamples = tau1Seconds / (1.0 + 0.3 * (n - 1)) * rate_;
      partials_.push_back({2.0 * std::numbers::pi * fn / rate_, 1.0 / n, 1.0 / tauSamples, 0.0, 0.0});
    }
  }
  for (Partial& p : partials_) {
    p.stepRe = std::exp(-p.decay) * std::cos(p.omega);
    p.stepIm = std::exp(-p.decay) * std::sin(p.omega);
  }
  re_.resize(partials_.size());
  im_.resize(partials_.size());

  // Scale so that the strike's highest sample in its first second (what the
  // input level meter shows: it reads the positive peak) lands at the
  // spec's level (kTonePeakFraction unless asked otherwise), unless the deeper negative swing of an
  // asymmetric wave would then pass kToneSwingLimit. Every partial decays
  // and the two strings start in phase, so nothing later is louder.
  const size_t firstSecond = static_cast<size_t>(std::min<double>(rate_, static_cast<double>(strikePeriod_)));
  std::vector<double> values(firstSecond, 0.0);
  renderValues(values.data(), values.size());
  double highest = 0.0;
  double swing = 0.0;
  for (const double v : values) {
    highest = std::max(highest, v);
    swing = std::max(swing, std::fabs(v));
  }
  const double scale = highest > 0.0 ? std::min(spec.level * kFullScale / highest,
                                                kToneSwingLimit * kFullScale / swing)
                                     : 0.0;
  for (Partial& p : partials_) {
    p.amplitude *= scale;
  }
  setPosition(0);
}

double ToneGenerator::envelope(uint64_t t) const {
  double gain = 1.0;
  const double ts = static_cast<double>(t);
  if (ts < attackSamples_) {
    gain = ts / attackSamples_;
  }
  if (t > damperStart_) {
    gain *= std::exp(-(ts - static_cast<double>(damperStart_)) / damperTau_);
  }
  return gain;
}

double ToneGenerator::referenceValue(uint64_t position) const {
  const uint64_t t = position % strikePeriod_;
  const double ts = static_cast<double>(t);
  double value = 0.0;
  for (const Partial& p : partials_) {
    value += p.amplitude * std::exp(-ts * p.decay) * std::sin(p.omega * ts);
  }
  return value * envelope(t);
}

void ToneGenerator::syncTo(uint64_t t) {
  const double ts = static_cast<double>(t);
  for (size_t k = 0; k < partials_.size(); ++k) {
    const Partial& p = partials_[k];
    const double a = p.amplitude * std::exp(-ts * p.decay);
    re_[k] = a * std::cos(p.omega * ts);
    im_[k] = a * std::sin(p.omega * ts);
  }
}

void ToneGenerator::renderValues(double* acc, size_t n) {
  const size_t count = partials_.size();
  while (n > 0) {
    const uint64_t t = position_ % strikePeriod_;
    const uint64_t blockStart = t - t % kToneSyncSamples;
    const uint64_t blockEnd = std::min(blockStart + kToneSyncSamples, strikePeriod_);
    if (t == blockStart) {
      syncTo(t);  // the periodic renormalisation
    } else if (!synced_) {
      // After a skip: from the block's start, in the same steps a render
      // through it would have taken, so the values do not depend on how
      // the position was reached.
      syncTo(blockStart);
      for (size_t k = 0; k < count; ++k) {
        const Partial& p = partials_[k];
        for (uint64_t s = blockStart; s < t; ++s) {
          turn(re_[k], im_[k], p.stepRe, p.stepIm);
        }
      }
    }
    const size_t len = static_cast<size_t>(std::min<uint64_t>(n, blockEnd - t));
    // Four partials at a time: independent chains keep the multiplier busy.
    size_t k = 0;
    for (; k + 4 <= count; k += 4) {
      double r0 = re_[k], i0 = im_[k], r1 = re_[k + 1], i1 = im_[k + 1];
      double r2 = re_[k + 2], i2 = im_[k + 2], r3 = re_[k + 3], i3 = im_[k + 3];
      const Partial& p0 = partials_[k];
      const Partial& p1 = partials_[k + 1];
      const Partial& p2 = partials_[k + 2];
      const Partial& p3 = partials_[k + 3];
      for (size_t s = 0; s < len; ++s) {
        acc[s] += (i0 + i1) + (i2 + i3);
        turn(r0, i0, p0.stepRe, p0.stepIm);
        turn(r1, i1, p1.stepRe, p1.stepIm);
        turn(r2, i2, p2.stepRe, p2.stepIm);
        turn(r3, i3, p3.stepRe, p3.stepIm);
      }
      re_[k] = r0, im_[k] = i0, re_[k + 1] = r1, im_[k + 1] = i1;
      re_[k + 2] = r2, im_[k + 2] = i2, re_[k + 3] = r3, im_[k + 3] = i3;
    }
    for (; k < count; ++k) {
      const Partial& p = partials_[k];
      double r = re_[k];
      double i = im_[k];
      for (size_t s = 0; s < len; ++s) {
        acc[s] += i;
        turn(r, i, p.stepRe, p.stepIm);
      }
      re_[k] = r;
      im_[k] = i;
    }
    // The attack (first 2 ms) and the damper (last 0.5 s) are exact per
    // sample; everywhere else the envelope is 1.
    if (t < static_cast<uint64_t>(std::ceil(attackSamples_)) || t + len > damperStart_ + 1) {
      for (size_t s = 0; s < len; ++s) {
        acc[s] *= envelope(t + s);
      }
    }
    synced_ = true;
    position_ += len;
    acc += len;
    n -= len;
  }
}

void ToneGenerator::render(int16_t* out, size_t n) {
  double values[kToneSyncSamples];
  while (n > 0) {
    const size_t len = std::min<size_t>(n, kToneSyncSamples);
    std::fill_n(values, len, 0.0);
    renderValues(values, len);
    for (size_t s = 0; s < len; ++s) {
      const double v = std::nearbyint(values[s]);
      out[s] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    out += len;
    n -= len;
  }
}
