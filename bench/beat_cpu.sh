#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU use of the tuner in beat mode with live-rate input: CPU time / wall
# time of the process over a measured stretch (default 10 s), after it has
# settled, repeated (default 3 times) for min / median / max.
# Usage: bench/beat_cpu.sh [PROGRAM] [SECONDS] [REPEATS]
# CPU_VIEW="tune" measures the Tune view instead (bench/tune_cpu.sh).
# The sound (the test tone, from a file rendered once, or synthesised with
# CPU_INPUT=tone, or the sound file CPU_SOUND) plays on the real clock, at
# the rate a microphone delivers, so the figure is what a technician's
# laptop would spend.
#
# Platform: QT_QPA_PLATFORM as set, else offscreen. With
# QT_QPA_PLATFORM=xcb and no DISPLAY, a private Xvfb is started on
# BEAT_CPU_DISPLAY (default :51) for the run, so the figure is that of a real
# X server; the server's own CPU is not counted.
set -euo pipefail
program="${1:-build/piano-tuning}"
seconds="${2:-10}"
repeats="${3:-3}"

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
xvfb_pid=""
pid=""
sound_dir=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  [[ -n "$sound_dir" ]] && rm -rf "$sound_dir"
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
if [[ "$QT_QPA_PLATFORM" == xcb && -z "${DISPLAY:-}" ]]; then
  export DISPLAY="${BEAT_CPU_DISPLAY:-:51}"
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  for ((w = 0; w < 50; w++)); do
    [[ -S "/tmp/.X11-unix/X${DISPLAY#:}" ]] && break
    sleep 0.1
  done
  sleep 0.5
fi
where="$QT_QPA_PLATFORM"
[[ "$QT_QPA_PLATFORM" == xcb ]] && where="xcb on X display $DISPLAY"

view="${CPU_VIEW:-beat}"
case "$view" in
  beat) tone="A4,beats=2"; view_args="--mode beat"; what="beat mode" ;;
  tune) tone="A4"; view_args="--view tune"; what="Tune view" ;;
  *) echo "CPU_VIEW is beat or tune, not '$view'" >&2; exit 2 ;;
esac
# The sound: by default the test tone rendered once into a WAV file and
# played from it, so the figure is the view's own cost, as with a
# microphone, whose samples cost the program nothing to make; CPU_INPUT=tone
# synthesises the tone live instead (about one percent of a core more).
if [[ -n "${CPU_SOUND:-}" ]]; then
  view_args="--input $CPU_SOUND $view_args"
  what="$what, $(basename "$CPU_SOUND")"
elif [[ "${CPU_INPUT:-file}" == tone ]]; then
  view_args="--input tone:$tone $view_args"
else
  sound_dir="$(mktemp -d)"
  "$(dirname "$program")/tools/tonegen" "$tone" "$sound_dir/tone.wav" --seconds 60 >/dev/null
  view_args="--input $sound_dir/tone.wav $view_args"
fi

# CPU time of every thread of the process so far, in nanoseconds (the
# scheduler's own count: clock ticks of 10 ms are too coarse for a figure
# of a few percent).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {print ns}'; }

results=()
for ((r = 0; r < repeats; r++)); do
  # shellcheck disable=SC2086  # the view's options, split as words
  "$program" $view_args >/dev/null 2>&1 &
  pid=$!
  sleep 3  # start-up: panel, first record, first mode change
  start_cpu="$(cpu_ns "$pid")"
  start_wall="$(date +%s.%N)"
  sleep "$seconds"
  end_cpu="$(cpu_ns "$pid")"
  end_wall="$(date +%s.%N)"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  results+=("$(awk -v c0="$start_cpu" -v c1="$end_cpu" -v w0="$start_wall" -v w1="$end_wall" \
    'BEGIN { printf "%.2f", 100 * (c1 - c0) / 1e9 / (w1 - w0) }')")
done

sorted="$(printf '%s\n' "${results[@]}" | sort -g)"
printf '%s, platform %s, options %s, %s x %s s, %s (%s cores)\n' \
  "$what" "$where" "$view_args" "$repeats" "$seconds" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')" "$(nproc)"
printf 'CPU in %% of one core: min %s  median %s  max %s  (runs: %s)\n' \
  "$(head -1 <<<"$sorted")" "$(sed -n "$(((repeats + 1) / 2))p" <<<"$sorted")" "$(tail -1 <<<"$sorted")" \
  "${results[*]}"
