#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the tests need, checks that every source file carries its
# licence lines, builds, and runs every test: the whole suite
# (with sampled piano notes rendered for it), the install and the Debian
# package run from elsewhere, the README's pictures, then the suite again
# under AddressSanitizer + UndefinedBehaviorSanitizer, the capture and
# main-loop tests under ThreadSanitizer, and the fuzz corpus replay.
# Every stage runs even after one fails; the last line counts them, and the
# status is non-zero when any failed.
set -euo pipefail
cd "$(dirname "$0")"
jobs="$(nproc)"
bash scripts/install-deps.sh test

export QT_QPA_PLATFORM=offscreen
start=$SECONDS
passed=()
failed=()

# stage NAME FUNCTION: runs one stage in a subshell that stops at its first
# failing command, and records the outcome.
stage() {
  local name="$1" t0=$SECONDS
  echo "== $name (after $((SECONDS - start)) s)"
  # errexit is ignored inside an `if` condition, so the status is taken apart.
  set +e
  (set -e; "${@:2}")
  local status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    passed+=("$name")
  else
    failed+=("$name")
    echo "== FAILED: $name ($((SECONDS - t0)) s)"
  fi
}

plain() {
  # Tests and benchmarks on explicitly: ./run.sh configures the same folder without them.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNING_BUILD_TESTS=ON -DTUNING_BUILD_BENCH=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs" --timeout 600
}

asan() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTUNING_SANITIZE=address,undefined \
    -DTUNING_BUILD_TESTS=ON -DTUNING_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs" --timeout 900
}

tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTUNING_SANITIZE=thread \
    -DTUNING_BUILD_TESTS=ON -DTUNING_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j"$jobs" --target test_capture test_app
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp" \
    ctest --test-dir build-tsan --no-tests=error --output-on-failure -j"$jobs" --timeout 900 -L 'test_(capture|app)'
}

fuzz_replay() {
  bash tests/fuzz/replay.sh
}

# The installed programs in BIN, run from a folder of their own: they must
# find their own data, wherever they were put.
run_installed() {
  local bin="$1" elsewhere out
  elsewhere="$(mktemp -d)"
  cd "$elsewhere"
  "$bin/piano-tuning-tonegen" tone:A4 a4.wav --seconds 3
  out="$("$bin/piano-tuning" analyze a4.wav --json)"
  grep -q '"note": "A4"' <<<"$out"
  "$bin/piano-tuning" --input tone:A4 --fast --quit-after 4 --snapshot shot.png
  test -s shot.png
  cd - >/dev/null
  rm -rf "$elsewhere"
}

# An install into a fresh prefix, run from another folder, whatever prefix
# was configured.
installed() {
  local prefix
  prefix="$(mktemp -d)"
  cmake --install build --prefix "$prefix" >/dev/null
  test -f "$prefix/share/man/man1/piano-tuning.1"
  test -f "$prefix/share/man/man1/piano-tuning-tonegen.1"
  run_installed "$prefix/bin"
  rm -rf "$prefix"
}

