// Program entry: `piano-tuning [options]` runs the tuner;
// `piano-tuning analyze FILE...` analyses recordings without a window.
#include <cstring>

#include "app/analyze.h"
#include "core/tuner.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "analyze") == 0) {
    return analyzeMain(argc - 1, argv + 1);
  }
  return tunerMain(argc, argv);
}
