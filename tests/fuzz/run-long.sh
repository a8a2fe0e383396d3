#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes each target for SECONDS (default 600) in turn, keeping what it
# learns in build-fuzz/corpus/<target> between runs (the committed seeds are
# only read). Prints each target's executions; stops with a non-zero status
# after the first target that finds a fault, whose input is then in
# build-fuzz/artifacts/. Usage: tests/fuzz/run-long.sh [SECONDS] [TARGET...]
set -euo pipefail
source "$(dirname "$0")/fuzz_env.sh"
seconds="${1:-600}"
shift $(( $# > 0 ? 1 : 0 ))
[ $# -gt 0 ] && targets=("$@")

fuzz_build
for t in "${targets[@]}"; do
  read -r -a flags <<<"$(fuzz_flags "$t")"
  extra="$(fuzz_extra_seeds "$t")"
  mkdir -p "$build/corpus/$t"
  fuzz_run "${seconds}s" "$build/logs/$t.long.log" "$t" "${flags[@]}" \
    -max_total_time="$seconds" "$build/corpus/$t" "$seeds/$t" $extra
done
