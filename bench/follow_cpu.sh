#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU of `piano-tuning follow` against the peer pitch tracker aubiopitch
# (hop 1024, window 2048, as follow's readings) on the same 60 s sound, each
# pinned to one core, REPEATS runs each in turn (min / median / max of user
# plus system CPU); and the peak resident size of both on a 600 s sound. The
# sound: the test tone A4 (partials, a strike every few seconds), 44100 Hz
# mono 16-bit WAV.
# Usage: bench/follow_cpu.sh [PROGRAM] [REPEATS]
set -euo pipefail
program="$(realpath "${1:-build/piano-tuning}")"
repeats="${2:-5}"
tonegen="$(dirname "$program")/tools/tonegen"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
"$tonegen" A4 "$work/a4-60.wav" --seconds 60 >/dev/null
"$tonegen" A4 "$work/a4-600.wav" --seconds 600 >/dev/null
peer="$(command -v aubiopitch || true)"

# CPU seconds (user + system) of a command, from the shell's own count.
# shellcheck source=bench/cpu_runs.sh
source "$(dirname "$0")/cpu_runs.sh"
peak_mib() {
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$work/time.txt"
}

ours=()
theirs=()
for ((r = 0; r < repeats; r++)); do
  ours+=("$(cpu_of "$program" follow "$work/a4-60.wav")")
  [[ -n "$peer" ]] && theirs+=("$(cpu_of "$peer" -i "$work/a4-60.wav" -B 2048 -H 1024)")
done
printf 'follow vs aubiopitch, 60 s A4 test tone (44100 Hz mono WAV), core %s, %s runs each, %s (%s cores)\n' \
  "$core" "$repeats" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" "$(nproc)"
printf 'follow      CPU s: %s\n' "$(printf '%s\n' "${ours[@]}" | stats)"
if [[ -n "$peer" ]]; then
  printf 'aubiopitch  CPU s: %s  (-B 2048 -H 1024)\n' "$(printf '%s\n' "${theirs[@]}" | stats)"
  awk -v a="$(printf '%s\n' "${ours[@]}" | median)" -v b="$(printf '%s\n' "${theirs[@]}" | median)" \
    'BEGIN { printf "follow / aubiopitch (medians): %.2f (goal: at most 1)\n", a / b }'
else
  echo "aubiopitch: not installed (Debian package aubio-tools)"
fi
printf 'peak resident MiB on 600 s: follow %s' "$(peak_mib "$program" follow "$work/a4-600.wav")"
[[ -n "$peer" ]] && printf ', aubiopitch %s' "$(peak_mib "$peer" -i "$work/a4-600.wav" -B 2048 -H 1024)"
printf ' (goal for follow: at most 60 MiB whatever the length)\n'
