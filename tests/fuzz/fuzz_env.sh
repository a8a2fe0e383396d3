# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by replay.sh and run-long.sh (sourced, not run): the fuzz build, the
# targets with their libFuzzer flags, and a runner that prints each target's
# final statistics. Writes only under build-fuzz/; never into the committed
# seed corpus.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$repo/build-fuzz"
seeds="$repo/tests/fuzz/corpus"
targets=(fuzz_sound_file fuzz_measurement fuzz_panel_file)

# Largest input per target: a few tiny sound files, 8k samples of record, and
# the real panel file with room to grow.
declare -A max_len=([fuzz_sound_file]=20000 [fuzz_measurement]=16384 [fuzz_panel_file]=65536)

# Leaks of fontconfig and Qt's plugin loader are not ours (see the file);
# every UBSan report is fatal, so libFuzzer keeps the input.
export LSAN_OPTIONS="suppressions=$repo/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$repo/tests/fuzz/ubsan.supp"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export QT_QPA_PLATFORM=offscreen

# Configures and builds the preset quietly; on failure shows the end of the
# build's output and returns non-zero.
fuzz_build() {
  mkdir -p "$build/logs"
  local log="$build/logs/build.log"
  if ! { (cd "$repo" && cmake --preset fuzz) &&
         cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"; } >"$log" 2>&1; then
    echo "fuzz build failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    return 1
  fi
}

# fuzz_extra_seeds TARGET: seed folders kept outside tests/fuzz/corpus.
fuzz_extra_seeds() {
  if [ "$1" = fuzz_panel_file ]; then
    mkdir -p "$build/seeds/real_panel"
    cp -f "$repo/data/piano-tuning.uir" "$build/seeds/real_panel/"
    echo "$build/seeds/real_panel"
  fi
}

# fuzz_flags TARGET: the flags every run of TARGET gets.
fuzz_flags() {
  local flags=(-max_len="${max_len[$1]}" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048
               -artifact_prefix="$build/artifacts/$1-" -print_final_stats=1)
  [ -f "$repo/tests/fuzz/$1.dict" ] && flags+=(-dict="$repo/tests/fuzz/$1.dict")
  echo "${flags[@]}"
}

# fuzz_run LABEL LOG TARGET ARGS...: runs the target, keeps its output in LOG,
# prints one summary line (executions, exec/s, peak RSS) or the crash report.
# Returns the target's status.
fuzz_run() {
  local label="$1" log="$2" target="$3"
  shift 3
  mkdir -p "$build/artifacts" "$(dirname "$log")"
  local status=0
  "$build/tests/fuzz/$target" "$@" >"$log" 2>&1 || status=$?
  local runs rate rss
  runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n1)"
  rate="$(grep -Eo 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n1)"
  rss="$(grep -Eo 'stat::peak_rss_mb: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -n1)"
  if [ "$status" -eq 0 ]; then
    printf '%-18s %-8s %10s executions  %6s exec/s  peak RSS %s MB\n' \
      "$target" "$label" "${runs:-?}" "${rate:-?}" "${rss:-?}"
  else
    printf '%-18s %-8s FAILED (status %d), log %s\n' "$target" "$label" "$status" "$log"
    grep -E 'ERROR|SUMMARY|runtime error|fuzz check failed|Test unit written|out-of-memory|timeout' "$log" |
      head -n 12 | sed 's/^/    /'
  fi
  return "$status"
}
