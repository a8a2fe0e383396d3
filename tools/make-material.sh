#!/bin/sh
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the test material for following keys and reading strings into
# OUT_DIR (made if missing), every sound file with its truth file beside it
# (what was struck when, each string's partials: see tools/strikegen.cpp).
# Nothing is written into the repository; no sound file is ever committed.
# tools/measure-goals (build/tools/measure-goals) measures the program on it.
#
#   tools/make-material.sh OUT_DIR [synthetic] [sampled]    (default: both)
#
# synthetic/  the program's own test tone, struck through strikegen:
#   single/     one string per key A0..C8, a few cents off, nothing else
#   unison2/    two strings per key 0.2..3 cents apart (unequal, a prompt
#               sound and an aftersound, the hammer's knock, room noise)
#   unison3/    three strings per key 0.3..2.5 cents apart, likewise
#   wound/      A0..B2 as wound strings: partials 1-3 flat of the
#               stiff-string law (partial 1 by 6..12 cents), partial 1
#               20..40 dB weak; one string to E1, two above
#   sequences/  keys struck one after another, as each register's keys
#               are tuned: louder, as loud (+0.5..1.5 dB) and quieter than
#               the note just damped; octave jumps; a quick run
#   intervals/  two single strings struck together (M3, M6, P4, P5, M10,
#               M17 across F2..E5), for counting interval beats
#   ladders/    the same six intervals up from every third key F2..D5 and
#               from E5 (78 pairs)
#   unisons/    two unequal strings beating 0.3..10 Hz at partial 1, every
#               fifth key A1..F#5 and A5, sounding 14 s (their count should
#               never drop out while the note sounds)
# sampled/FONT-PROGRAM/  the pianos of Debian's sound fonts (fluid-soundfont-gm,
#   timgm6mb-soundfont, musescore-general-soundfont-small) through
#   make-piano-samples.sh, one note per key, and sequences/ as above made
#   of those notes.
#
# Needs strikegen (STRIKEGEN=path, else build/tools/strikegen) and, for
# sampled/, fluidsynth with the fonts and python3. Deterministic: the same
# files every time (fluidsynth's renders included).
set -eu
out=${1:?usage: make-material.sh OUT_DIR [synthetic] [sampled]}
shift
kinds=${*:-synthetic sampled}
here=$(cd "$(dirname "$0")" && pwd)
STRIKEGEN=${STRIKEGEN:-$here/../build/tools/strikegen}
export STRIKEGEN
[ -x "$STRIKEGEN" ] || { echo "make-material: no strikegen at $STRIKEGEN (build it, or set STRIKEGEN)" >&2; exit 1; }

# The sampled pianos: sound font and General MIDI program (0 acoustic grand, 1 bright).
fonts="/usr/share/sounds/sf2/FluidR3_GM.sf2:0 /usr/share/sounds/sf2/FluidR3_GM.sf2:1
       /usr/share/sounds/sf2/TimGM6mb.sf2:0 /usr/share/sounds/sf3/MuseScore_General_Lite.sf3:0"

names="A0 A#0 B0"
for octave in 1 2 3 4 5 6 7; do
  for letter in C C# D D# E F F# G G# A A# B; do names="$names $letter$octave"; done
done
names="$names C8"
# name KEY_NUMBER: the key's name
name() { echo $names | cut -d' ' -f$(($1 + 1)); }
# pick LIST INDEX: the INDEX-th (from 0, cycling) word of LIST
pick() { echo "$1" | awk -v i="$2" '{ print $(i % NF + 1) }'; }
# A few cents off equal temperament, different for every key: -3.5 .. +3.5.
detune() { awk -v k="$1" 'BEGIN { printf "%.2f", ((k * 37) % 21 - 10) * 0.35 }'; }

strike() { "$STRIKEGEN" "$1" "$2" || { echo "make-material: strikegen failed on $2" >&2; exit 1; }; }

