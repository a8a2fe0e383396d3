#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up time of the tuner: launch to the first window and out again
# (`--fast --quit-after 0`: the simulated clock skips the 1.5 s record wait,
# the panel is loaded, set up and shown, and the program quits at its first
# pass), against `--version` (the process and its libraries alone), in
# alternating runs. Prints min/median/max of each, the extra time of the
# window over --version, the platform, and whether any Designer plugin or
# Qt Quick/QML library was loaded.
# Usage: bench/startup.sh [PROGRAM] [RUNS]   (default build/piano-tuning 20)
# Runs offscreen unless QT_QPA_PLATFORM is set (e.g. xcb with DISPLAY).
set -euo pipefail
program="${1:-build/piano-tuning}"
runs="${2:-20}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

now_ns() { date +%s%N; }
time_ms() {
  local t0 t1
  t0="$(now_ns)"
  "$@" >/dev/null 2>&1
  t1="$(now_ns)"
  echo $(((t1 - t0) / 1000))
}
stats() {  # microseconds, one a line -> "min median max" in ms
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                 printf "%.1f %.1f %.1f\n", v[1] / 1000, m / 1000, v[NR] / 1000 }'
}

window=()
version=()
"$program" --version >/dev/null  # warm the file cache
for ((n = 0; n < runs; ++n)); do
  version+=("$(time_ms "$program" --version)")
  window+=("$(time_ms "$program" --fast --input tone:A4 --quit-after 0)")
done
read -r vmin vmed vmax < <(printf '%s\n' "${version[@]}" | stats)
read -r wmin wmed wmax < <(printf '%s\n' "${window[@]}" | stats)

plugins="$(QT_DEBUG_PLUGINS=1 "$program" --fast --input tone:A4 --quit-after 0 2>&1 |
             grep -E 'loaded library' | grep -ciE 'designer|quick|qml' || true)"
echo "platform: $QT_QPA_PLATFORM, $(uname -sm), $(nproc) cores, $runs runs each"
echo "--version:              min $vmin  median $vmed  max $vmax ms"
echo "launch to first window: min $wmin  median $wmed  max $wmax ms (and out again)"
awk -v a="$wmed" -v b="$vmed" 'BEGIN { printf "window beyond --version: %.1f ms (median; goal under 200 ms)\n", a - b }'
echo "Designer plugins or Qt Quick/QML libraries loaded: $plugins"
