// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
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

// Turns a text such as "tone:A4,spread=2" into a ToneSpec, and a ToneSpec into the samples of a
// struck, decaying note. The parser fills a local spec and hands it over after the last check. The
// generator's constructor takes the partial frequencies from toneStrings, makes a per-sample
// phasor step of each, and renders up to a second of trial sound to set the loudness. After that
// render and mix go through inBlocks to renderValues, which advances position_ and the phasors
// together. A jump clears synced_, and the next rendering rebuilds the phasors from the position.
constexpr double kFullScale = 32767.0;
// Length of the linear fade-in after a strike: 96 samples at 48 kHz.
constexpr double kAttackSeconds = 0.002;

// Accepts text that is one finite number from its first character to its last. strtod would skip
// leading white space by itself, so that is refused beforehand. On failure the output is left as
// it was.
bool parseNumber(const std::string& text, double* value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Each test catches something strtod lets through: errno a value out of double's range, the end
  // pointer trailing text as in "1.5x", and isfinite the words "inf" and "nan".
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) {
    return false;
  }
  *value = v;
  return true;
}

// Numbers between colons: "1.5:-0.5:0".
bool parseList(const std::string& text, std::vector<double>* values) {
  values->clear();
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    double v = 0.0;
    // An empty piece fails in parseNumber, so "", "1:" and "1::2" are all refused, and a list that
    // is accepted holds at least one number.
    if (!parseNumber(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start), &v)) {
      return false;
    }
    values->push_back(v);
    if (colon == std::string::npos) {
      return true;
    }
    start = colon + 1;
  }
}

// The settings that take one number: its range, as a refusal names it, and
// where it goes.
struct NumberSetting {
  const char* key;
  double lowest;
  double highest;
  // True for settings stored as integers. The parser checks for a whole value before calling set,
  // so the casts in the table drop no fraction.
  bool whole;
  const char* range;
  void (*set)(ToneSpec&, double);
};

// The parser's lookup, its range check and the list of known settings in its error message all
// read this table, so a new one-number setting needs just a row here. The range text is written by
// hand and must be kept in step with the two limits.
const NumberSetting kNumberSettings[] = {
    {"cents", -1200.0, 1200.0, false, "-1200..1200", [](ToneSpec& s, double v) { s.cents = v; }},
    {"beats", 0.0, 50.0, false, "0..50 Hz", [](ToneSpec& s, double v) { s.beatRate = v; }},
    {"b", 0.0, 0.1, false, "0..0.1", [](ToneSpec& s, double v) { s.inharmonicity = v; }},
    {"partials", 1.0, 32.0, true, "1..32", [](ToneSpec& s, double v) { s.partials = static_cast<int>(v); }},
    {"strings", 1.0, kMaxToneStrings, true, "1..3", [](ToneSpec& s, double v) { s.strings = static_cast<int>(v); }},
    {"spread", 0.0, 100.0, false, "0..100 cents", [](ToneSpec& s, double v) { s.spread = v; }},
    {"p1", -60.0, 20.0, false, "-60..20 dB", [](ToneSpec& s, double v) { s.partial1Db = v; }},
    {"decay", 0.02, 200.0, false, "0.02..200 s", [](ToneSpec& s, double v) { s.decay = v; }},
    {"after", -80.0, 0.0, false, "-80..0 dB", [](ToneSpec& s, double v) { s.aftersound = v; }},
    {"afterdecay", 0.02, 200.0, false, "0.02..200 s", [](ToneSpec& s, double v) { s.afterDecay = v; }},
    {"hammer", -80.0, 20.0, false, "-80..20 dB", [](ToneSpec& s, double v) { s.hammer = v; }},
    {"noise", -120.0, 0.0, false, "-120..0 dB", [](ToneSpec& s, double v) { s.noise = v; }},
    {"clock", -1000.0, 1000.0, false, "-1000..1000 ppm", [](ToneSpec& s, double v) { s.clockPpm = v; }},
    {"seed", 0.0, 9007199254740992.0, true, "0..2^53",
     [](ToneSpec& s, double v) { s.seed = static_cast<uint64_t>(v); }},
};

}  // namespace

