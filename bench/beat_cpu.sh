#!/usr/bin/env bash
# CPU use of the tuner in beat mode with live-rate input: CPU time / wall
# time of the process over a measured stretch (default 10 s), after it has
# settled. Usage: bench/beat_cpu.sh [PROGRAM] [SECONDS]
# The test-tone source runs on the real clock here, at the rate a microphone
# delivers, so the figure is what a technician's laptop would spend.
set -euo pipefail
program="${1:-build/piano-tuning}"
seconds="${2:-10}"
ticks="$(getconf CLK_TCK)"

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$program" --input tone:A4,beats=2 --mode beat >/dev/null 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

sleep 3  # start-up: panel, first record, first mode change
start_cpu="$(cpu_ticks "$pid")"
start_wall="$(date +%s.%N)"
sleep "$seconds"
end_cpu="$(cpu_ticks "$pid")"
end_wall="$(date +%s.%N)"

awk -v c0="$start_cpu" -v c1="$end_cpu" -v w0="$start_wall" -v w1="$end_wall" -v t="$ticks" \
  'BEGIN { cpu = (c1 - c0) / t; wall = w1 - w0;
           printf "beat mode: %.3f s CPU over %.3f s wall = %.2f %% of one core\n", cpu, wall, 100 * cpu / wall }'
