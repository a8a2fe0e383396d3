#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU use of the tuner in the Tune view with live-rate input, window shown:
# bench/beat_cpu.sh's measurement of it, with a steady note (the test tone
# A4) and then with a glide (A4 with its partials moving from -20 to +20
# cents over the minute, as while a pin is turned: the cents, the needle and
# the strobe change at every reading), each min / median / max of REPEATS.
# Usage: bench/tune_cpu.sh [PROGRAM] [SECONDS] [REPEATS]
set -euo pipefail
here="$(dirname "$0")"
program="${1:-build/piano-tuning}"
glider="$(dirname "$program")/bench/piano-tuning-glide"
CPU_VIEW=tune bash "$here/beat_cpu.sh" "$@"
sound_dir="$(mktemp -d)"
trap 'rm -rf "$sound_dir"' EXIT
"$glider" "$sound_dir/glide.wav" 60 -20 20
CPU_VIEW=tune CPU_SOUND="$sound_dir/glide.wav" bash "$here/beat_cpu.sh" "$@"
