#!/usr/bin/env bash
# CPU use of the tuner in the Tune view with live-rate input (the test tone
# on the real clock), window shown: bench/beat_cpu.sh's measurement of it.
# Usage: bench/tune_cpu.sh [PROGRAM] [SECONDS] [REPEATS]
exec env CPU_VIEW=tune bash "$(dirname "$0")/beat_cpu.sh" "$@"
