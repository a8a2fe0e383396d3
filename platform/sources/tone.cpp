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
// Peak of the two strings' sum stays below this fraction of full scale.
constexpr double kHeadroom = 0.45;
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
    } else {
      return fail("unknown setting \"" + key + "\" (known: cents, beats, b, partials)");
    }
  }
  const double f0 = result.fundamental();
  if (!(f0 - result.beatRate / 2.0 > 0.0)) {
    return fail("the beat rate is larger than twice the fundamental");
  }
  *spec = result;
  return true;
}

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
  double amplitudeSum = 0.0;
  for (int n = 1; n <= spec.partials; ++n) {
    if (n * f0 * std::sqrt(1.0 + b * n * n) >= nyquistGuard) {
      break;
    }
    amplitudeSum += 2.0 / n;
  }
  const double scale = amplitudeSum > 0.0 ? kHeadroom * kFullScale / amplitudeSum : 0.0;
  for (const double fs : strings) {
    for (int n = 1; n <= spec.partials; ++n) {
      const double fn = n * fs * std::sqrt(1.0 + b * n * n);
      if (n * f0 * std::sqrt(1.0 + b * n * n) >= nyquistGuard) {
        break;
      }
      const double tauSamples = tau1Seconds / (1.0 + 0.3 * (n - 1)) * rate_;
      partials_.push_back({2.0 * std::numbers::pi * fn / rate_, scale / n, 1.0 / tauSamples});
    }
  }
}

double ToneGenerator::sampleAt(uint64_t position) const {
  const double t = static_cast<double>(position % strikePeriod_);
  double value = 0.0;
  for (const Partial& p : partials_) {
    value += p.amplitude * std::exp(-t * p.decay) * std::sin(p.omega * t);
  }
  if (t < attackSamples_) {
    value *= t / attackSamples_;
  }
  if (t > static_cast<double>(damperStart_)) {
    value *= std::exp(-(t - static_cast<double>(damperStart_)) / damperTau_);
  }
  return value;
}

void ToneGenerator::render(int16_t* out, size_t n) {
  for (size_t s = 0; s < n; ++s) {
    const double v = std::nearbyint(sampleAt(position_ + s));
    out[s] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  position_ += n;
}