double typicalInharmonicity(double fundamentalHz) {
  // B roughly doubles every 2/3 octave upwards; clamped to the range real
  // piano strings show (wound bass strings near 5e-5, top treble near 1e-2).
  const double octavesFromA4 = std::log2(fundamentalHz / 440.0);
  // The factor 1.5 in the exponent gives the doubling per 2/3 octave: 440 Hz yields 4e-4, and 880
  // Hz yields 4e-4 * 2^1.5, about 1.13e-3.
  return std::clamp(4e-4 * std::exp2(1.5 * octavesFromA4), 5e-5, 1.2e-2);
}

// 1200 cents make an octave, a factor of two: 440 Hz with cents = 100 gives about 466.16 Hz.
double ToneSpec::fundamental() const { return frequency * std::exp2(cents / 1200.0); }

double ToneSpec::effectiveInharmonicity() const {
  // The register-typical value is taken at the detuned fundamental, so `cents` shifts it slightly
  // too. A given B of 0 counts as given and yields exact harmonics.
  return inharmonicity >= 0.0 ? inharmonicity : typicalInharmonicity(fundamental());
}

bool keyNameFrequency(const std::string& name, double* hz) {
  // Semitones of each letter above C within its octave.
  static constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  // The size check comes first because name[0] and name[1] are read without further tests; the
  // letter check keeps the table index within 0..6.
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
  // Exactly one digit must follow the letter and the optional sharp. For "A#" pos is 2, equal to
  // the size, so the first comparison fails before name[pos] is looked at.
  if (pos + 1 != name.size() || name[pos] < '0' || name[pos] > '8') {
    return false;
  }
  const int octave = name[pos] - '0';
  // Numbers the keys so that C4 is 60 and A4 is 12 * 5 + 9 = 69, the key the frequency formula
  // counts from.
  const int midi = 12 * (octave + 1) + semitone;
  if (midi < 21 || midi > 108) {  // A0 .. C8
    return false;
  }
  *hz = 440.0 * std::exp2((midi - 69) / 12.0);
  return true;
}

