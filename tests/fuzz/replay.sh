#!/usr/bin/env bash
# Replays every fuzz target over its committed seed corpus (-runs=0), then
# fuzzes each for a short time (FUZZ_SECONDS, default 20) from those seeds in
# a scratch folder. Configures and builds the `fuzz` preset (clang, ASan +
# UBSan) first. Exits non-zero when any target crashes, hangs, runs out of
# memory or reports a sanitizer error; the input is kept in
# build-fuzz/artifacts/. Called by ./test.sh.
set -euo pipefail
source "$(dirname "$0")/fuzz_env.sh"
seconds="${FUZZ_SECONDS:-20}"

fuzz_build
failed=0
for t in "${targets[@]}"; do
  read -r -a flags <<<"$(fuzz_flags "$t")"
  extra="$(fuzz_extra_seeds "$t")"
  fuzz_run replay "$build/logs/$t.replay.log" "$t" "${flags[@]}" -runs=0 \
    "$seeds/$t" $extra || failed=1
  scratch="$build/scratch/$t"
  rm -rf "$scratch" && mkdir -p "$scratch"
  fuzz_run "${seconds}s" "$build/logs/$t.short.log" "$t" "${flags[@]}" \
    -max_total_time="$seconds" "$scratch" "$seeds/$t" $extra || failed=1
done
exit "$failed"
