#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the whole suite,
# then again under AddressSanitizer + UndefinedBehaviorSanitizer, the capture
# and main-loop tests under ThreadSanitizer, and the fuzz corpus replay.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
jobs="$(nproc)"
bash scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
stage_start=$SECONDS
stage() {
  echo "== $1 (after $((SECONDS - stage_start)) s)"
}

stage "build and test (RelWithDebInfo)"
# Tests and benchmarks on explicitly: ./run.sh configures the same folder without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNING_BUILD_TESTS=ON -DTUNING_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs" --timeout 600

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTUNING_SANITIZE=address,undefined \
  -DTUNING_BUILD_TESTS=ON -DTUNING_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs" --timeout 900

stage "ThreadSanitizer (capture and main loop)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTUNING_SANITIZE=thread \
  -DTUNING_BUILD_TESTS=ON -DTUNING_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target test_capture test_app
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
  ctest --test-dir build-tsan --no-tests=error --output-on-failure -j"$jobs" --timeout 900 -L 'test_(capture|app)'

if [ -x tests/fuzz/replay.sh ]; then
  stage "fuzz corpus replay"
  bash tests/fuzz/replay.sh
fi
echo "All test stages passed in $((SECONDS - stage_start)) s."