# The Debian package: built by CPack, its metadata validated, its control
# fields and file list checked, unpacked into a scratch root as dpkg would
# install it, and run from there.
package() {
  local deb root depends contents
  appstreamcli validate --no-net data/*.metainfo.xml
  desktop-file-validate data/piano-tuning.desktop
  rm -f build/piano-tuning_*.deb
  (cd build && cpack -G DEB >/dev/null)
  deb="$(echo build/piano-tuning_*_*.deb)"
  test -f "$deb"
  depends="$(dpkg-deb --field "$deb" Depends)"
  echo "$(basename "$deb"): $(($(stat -c %s "$deb") / 1024)) KiB; Depends: $depends"
  # What the programs link (found by dpkg-shlibdeps) and the icon engine Qt
  # loads at run time.
  for p in libqt6widgets6 libqt6uitools6 libqcustomplot2.1-qt6 libfftw3-double3 libportaudio2 \
           libsndfile1 libsamplerate0 libqt6svg6; do
    grep -Eq "(^|, )$p( |,|$)" <<<"$depends" || { echo "Depends lacks $p"; return 1; }
  done
  contents="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
  diff <(printf '%s\n' ./usr/bin/piano-tuning ./usr/bin/piano-tuning-tonegen \
           ./usr/share/applications/piano-tuning.desktop \
           ./usr/share/doc/piano-tuning/copyright \
           ./usr/share/icons/hicolor/scalable/apps/piano-tuning.svg \
           ./usr/share/man/man1/piano-tuning-tonegen.1 ./usr/share/man/man1/piano-tuning.1 \
           ./usr/share/metainfo/org.piano_tuning.PianoTuning.metainfo.xml \
           ./usr/share/piano-tuning/piano-tuning.uir ./usr/share/piano-tuning/pianotuning.hlp | sort) \
       <(echo "$contents") || { echo "the package's files differ from those expected (< expected, > packaged)"; return 1; }
  root="$(mktemp -d)"
  dpkg -x "$deb" "$root"
  run_installed "$root/usr/bin"
  rm -rf "$root"
}

# Every picture in docs/ drawn again by the command the README gives under
# it; offscreen renders are pixel-identical from run to run.
pictures() {
  local out commands n=0
  out="$(mktemp -d)"
  # Each as the README writes it, to be run from the clone's root:
  # `QT_QPA_PLATFORM=offscreen build/piano-tuning ... --snapshot docs/NAME.png`.
  # Drawn as on a machine without sound output (the Tune view's Tone button
  # disabled), whatever this one has.
  printf 'pcm.!default {\n  type hw\n  card 99\n}\nctl.!default {\n  type hw\n  card 99\n}\n' >"$out/alsa.conf"
  commands="$(grep -o '`QT_QPA_PLATFORM=offscreen build/piano-tuning [^`]*--snapshot docs/[^`]*\.png`' README.md |
    tr -d '`' | sed 's/^QT_QPA_PLATFORM=offscreen //')"
  while read -r command; do
    [ -n "$command" ] || continue
    local picture="${command##*--snapshot }"
    picture="${picture%% *}"
    # shellcheck disable=SC2086  # the README's command, split as a shell would
    ALSA_CONFIG_PATH="$out/alsa.conf" ${command//--snapshot $picture/--snapshot $out/${picture##*/}}
    compare -metric AE "$picture" "$out/${picture##*/}" null: 2>/dev/null ||
      { echo "$picture differs from what its README command draws (now in $out)"; return 1; }
    n=$((n + 1))
  done <<<"$commands"
  [ "$(ls docs/*.png | wc -l)" -eq "$n" ] || { echo "a picture in docs/ has no command in README.md"; return 1; }
  rm -rf "$out"
}

# Sampled piano notes, rendered once for the stages that run the reading's
# test on them (ReadingGoals.KeysOfSampledPianos); 104 MB, gone at the end.
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT
echo "== sampled piano notes (after $((SECONDS - start)) s)"
if tools/make-piano-samples.sh "$samples"; then
  export TUNING_PIANO_SAMPLES="$samples"
else
  failed+=("sampled piano notes")
fi

stage "licence lines on every source file" tools/add-spdx.sh --check
stage "build and test (RelWithDebInfo)" plain
stage "install into a prefix, run from elsewhere" installed
stage "Debian package, unpacked and run" package
stage "docs pictures redrawn by their README commands" pictures
stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan
stage "ThreadSanitizer (capture and main loop)" tsan
stage "fuzz corpus replay" fuzz_replay

for name in "${failed[@]}"; do echo "failed: $name"; done
echo "test.sh: ${#passed[@]} passed, ${#failed[@]} failed in $((SECONDS - start)) s"
[ ${#failed[@]} -eq 0 ]
