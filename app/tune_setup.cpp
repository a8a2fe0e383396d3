#include "app/tune_setup.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// The partial a technician listens to in each register when no piano file
// says otherwise: the fourth in the low bass, where the fundamental is weak,
// the second through the tenor, the fundamental above.
int registerPartial(int keyNumber) {
  if (keyNumber < 20) return 4;
  if (keyNumber < 40) return 2;
  return 1;
}

}  // namespace

std::unique_ptr<tune::Session> makeTuneSession(TuneSetup* setup, std::string* why) {
  (void)why;
  char line[160];
  std::snprintf(line, sizeof line, "Equal temperament at A4 = %.1f Hz, with the string's own B", setup->a4);
  setup->origin = line;
  const double a4 = setup->a4;
  auto targets = [a4](int key) {
    tune::KeyTarget t;
    t.partial = registerPartial(key);
    t.partial1 = a4 * std::exp2((key - 48) / 12.0);
    t.inharmonicity = 0.0;
    return t;
  };
  auto namer = [](const double*, size_t, double) -> std::optional<int> { return std::nullopt; };
  tune::SessionOptions options;
  options.partial = setup->partial;
  return std::make_unique<tune::Session>(targets, namer, options);
}

void keepTunedKey(const TuneSetup&, const tune::SessionReading&) {}
