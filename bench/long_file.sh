#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Cost of a long sound file: a 99.8-minute FLAC at 8000 Hz (a three-second A4,
# then silence: about 180 KB on the disk, 1.5 GB if decoded and converted
# whole). Prints wall time and peak resident size (min / median / max of
# REPEATS runs) of `analyze` with the record at the start and an hour in,
# of `sample` reading its string into a new piano file, of `beats` and
# `follow` going through all of it, and the peak resident size of the tuner
# playing it as --input (two measurements on the simulated clock, and 10 s
# of beat mode on the real one).
# Usage: bench/long_file.sh [PROGRAM] [REPEATS]
set -euo pipefail
limit=""  # seconds after which a run is ended (timeout), none when empty
program="$(realpath "${1:-build/piano-tuning}")"
repeats="${2:-5}"
tonegen="$(dirname "$program")/tools/tonegen"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
long="$work/long.flac"
"$tonegen" A4 "$long" --seconds 5988 --rate 8000 --tone-seconds 3 >/dev/null

stats() { sort -g | awk '{ v[NR] = $1 } END { printf "min %s  median %s  max %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
measure() {  # label, then the program's arguments
  local label="$1" times=() peaks=()
  shift
  for ((r = 0; r < repeats; r++)); do
    /usr/bin/time -f '%e %M' -o "$work/time.txt" ${limit:+timeout "$limit"} "$program" "$@" >/dev/null 2>&1 || true
    read -r t m < <(tail -1 "$work/time.txt")
    times+=("$t")
    peaks+=("$((m / 1024))")
  done
  printf '%-34s wall s: %s | peak MiB: %s\n' "$label" "$(printf '%s\n' "${times[@]}" | stats)" \
    "$(printf '%s\n' "${peaks[@]}" | stats)"
}

printf 'long file: %s, %s bytes, header %s frames at 8000 Hz; %s x each; %s (%s cores)\n' \
  "99.8 min FLAC" "$(stat -c %s "$long")" "$((5988 * 8000))" "$repeats" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" "$(nproc)"
measure "analyze, record at 0 s" analyze --json "$long"
measure "analyze, record at 3600 s" analyze --json --at 3600 "$long"
measure "sample into a new piano file" sample --piano "$work/new.json" "$long"
measure "beats --json, all of it" beats --json "$long"
measure "follow --json, all of it" follow --json "$long"
measure "--input, 2 measurements (--fast)" --input "$long" --fast --quit-after 4
repeats=1 limit=10 measure "--input, beat mode, 10 s real clock" --input "$long" --mode beat
