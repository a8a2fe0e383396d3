#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Whether two builds of the program give the same results: `analyze` (plain,
# --json, --precise, other records and settings), `follow`, `curve`, `beats`
# and `sample` run over the same tonegen-made sounds and piano files by both
# programs, their output, messages and exit status compared byte for byte.
# For a change that must not alter what the program prints, e.g. the tree
# before and after a refactor:
#
#   tools/same-output.sh OLD/piano-tuning NEW/piano-tuning [FOLDER]
#
# FOLDER: sound files read as well (analyze --precise and follow on each),
# e.g. the sampled piano notes tools/make-piano-samples.sh renders.
#
# The sounds are made by the new build's tonegen (beside the program, in
# tools/). A piano file `sample` writes is compared with the times it
# records masked, as they are the clock's. Prints one line per run that
# differs and a count; the status is non-zero when any differs.
set -euo pipefail
old="$(realpath "${1:?usage: same-output.sh OLD_PROGRAM NEW_PROGRAM}")"
new="$(realpath "${2:?usage: same-output.sh OLD_PROGRAM NEW_PROGRAM}")"
samples="${3:+$(realpath "$3")}"
tonegen="$(dirname "$new")/tools/tonegen"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
cd "$work"

# Notes across the keyboard, detuned, beating, stretched, at other rates and
# in other containers, a lone partial, a note that dies early, silence.
tone() { "$tonegen" "$@" >/dev/null; }
tone A0 a0.wav --seconds 3
tone C#2,b=0.0002 cs2.wav --seconds 3
tone E3,cents=-7,beats=1 e3.wav --seconds 3
tone A4 a4.wav --seconds 3
tone A4,cents=3,beats=0.5,b=0.0004 a4-detuned.wav --seconds 3
tone 441.5,partials=1 lone.wav --seconds 3
tone C6,beats=2 c6.wav --seconds 3 --rate 48000 --channels 2
tone G6 g6.flac --seconds 3
tone C8 c8.wav --seconds 2 --tone-seconds 0.3
tone A4,level=0.0001 quiet.wav --seconds 2
tone A4 silence.wav --seconds 2 --tone-seconds 0.001
tone F3,cents=12 f3-long.wav --seconds 8
sounds=(a0.wav cs2.wav e3.wav a4.wav a4-detuned.wav lone.wav c6.wav g6.flac c8.wav quiet.wav silence.wav f3-long.wav)

# Piano files: one with strings sampled by the old program (its bytes are
# then read by both), one with unusual settings, and files each bad in one
# field.
"$old" sample --piano sampled.json a0.wav cs2.wav e3.wav a4.wav c6.wav >/dev/null 2>&1 || true
cat >settings.json <<'EOF'
{"version": 1, "name": "Studio upright", "a4": 441.5, "size": "upright",
 "temperament": {"name": "vallotti", "tonic": "G"}, "temperament_octave": "A3-A4",
 "octaves": {"bass": "10:5", "middle": "2:1", "treble": "3:1"},
 "strings": [{"key": 48, "f0": 440.2, "B": 4.1e-4, "f0_uncertainty_cents": 0.1,
              "B_uncertainty": 1.2e-5, "when": "2026-12-31T08:00:00Z"}],
 "readings": [{"key": 48, "partial": 1, "cents": -0.4, "target": 440.0,
               "when": "2026-12-31T08:05:00+01:00"}]}
EOF
bad() { sed "$2" settings.json >"$1"; }
bad bad-version.json 's/"version": 1/"version": 9/'
bad bad-a4.json 's/"a4": 441.5/"a4": 399/'
bad bad-size.json 's/"upright"/"spinet"/'
bad bad-temperament.json 's/"vallotti"/"pythagorean"/'
bad bad-tonic.json 's/"tonic": "G"/"tonic": "H"/'
bad bad-octave.json 's/"A3-A4"/"C4-C5"/'
bad bad-bass.json 's/"bass": "10:5"/"bass": "2:1"/'
bad bad-key.json 's/"key": 48, "f0"/"key": 88, "f0"/'
bad bad-when.json 's/"2026-12-31T08:00:00Z"/"yesterday"/'
bad bad-partial.json 's/"partial": 1/"partial": 0/'
bad bad-missing.json 's/"B_uncertainty": 1.2e-5, //'
bad bad-list.json 's/"strings": \[/"strings": 7, "x": [/'
bad bad-json.json 's/"a4": 441.5/"a4": 441.5.1/'
head -c 200 settings.json >bad-truncated.json
printf '[1, 2]' >bad-array.json
: >bad-empty.json
pianos=(sampled.json settings.json bad-*.json missing-folder/piano.json)