# One file per key: synthetic_set FOLDER FIRST LAST SPEC_FUNCTION
synthetic_set() {
  mkdir -p "$1"
  k=$2
  while [ "$k" -le "$3" ]; do
    spec=$($4 "$k")
    strike "{\"seconds\": 4.2, $noise\"seed\": $((k + 1)), \"strikes\": [{\"time\": 0.2, \"tone\": \"$spec\"}]}" \
      "$1/$(printf key_%02d "$k").wav"
    k=$((k + 1))
  done
}
noise=""  # the score's room noise: "" or e.g. '"noise": -80, '
single_spec() { echo "$(name "$1"),cents=$(detune "$1"),strings=1"; }
unison2_spec() {
  echo "$(name "$1"),cents=$(detune "$1"),strings=2,spread=$(pick "0.2 0.5 1.0 2.0 3.0" "$1"),gains=0:-1.5,after=-12,hammer=-20,seed=$(($1 + 1))"
}
unison3_spec() {
  s=$(pick "0.3 0.8 1.5 2.5" "$1")
  offsets=$(awk -v s="$s" 'BEGIN { printf "%.4f:%.4f:%.4f", -s / 2, s / 6, s / 2 }')
  echo "$(name "$1"),cents=$(detune "$1"),offsets=$offsets,gains=0:-1.5:-3,after=-10,hammer=-18,seed=$(($1 + 1))"
}
wound_spec() {
  w1=$(pick "-6 -8 -10 -12" "$1")
  wound=$(awk -v w="$w1" 'BEGIN { printf "%g:%g:%g", w, w / 2, w / 5 }')
  strings=$([ "$1" -lt 8 ] && echo "strings=1" || echo "strings=2,spread=0.5,gains=0:-2")
  echo "$(name "$1"),cents=$(detune "$1"),$strings,wound=$wound,p1=$(pick "-20 -30 -40" "$1"),after=-12,hammer=-15,seed=$(($1 + 1))"
}

# The sequences, over strikes made by STRIKE_FUNCTION KEY_NUMBER INDEX (one
# JSON strike without its time and loudness). LOUDNESS_LIST cycles through
# "L", a key struck as usual (`usual`), and rises in dB over the sound just
# before the strike (a key struck about as loud as the note it follows).
sequence() {  # sequence FILE GAP_SECONDS STRIKE_FUNCTION LOUDNESS_LIST KEY...
  file=$1 gap=$2 make=$3 loudness=$4
  shift 4
  json="" i=0
  for key in "$@"; do
    time=$(awk -v i="$i" -v g="$gap" 'BEGIN { printf "%.3f", 0.3 + i * g }')
    rise=$(pick "$loudness" "$i")
    if [ "$rise" = L ]; then loud=$usual; else loud=", \"rise\": $rise"; fi
    json="$json${json:+, }{\"time\": $time, $($make "$key" "$i")$loud}"
    i=$((i + 1))
  done
  # A sampled note may have died away before a key meant to be as loud as
  # it: that sequence is left out, and said so.
  "$STRIKEGEN" "{$noise\"strikes\": [$json]}" "$file" 2>"$file.why" ||
    { [ "$make" = sample_strike ] || { cat "$file.why" >&2; exit 1; }
      echo "make-material: left out $file: $(cat "$file.why")" >&2; }
  rm -f "$file.why"
}
sequences() {  # sequences FOLDER STRIKE_FUNCTION
  mkdir -p "$1"
  # Each register's keys in a tuner's order, struck louder, as loud and
  # quieter than the note just damped; the treble's short notes closer together.
  loudness="L 1.0 L 0.5 L -2.0 L 1.5"
  sequence "$1/bass-A0-B1.wav" 2.0 "$2" "$loudness" 0 5 2 9 12 7 14 1
  sequence "$1/bass-C2-B2.wav" 1.8 "$2" "$loudness" 15 19 22 17 26 20 24 16
  sequence "$1/tenor-C3-B3.wav" 1.5 "$2" "$loudness" 27 31 34 29 38 32 36 28
  sequence "$1/middle-C4-B4.wav" 1.2 "$2" "$loudness" 39 43 46 41 50 44 48 40
  sequence "$1/treble-C5-B5.wav" 1.0 "$2" "$loudness" 51 55 58 53 62 56 60 52
  sequence "$1/treble-C6-B6.wav" 0.8 "$2" "$loudness" 63 67 70 65 74 68 72 64
  sequence "$1/top-C7-C8.wav" 0.6 "$2" "$loudness" 75 79 82 77 87 80 84 76
  # As loud as the note before, jumping across the keyboard.
  sequence "$1/equal-loudness.wav" 1.5 "$2" "L 1.0 L 0.5 L 1.5 L 1.0" 48 30 60 12 40 72 20 52 3 36 24 80
  # Octaves, the string reading's own trap, at equal loudness.
  sequence "$1/octaves.wav" 1.5 "$2" "L 1.0 L 0.5 L 1.5 L 1.0" 24 36 24 12 24 48 36 0 12 60 36 72
  # A quick run, 0.6 s a key.
  sequence "$1/run-C4-C5.wav" 0.6 "$2" "L 2.0 1.0 L 0.5 2.0 L 1.0" 39 41 43 44 46 48 50 51
}
tone_strike() {
  unison=$(pick "strings=2,gains=0:-1.5 strings=3,gains=0:-1.5:-3" "$2")
  echo "\"tone\": \"$(name "$1"),cents=$(detune "$1"),$unison,spread=$(pick "0.5 1.0 1.5" "$2"),after=-12,hammer=-20,seed=$(($2 + 1))\""
}
sample_strike() { echo "\"sample\": \"$set_dir/$(printf key_%02d "$1").wav\", \"key\": \"$(name "$1")\""; }