// Reads the note first, then the settings from left to right, then checks the rules that link
// several settings. Those have to wait for the end because the settings may come in any order.
// When a plain setting is repeated, the later value replaces the earlier one.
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
    // The last field has no comma after it and runs to the end. At least one field is pushed even
    // for an empty body, so fields[0] below exists.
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
  // A key name is tried before a number. No key name can be read as a number, since it starts with
  // a letter A to G and strtod needs a digit, sign, point, "inf" or "nan" there.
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
  bool beatsGiven = false;
  bool stringsGiven = false;
  for (size_t f = 1; f < fields.size(); ++f) {
    const std::string& field = fields[f];
    const size_t eq = field.find('=');
    // Without "=" eq is npos and the key becomes the whole field; the missing value is then
    // reported below by testing eq again. A trailing comma gives an empty key and ends in the same
    // error.
    const std::string key = field.substr(0, eq);
    const std::string valueText = eq == std::string::npos ? std::string() : field.substr(eq + 1);
    if (key == "offsets" || key == "gains" || key == "wound") {
      std::vector<double> list;
      if (eq == std::string::npos || !parseList(valueText, &list)) {
        return fail("\"" + field + "\" needs numbers between colons, e.g. " + key + "=1.5:-0.5");
      }
      const double limit = key == "gains" ? 60.0 : 100.0;
      // The count is bounded by what uses the list: one entry per partial for wound, one per
      // string for the other two.
      const size_t most = key == "wound" ? 32 : kMaxToneStrings;
      if (list.size() > most) {
        return fail(key + "= takes at most " + std::to_string(most) + " numbers");
      }
      for (const double v : list) {
        if (std::fabs(v) > limit) {
          return fail(key + "=" + valueText + " holds a number outside -" + std::to_string(int(limit)) + ".." +
                      std::to_string(int(limit)) + (key == "gains" ? " dB" : " cents"));
        }
      }
      (key == "offsets" ? result.offsets : key == "gains" ? result.gains : result.wound) = list;
      continue;
    }
    double value = 0.0;
    if (eq == std::string::npos || !parseNumber(valueText, &value)) {
      return fail("\"" + field + "\" needs a number, e.g. " + (key.empty() ? "cents" : key) + "=1.5");
    }
    if (key == "level") {
      if (!(value > 0.0 && value <= kToneSwingLimit)) {
        return fail("level=" + valueText + " is outside 0..0.9 (fraction of full scale)");
      }
      result.level = value;
      continue;
    }
    const auto setting = std::find_if(std::begin(kNumberSettings), std::end(kNumberSettings),
                                      [&](const NumberSetting& n) { return key == n.key; });
    if (setting == std::end(kNumberSettings)) {
      std::string known = "level, offsets, gains, wound";
      for (const NumberSetting& n : kNumberSettings) known += std::string(", ") + n.key;
      return fail("unknown setting \"" + key + "\" (known: " + known + ")");
    }
    if (value < setting->lowest || value > setting->highest) {
      return fail(key + "=" + valueText + (setting->whole ? " is not a whole number " : " is outside ") +
                  setting->range);
    }
    // Runs after the range check, so the value is known to be moderate here; partials=2.5 lies in
    // 1..32 and is refused at this point.
    if (setting->whole && value != std::floor(value)) {
      return fail(key + "=" + valueText + " is not a whole number " + setting->range);
    }
    setting->set(result, value);
    // Remembered apart from the value because beatRate and strings have valid defaults, from which
    // a setting typed by the user could not be told. Spread and offsets need no flag: a negative
    // spread or an empty list means not given.
    beatsGiven |= key == "beats";
    stringsGiven |= key == "strings";
  }
  // One way to place the strings.
  const int placings = (beatsGiven ? 1 : 0) + (result.spread >= 0.0 ? 1 : 0) + (result.offsets.empty() ? 0 : 1);
  if (placings > 1) {
    return fail("beats, spread and offsets each place the strings: give one of them");
  }
  if (!result.offsets.empty()) {
    if (stringsGiven && static_cast<size_t>(result.strings) != result.offsets.size()) {
      return fail("strings=" + std::to_string(result.strings) + " but " + std::to_string(result.offsets.size()) +
                  " offsets");
    }
    // The offsets decide the number of strings, replacing the default of 2. This must precede the
    // single-string and gains checks below, which rely on the final count.
    result.strings = static_cast<int>(result.offsets.size());
  }
  if (result.strings == 1 && (beatsGiven || result.spread >= 0.0)) {
    return fail("a single string has no beat rate or spread");
  }
  if (result.gains.size() > static_cast<size_t>(result.strings)) {
    return fail(std::to_string(result.gains.size()) + " gains for " + std::to_string(result.strings) + " strings");
  }
  const double f0 = result.fundamental();
  // Keeps the lowest string above 0 Hz. With f0 = 20 and beats=50 it would lie at 20 - 25 = -5 Hz,
  // so that is refused.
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
  // Complex multiplication of the phasor by its step. The new real part waits in r because the
  // line for im still needs the old re.
  const double r = re * stepRe - im * stepIm;
  im = re * stepIm + im * stepRe;
  re = r;
}

// Hz of the strings' fundamentals: evenly across the beat rate (in Hz) or
// the spread (in cents), or at the given offsets.
std::vector<double> stringFundamentals(const ToneSpec& spec) {
  const double f0 = spec.fundamental();
  std::vector<double> strings;
  if (!spec.offsets.empty()) {
    for (const double cents : spec.offsets) {
      strings.push_back(f0 * std::exp2(cents / 1200.0));
    }
  } else if (spec.strings == 1) {
    strings.push_back(f0);
  } else if (spec.spread >= 0.0) {
    for (int s = 0; s < spec.strings; ++s) {
      // Spreads the strings symmetrically around f0: three strings with spread 10 get -5, 0 and +5
      // cents. The division by strings - 1 is fine here because one string was handled above.
      const double cents = spec.spread * (static_cast<double>(s) / (spec.strings - 1) - 0.5);
      strings.push_back(f0 * std::exp2(cents / 1200.0));
    }
  } else if (spec.strings == 2) {
    // The beat rate is the distance between the outermost strings, so each lies half of it away
    // from f0: 440 Hz and 0.15 give 439.925 and 440.075.
    strings = {f0 - spec.beatRate / 2.0, f0 + spec.beatRate / 2.0};
  } else {
    strings = {f0 - spec.beatRate / 2.0, f0, f0 + spec.beatRate / 2.0};
  }
  return strings;
}