runs=()
add() { runs+=("$*"); }
if [ -n "$samples" ]; then
  for s in "$samples"/*; do
    add analyze --precise --json "$s"
    add follow --json "$s"
  done
fi
for s in "${sounds[@]}"; do
  add analyze "$s"
  add analyze --json "$s"
  add analyze --precise "$s"
  add analyze --precise --json "$s"
  add follow "$s"
  add follow --json "$s"
  add beats --json "$s"
done
add analyze --at 1 --shift 0 --points 32768 --threshold 5 a4.wav e3.wav
add analyze --first-peak --json c6.wav g6.flac
add analyze --precise --a4 442 --json a4-detuned.wav f3-long.wav
add analyze --precise --at 1.5 --points 8192 lone.wav
add analyze --points 70000 a4.wav
add analyze no-such-file.wav
add follow --key A4 --json a4-detuned.wav
add follow --key C#2 --partial 4 cs2.wav
add follow --partial 2 --a4 442 --json e3.wav
add follow --key Z9 a4.wav
add curve
add curve --json
add curve --a4 442 --temperament werckmeister3 --temperament-octave A3-A4 --json
add curve --octaves bass=4:2,middle=2:1,treble=4:1 --size upright --json
add curve --octaves bass=2:1
for p in "${pianos[@]}"; do
  add curve --piano "$p" --json
  add follow --piano "$p" --json a4-detuned.wav
  add follow --piano "$p" --key E3 e3.wav
done

differ=0
n=0
succeeded=0
for run in "${runs[@]}"; do
  n=$((n + 1))
  # shellcheck disable=SC2086  # each run is a command line split as a shell would
  set +e
  "$old" $run >old.out 2>old.err; old_rc=$?
  "$new" $run >new.out 2>new.err; new_rc=$?
  set -e
  [ "$old_rc" -eq 0 ] && succeeded=$((succeeded + 1))
  if ! cmp -s old.out new.out || ! cmp -s old.err new.err || [ "$old_rc" != "$new_rc" ]; then
    echo "differs: $run (status $old_rc / $new_rc)"
    diff old.out new.out | head -5 || true
    diff old.err new.err | head -5 || true
    differ=$((differ + 1))
  fi
done

# `sample` writes the piano file: the same file from both, but for the times.
for program in old new; do
  prog="$old"; [ "$program" = new ] && prog="$new"
  mkdir "$program"
  cp settings.json "$program/piano.json"
  (
    cd "$program"
    set +e
    "$prog" sample --piano piano.json ../a0.wav ../cs2.wav ../a4.wav ../g6.flac
    echo "status $?"
    "$prog" sample --piano piano.json --key E3 ../e3.wav ../c8.wav
    echo "status $?"
    "$prog" sample --piano fresh.json --a4 442 ../c6.wav
    echo "status $?"
    # fresh.json is made only when its sound reads as a string.
    sed -E 's/"when": "[^"]*"/"when": "-"/' piano.json fresh.json || echo "status $?"
  ) >"$program.out" 2>"$program.err"
done
n=$((n + 1))
if ! cmp -s old.out new.out || ! cmp -s old.err new.err; then
  echo "differs: sample into piano files"
  diff old.out new.out | head -5 || true
  differ=$((differ + 1))
fi

echo "same-output: $((n - differ)) of $n runs the same, $succeeded of them successful" \
  "(${#sounds[@]} sounds, ${#pianos[@]} piano files)"
[ "$differ" -eq 0 ]
