#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Headless analysis throughput: files per second of `piano-tuning analyze`
# over three-second 44100 Hz 16-bit WAV files (50 notes from A0 to C8 made by
# tonegen), one process pinned to one core. Two runs per repetition, over 50
# and over 1050 files (the 50 repeated), so that the steady rate leaves the
# process's start-up out: rate = 1000 / (t1050 - t50). Each file's results
# must be those of the first pass (checked).
# Usage: bench/analyze_rate.sh [PROGRAM] [REPEATS]
set -euo pipefail
program="$(realpath "${1:-build/piano-tuning}")"
repeats="${2:-5}"
tonegen="$(dirname "$program")/tools/tonegen"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

notes=(A0 C1 E1 G1 A1 C2 E2 G2 A2 C3 E3 G3 A3 C4 E4 G4 A4 C5 E5 G5 A5 C6 E6 G6 A6 C7 E7 G7 A7 C8)
files=()
for ((i = 0; i < 50; i++)); do
  f="$work/f$i.wav"
  "$tonegen" "${notes[$((i % 30))]},beats=$((i % 3))" "$f" --seconds 3 >/dev/null
  files+=("$f")
done
many=()
for ((r = 0; r < 21; r++)); do many+=("${files[@]}"); done
core="$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')"

seconds_of() {
  local start end
  start="$(date +%s.%N)"
  taskset -c "$core" "$program" analyze --json "$@" >"$work/out.txt" 2>"$work/err.txt"
  end="$(date +%s.%N)"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

rates=()
whole=()
for ((r = 0; r < repeats; r++)); do
  t50="$(seconds_of "${files[@]}")"
  t1050="$(seconds_of "${many[@]}")"
  if [[ "$(sort "$work/out.txt" | uniq | wc -l)" -ne 50 ]]; then
    echo "analyze_rate: repeated files gave different results" >&2
    exit 1
  fi
  rates+=("$(awk -v a="$t50" -v b="$t1050" 'BEGIN { printf "%.0f", 1000 / (b - a) }')")
  whole+=("$(awk -v a="$t50" 'BEGIN { printf "%.0f", 50 / a }')")
done

stats() { sort -g | awk '{ v[NR] = $1 } END { printf "min %s  median %s  max %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
printf 'analyze, 3 s 44100 Hz mono 16-bit WAV files, one process on core %s, %s x (50 and 1050 files), %s (%s cores)\n' \
  "$core" "$repeats" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" "$(nproc)"
printf 'steady files/s: %s  (runs: %s)\n' "$(printf '%s\n' "${rates[@]}" | stats)" "${rates[*]}"
printf '50 files with start-up, files/s: %s\n' "$(printf '%s\n' "${whole[@]}" | stats)"
