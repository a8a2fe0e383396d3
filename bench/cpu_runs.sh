# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the bench scripts that time whole runs of the program: the CPU
# seconds (user plus system, the shell's own count) of one run pinned to the
# script's first core, and the min / median / max of a list of figures.
core="$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')"

cpu_of() {
  local TIMEFORMAT='%3U %3S' t
  t="$({ time taskset -c "$core" "$@" >/dev/null 2>&1; } 2>&1)"
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "min %s  median %s  max %s", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