// A counter-based hash (splitmix64) to a value in [-1, 1): noise that
// depends on the position alone, however the samples are reached.
double positionNoise(uint64_t seed, uint64_t position) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + position + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits fit a double exactly. Scaled by 2^-52 they cover 0 up to just below 2, and
  // subtracting 1 gives the range [-1, 1).
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

}  // namespace

std::vector<ToneString> toneStrings(const ToneSpec& spec) {
  const double b = spec.effectiveInharmonicity();
  std::vector<ToneString> result;
  const std::vector<double> fundamentals = stringFundamentals(spec);
  for (size_t s = 0; s < fundamentals.size(); ++s) {
    ToneString string;
    string.fundamental = fundamentals[s];
    string.gainDb = s < spec.gains.size() ? spec.gains[s] : 0.0;
    for (int n = 1; n <= spec.partials; ++n) {
      // The stiff-string law: with f = 440 and b = 4e-4, partial 2 lies at 880 * sqrt(1.0016),
      // about 880.70 Hz. The wound offset, in cents, is applied on top for as many partials as the
      // list covers.
      double fn = n * fundamentals[s] * std::sqrt(1.0 + b * n * n);
      if (static_cast<size_t>(n) <= spec.wound.size()) {
        fn *= std::exp2(spec.wound[static_cast<size_t>(n) - 1] / 1200.0);
      }
      string.partials.push_back(fn);
    }
    result.push_back(std::move(string));
  }
  return result;
}

