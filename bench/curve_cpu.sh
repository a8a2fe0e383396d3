#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU of `piano-tuning curve --json` (start-up included) for a piano file of
# 12, 44 and 88 sampled strings (the synthetic grands of tests/piano/data:
# 4 % noise, two wild strings each), pinned to one core, REPEATS runs each
# in turn: min / median / max of user plus system CPU, and 88 against 12.
# Usage: bench/curve_cpu.sh [PROGRAM] [REPEATS]
set -euo pipefail
program="$(realpath "${1:-build/piano-tuning}")"
repeats="${2:-5}"
pianos="$(cd "$(dirname "$0")/../tests/piano/data" && pwd)"
export QT_QPA_PLATFORM=offscreen

# shellcheck source=bench/cpu_runs.sh
source "$(dirname "$0")/cpu_runs.sh"

declare -A runs
for ((r = 0; r < repeats; r++)); do
  for n in 12 44 88; do runs[$n]+="$(cpu_of "$program" curve --piano "$pianos/synthetic-grand-$n.json" --json) "; done
done
printf 'curve --json, synthetic grands, core %s, %s runs each, %s (%s cores)\n' \
  "$core" "$repeats" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" "$(nproc)"
for n in 12 44 88; do
  printf '%2d strings  CPU s: %s\n' "$n" "$(tr ' ' '\n' <<<"${runs[$n]}" | grep . | stats)"
done
awk -v a="$(tr ' ' '\n' <<<"${runs[88]}" | grep . | median)" -v b="$(tr ' ' '\n' <<<"${runs[12]}" | grep . | median)" \
  'BEGIN { printf "88 strings / 12 strings (medians): %.1f (goal: at most 5)\n", a / b }'