# Intervals: two single strings struck together, a tenth of full scale
# apart in level, sounding 8 s.
intervals() {
  mkdir -p "$1"
  for pair in F3:A3 C4:E4 A2:C#3 C3:E3 F2:A2 E5:G#5 C4:A4 F2:D3 G3:E4 C4:F4 F2:A#2 C4:G4 F2:C3 \
              C4:E5 F2:A3 C3:E5; do
    lo=${pair%%:*} hi=${pair##*:}
    strike "{\"seconds\": 8.5, \"noise\": -80, \"strikes\": [
      {\"time\": 0.3, \"tone\": \"$lo,strings=1,seed=1\", \"level\": 0.3},
      {\"time\": 0.3, \"tone\": \"$hi,strings=1,seed=2\", \"level\": 0.25}]}" "$1/$lo-$hi.wav"
  done
}

# Ladders: the six intervals up from every third key F2..D5 and from E5,
# as above, each pair's strings with seeds of their own.
ladders() {
  mkdir -p "$1"
  n=0
  for lo in 20 23 26 29 32 35 38 41 44 47 50 53 55; do
    for span in 4 9 5 7 16 28; do
      n=$((n + 1))
      l=$(name "$lo") h=$(name $((lo + span)))
      strike "{\"seconds\": 8.5, \"noise\": -80, \"strikes\": [
        {\"time\": 0.3, \"tone\": \"$l,strings=1,seed=$((n + 10))\", \"level\": 0.3},
        {\"time\": 0.3, \"tone\": \"$h,strings=1,seed=$((n + 50))\", \"level\": 0.25}]}" "$1/$l-$h.wav"
    done
  done
}

# Unisons: two strings 1.5 dB apart with an aftersound and the hammer's
# knock, each beat rate on every fifth key A1..F#5 and on A5, sounding 14 s.
unisons() {
  mkdir -p "$1"
  n=0
  for k in 12 17 22 27 32 37 42 47 52 57 60; do
    for beats in 0.3 0.5 0.7 1 1.5 2 3 5 7 10; do
      n=$((n + 1))
      strike "{\"seconds\": 14, \"noise\": -80, \"seed\": $n, \"strikes\": [{\"time\": 0.3, \"level\": 0.3,
        \"tone\": \"$(name "$k"),strings=2,beats=$beats,gains=0:-1.5,after=-12,hammer=-20,seed=$((n + 100))\"}]}" \
        "$1/$(name "$k")-$beats.wav"
    done
  done
}

for kind in $kinds; do
  case $kind in
    synthetic)
      noise=""
      synthetic_set "$out/synthetic/single" 0 87 single_spec
      noise='"noise": -80, '
      synthetic_set "$out/synthetic/unison2" 0 87 unison2_spec
      synthetic_set "$out/synthetic/unison3" 0 87 unison3_spec
      synthetic_set "$out/synthetic/wound" 0 26 wound_spec
      usual=', "level": 0.3'
      sequences "$out/synthetic/sequences" tone_strike
      intervals "$out/synthetic/intervals"
      ladders "$out/synthetic/ladders"
      unisons "$out/synthetic/unisons"
      echo "make-material: synthetic notes in $out/synthetic"
      ;;
    sampled)
      noise="" usual=""
      for entry in $fonts; do
        font=${entry%:*} program=${entry##*:}
        [ -r "$font" ] || { echo "make-material: no sound font $font (scripts/install-deps.sh installs it)" >&2; exit 1; }
        mkdir -p "$out/sampled"
        set_dir="$(cd "$out/sampled" && pwd)/$(basename "${font%.*}")-$program"
        "$here/make-piano-samples.sh" "$set_dir" "$font" "$program" >/dev/null
        sequences "$set_dir/sequences" sample_strike
        echo "make-material: sampled piano in $set_dir"
      done
      ;;
    *) echo "make-material: unknown kind $kind (synthetic, sampled)" >&2; exit 2 ;;
  esac
done