ToneGenerator::ToneGenerator(const ToneSpec& spec, double sampleRate)
    : rate_(sampleRate * (1.0 + spec.clockPpm * 1e-6)), seed_(spec.seed) {
  // The lower bound leaves at least 0.1 s before the damper, so the damper's start below stays
  // positive before it is cast to unsigned. At 48 kHz the default period gives 192000 samples with
  // the damper at 168000.
  const double period = std::max(spec.strikePeriod, kToneShortestPeriod);
  strikePeriod_ = static_cast<uint64_t>(std::llround(period * rate_));
  damperStart_ = static_cast<uint64_t>(std::llround((period - kToneDamperLeadSeconds) * rate_));
  damperTau_ = kToneDamperTauSeconds * rate_;
  attackSamples_ = kAttackSeconds * rate_;
  hammerSamples_ = static_cast<uint64_t>(std::llround(kHammerLengthSeconds * rate_));

  const double f0 = spec.fundamental();
  const double b = spec.effectiveInharmonicity();
  const double nyquistGuard = 0.45 * rate_;
  // Bass notes ring longer than treble ones; upper partials die faster.
  const double tau1Seconds = spec.decay > 0.0 ? spec.decay : std::clamp(2.5 * std::sqrt(220.0 / f0), 0.4, 6.0);
  // The aftersound: the same partials again, quieter and slower, after all
  // the prompt ones.
  const double afterTau1 = spec.afterDecay > 0.0 ? spec.afterDecay : 5.0 * tau1Seconds;
  const double afterShare = spec.aftersound ? std::pow(10.0, *spec.aftersound / 20.0) : 0.0;
  std::vector<Partial> after;
  for (const ToneString& string : toneStrings(spec)) {
    const double gain = string.gainDb != 0.0 ? std::pow(10.0, string.gainDb / 20.0) : 1.0;
    for (int n = 1; n <= spec.partials; ++n) {
      const double fn = string.partials[static_cast<size_t>(n) - 1];
      // Tests the law at the common f0 rather than this string's own frequency, so all strings
      // stop at the same partial. The law rises with n, which is why the loop can end instead of
      // skipping.
      if (n * f0 * std::sqrt(1.0 + b * n * n) >= nyquistGuard) {
        break;
      }
      // Partial n dies 1 + 0.3 (n - 1) times faster than the first: with 2 s for partial 1,
      // partial 11 has 2 / 4 = 0.5 s.
      const double tauSamples = tau1Seconds / (1.0 + 0.3 * (n - 1)) * rate_;
      double amplitude = 1.0 / n;
      if (gain != 1.0) {
        amplitude *= gain;
      }
      if (n == 1 && spec.partial1Db != 0.0) {
        amplitude *= std::pow(10.0, spec.partial1Db / 20.0);
      }
      const double omega = 2.0 * std::numbers::pi * fn / rate_;
      partials_.push_back({omega, amplitude, 1.0 / tauSamples, 0.0, 0.0});
      if (spec.aftersound) {
        const double afterSamples = afterTau1 / (1.0 + 0.3 * (n - 1)) * rate_;
        after.push_back({omega, amplitude * afterShare, 1.0 / afterSamples, 0.0, 0.0});
      }
    }
  }
  partials_.insert(partials_.end(), after.begin(), after.end());
  for (Partial& p : partials_) {
    // Decay and rotation of one sample are folded into a single complex factor, which spares the
    // rendering an exp and a sin per sample.
    p.stepRe = std::exp(-p.decay) * std::cos(p.omega);
    p.stepIm = std::exp(-p.decay) * std::sin(p.omega);
  }
  re_.resize(partials_.size());
  im_.resize(partials_.size());

  // Scale so that the strike's highest sample in its first second (what the
  // input level meter shows: it reads the positive peak) lands at the
  // spec's level (kTonePeakFraction unless asked otherwise), unless the deeper negative swing of an
  // asymmetric wave would then pass kToneSwingLimit. Every partial decays
  // and the two strings start in phase, so nothing later is louder. The
  // hammer and the noise come on top, measured against that peak.
  const size_t firstSecond = static_cast<size_t>(std::min<double>(rate_, static_cast<double>(strikePeriod_)));
  // Trial run with unscaled amplitudes. The hammer and noise amplitudes are still 0 here, so the
  // peak found is that of the strings alone.
  std::vector<double> values(firstSecond, 0.0);
  renderValues(values.data(), values.size());
  double highest = 0.0;
  double swing = 0.0;
  for (const double v : values) {
    highest = std::max(highest, v);
    swing = std::max(swing, std::fabs(v));
  }
  // Example: highest 2 and swing 4 at level 0.5. The level asks for 16383.5 / 2 = 8191.75, the
  // swing limit allows 29490.3 / 4, about 7372.6, and the smaller one wins. A silent trial gives 0
  // instead of a division by zero.
  const double scale = highest > 0.0 ? std::min(spec.level * kFullScale / highest,
                                                kToneSwingLimit * kFullScale / swing)
                                     : 0.0;
  for (Partial& p : partials_) {
    p.amplitude *= scale;
  }
  const double peak = highest * scale;
  if (spec.hammer) {
    hammerAmplitude_ = peak * std::pow(10.0, *spec.hammer / 20.0);
  }
  if (spec.noise) {
    noiseAmplitude_ = peak * std::pow(10.0, *spec.noise / 20.0) * std::sqrt(3.0);  // uniform noise: RMS 1/sqrt(3)
  }
  // Rewinds after the trial run and marks the phasors stale, as they still carry the unscaled
  // amplitudes.
  setPosition(0);
}

