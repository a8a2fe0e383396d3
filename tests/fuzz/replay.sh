#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Replays every fuzz target over its committed seed corpus and over every
# crash input saved in build-fuzz/artifacts/ (-runs=0: no mutation, so the
# run is the same every time). Configures and builds the `fuzz` preset
# (clang, ASan + UBSan) first. Exits non-zero when any input crashes, hangs,
# runs out of memory or reports a sanitizer error. Called by ./test.sh;
# mutation belongs to run-long.sh.
set -euo pipefail
source "$(dirname "$0")/fuzz_env.sh"

fuzz_build
failed=0
for t in "${targets[@]}"; do
  read -r -a flags <<<"$(fuzz_flags "$t")"
  extra="$(fuzz_extra_seeds "$t")"
  fuzz_run replay "$build/logs/$t.replay.log" "$t" "${flags[@]}" -runs=0 \
    "$seeds/$t" $extra || failed=1
  # Inputs an earlier run saved: each replayed on its own, as libFuzzer does
  # with file arguments.
  saved=()
  for f in "$build/artifacts/$t"-*; do
    [ -f "$f" ] && saved+=("$f")
  done
  if [ ${#saved[@]} -gt 0 ]; then
    fuzz_run saved "$build/logs/$t.saved.log" "$t" "${flags[@]}" "${saved[@]}" || failed=1
  fi
done
exit "$failed"
