#include "app/tune_setup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>

#include "core/session_log.h"
#include "piano/inharmonicity.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_targets.h"
#include "reading/string_reading.h"

namespace {

// What the live reading tunes a key to, from the key's target on the piano's
// curve.
tune::KeyTarget liveTarget(const KeyTarget& placed) {
  tune::KeyTarget t;
  t.listenedPartial = placed.partial;
  t.partial1Hz = placed.frequency;
  t.B = placed.B;
  return t;
}

// The B the string reading last found, and for which key.
struct NamedString {
  int key = -1;
  double B = 0.0;
};

// Without a piano file: equal temperament at `a4`, partial 1 on the key's
// pitch, the other partials stretched by the B the string reading found for
// a string of this key, or by a grand's typical B for the key until it has.
struct EqualTargets {
  double a4;
  std::shared_ptr<NamedString> named;
  tune::KeyTarget operator()(int key) const {
    tune::KeyTarget t;
    t.listenedPartial = listeningPartial(key, OctaveTypes{}.bass);
    t.partial1Hz = equalTemperedFrequency(key, a4);
    t.B = named->key == key ? std::max(0.0, named->B) : typicalBCurve(PianoSize::Grand).B[static_cast<size_t>(key)];
    return t;
  }
};

// The string reading names a struck key once its record holds enough of the
// note to tell the key from its octaves: at least five periods of the named
// key's fundamental, a partial 1 measured or fitted with a fraction of a
// semitone's uncertainty, and a record long enough to have parted the
// partials of the string an octave lower (four bins apart; A0's when that
// lies off the keyboard): a short record of a low string shows a few of its
// upper partials as a string of their own, an octave or two up. So the keys
// below F2 are named from 8192 samples (0.19 s) or more, from F2 up 4096
// suffice. The
// B it found stretches the targets of the other partials when no piano
// file gives one.
constexpr double kNamingPeriods = 5.0;
constexpr double kNamingCentsUncertainty = 10.0;
constexpr double kPartedBins = 4.0;
constexpr double kLowestStringHz = 27.0;  // a little below A0

tune::KeyNamer makeKeyNamer(double a4, std::shared_ptr<NamedString> named) {
  return [a4, named](const double* samples, size_t n, double rate) -> std::optional<int> {
    ReadingOptions options;
    options.a4 = a4;
    const StringReading r = readString(std::span<const double>(samples, n), rate, options);
    if (!r.found || r.keyNumber < 0) return std::nullopt;
    if (n / rate < kNamingPeriods / r.partial1) return std::nullopt;
    if (!(r.centsUncertainty < kNamingCentsUncertainty)) return std::nullopt;
    const double octaveBelow = std::max(0.5 * r.partial1, kLowestStringHz);
    if (static_cast<double>(n) < kPartedBins * rate / octaveBelow) return std::nullopt;
    *named = {r.keyNumber, r.B};
    return r.keyNumber;
  };
}

}  // namespace

std::unique_ptr<tune::Session> makeTuneSession(TuneSetup* setup, std::string* why) {
  auto named = std::make_shared<NamedString>();
  tune::TargetFor targets;
  if (!setup->piano.empty()) {
    const PianoFileResult read = openPianoFile(setup->piano);
    if (!read.piano) {
      if (why) *why = read.error;
      return nullptr;
    }
    try {
      const PianoTargets piano = pianoTargets(*read.piano);
      setup->origin = targetsOrigin(*read.piano, piano);
      targets = [curve = piano.curve](int key) { return liveTarget(curve.keys[static_cast<size_t>(key)]); };
    } catch (const std::invalid_argument& e) {
      if (why) *why = setup->piano + ": " + e.what();
      return nullptr;
    }
  } else {
    char line[160];
    std::snprintf(line, sizeof line, "Equal temperament at A4 = %.1f Hz, with the string's own B", setup->a4);
    setup->origin = line;
    targets = EqualTargets{setup->a4, named};
  }
  tune::SessionOptions options;
  options.partial = setup->partial;
  return std::make_unique<tune::Session>(targets, makeKeyNamer(setup->a4, named), options);
}

std::vector<bool> tunedKeysOf(const TuneSetup& setup) {
  std::vector<bool> tuned(kKeyCount, false);
  if (setup.piano.empty()) return tuned;
  const PianoFileResult read = openPianoFile(setup.piano);
  if (!read.piano) return tuned;
  for (const TunedReading& r : read.piano->readings) {
    if (r.key >= 0 && r.key < kKeyCount) tuned[static_cast<size_t>(r.key)] = true;
  }
  return tuned;
}

void keepTunedKey(const TuneSetup& setup, const tune::SessionReading& reading) {
  sessionLogTunedKey(keyName(reading.key), reading.partial, reading.tolerance.heldCents, reading.target);
  if (setup.piano.empty()) return;
  const PianoFileResult read = openPianoFile(setup.piano);
  if (!read.piano) return;
  Piano piano = *read.piano;
  TunedReading kept;
  kept.key = reading.key;
  kept.partial = reading.partial;
  kept.cents = reading.tolerance.heldCents;
  kept.target = reading.target;
  kept.when = isoTime(std::chrono::system_clock::now());
  // One reading per key: the newest replaces what was kept before.
  std::erase_if(piano.readings, [&](const TunedReading& r) { return r.key == kept.key; });
  piano.readings.push_back(kept);
  writePianoFile(setup.piano, piano);
}