double ToneGenerator::envelope(uint64_t t) const {
  double gain = 1.0;
  const double ts = static_cast<double>(t);
  if (ts < attackSamples_) {
    gain = ts / attackSamples_;
  }
  if (t > damperStart_) {
    // The damper's decay multiplies whatever the attack left, and equals 1 at damperStart_ itself,
    // so the sound has no step there.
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
  // The envelope shapes the strings alone; hammer and noise are added afterwards, in the same
  // order as in renderValues. They take the absolute position, so their random values run on from
  // strike to strike.
  return value * envelope(t) + noises(position);
}

double ToneGenerator::noises(uint64_t position) const {
  double value = 0.0;
  const uint64_t t = position % strikePeriod_;
  if (hammerAmplitude_ > 0.0 && t < hammerSamples_) {
    const double ts = static_cast<double>(t);
    // The seeds 2 * seed_ and 2 * seed_ + 1 give the knock and the steady noise separate random
    // sequences at the same position.
    value += hammerAmplitude_ * std::exp(-ts / (kHammerTauSeconds * rate_)) * positionNoise(2 * seed_, position);
  }
  if (noiseAmplitude_ > 0.0) {
    value += noiseAmplitude_ * positionNoise(2 * seed_ + 1, position);
  }
  return value;
}

// Sets the phasors to the state at strike time t with the envelope left out. The imaginary part is
// the sine that gets summed, so at t = 0 the partials start from zero.
void ToneGenerator::syncTo(uint64_t t) {
  const double ts = static_cast<double>(t);
  for (size_t k = 0; k < partials_.size(); ++k) {
    const Partial& p = partials_[k];
    const double a = p.amplitude * std::exp(-ts * p.decay);
    re_[k] = a * std::cos(p.omega * ts);
    im_[k] = a * std::sin(p.omega * ts);
  }
}

// Works in pieces that end at a sync block's end, at the next strike or after n samples. The
// buffer must hold zeros on entry, because the envelope multiplies what is in it.
void ToneGenerator::renderValues(double* acc, size_t n) {
  const size_t count = partials_.size();
  while (n > 0) {
    const uint64_t t = position_ % strikePeriod_;
    // Blocks are counted from the strike, not from sample 0: t = 2500 lies in the block starting
    // at 2048. The last block of a strike is cut at strikePeriod_, so the next one starts with t =
    // 0 and a fresh sync.
    const uint64_t blockStart = t - t % kToneSyncSamples;
    const uint64_t blockEnd = std::min(blockStart + kToneSyncSamples, strikePeriod_);
    if (t == blockStart) {
      syncTo(t);  // the periodic renormalisation
    } else if (!synced_) {
      // After a skip: from the block's start, in the same steps a render
      // through it would have taken, so the values do not depend on how
      // the position was reached.
      syncTo(blockStart);
      // Replays fewer than kToneSyncSamples turns per partial. Going straight to t with the closed
      // form would round differently from a render that passed through the block.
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
      // The condition covers pieces that touch the ramp or go past damperStart_; in the others
      // envelope() would return 1 for each sample, so the loop is left out.
      for (size_t s = 0; s < len; ++s) {
        acc[s] *= envelope(t + s);
      }
    }
    if (hammerAmplitude_ > 0.0 || noiseAmplitude_ > 0.0) {
      for (size_t s = 0; s < len; ++s) {
        acc[s] += noises(position_ + s);
      }
    }
    synced_ = true;
    position_ += len;
    acc += len;
    n -= len;
  }
}

template <typename Take>
void ToneGenerator::inBlocks(size_t n, Take take) {
  // The fixed buffer is cleared for every piece, as renderValues requires, so a caller's own
  // contents are not scaled by the envelope. Its pieces need not line up with the sync blocks;
  // renderValues splits them again.
  double values[kToneSyncSamples];
  while (n > 0) {
    const size_t len = std::min<size_t>(n, kToneSyncSamples);
    std::fill_n(values, len, 0.0);
    renderValues(values, len);
    take(values, len);
    n -= len;
  }
}

void ToneGenerator::mix(double* acc, size_t n) {
  inBlocks(n, [&acc](const double* values, size_t len) {
    for (size_t s = 0; s < len; ++s) {
      acc[s] += values[s];
    }
    acc += len;
  });
}

void ToneGenerator::render(int16_t* out, size_t n) {
  inBlocks(n, [&out](const double* values, size_t len) {
    for (size_t s = 0; s < len; ++s) {
      const double v = std::nearbyint(values[s]);
      // Limits before the cast, since converting a double outside int16_t's range is undefined. A
      // loud hammer or noise comes on top of the scaled strings and can reach that far.
      out[s] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    out += len;
  });
}
