#!/bin/sh
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders one sampled piano note per key, A0 (MIDI 21) to C8 (MIDI 108), from
# a General MIDI sound font through fluidsynth, as test material for the
# string reading and the Tune view. Writes key_00.wav .. key_87.wav (key
# number 0 = A0; the key struck 0.2 s in, held 4 s and let go) and beside
# each its truth file key_NN.json (what was struck when, as strikegen writes
# them; the strings are not known) into the folder given (made if missing);
# nothing is written into the repository, and no sound file is ever
# committed.
#
#   tools/make-piano-samples.sh OUT_DIR [SOUNDFONT] [PROGRAM] [VELOCITY]
#
# SOUNDFONT defaults to Debian's FluidR3 General MIDI font; PROGRAM is the
# General MIDI program, 0 = acoustic grand (1 bright, 2 electric grand);
# VELOCITY 1..127 (default 100) how hard each key is struck. Reverb and
# chorus are off: they are the room, not the string. tools/make-material.sh
# renders every font and program the material uses. Needs fluidsynth, the
# font (fluid-soundfont-gm, timgm6mb-soundfont,
# musescore-general-soundfont-small) and python3.
set -eu
out=${1:?usage: make-piano-samples.sh OUT_DIR [SOUNDFONT] [PROGRAM] [VELOCITY]}
font=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
program=${3:-0}
velocity=${4:-100}
command -v fluidsynth >/dev/null || { echo "make-piano-samples: fluidsynth is not installed" >&2; exit 1; }
[ -r "$font" ] || { echo "make-piano-samples: cannot read sound font $font" >&2; exit 1; }
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" "$program" "$velocity" "$out" "$(basename "$font")" <<'PY'
import json, struct, sys
folder, program, velocity, out, font = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
if not 1 <= velocity <= 127 or not 0 <= program <= 127:
    sys.exit('make-piano-samples: program 0..127 and velocity 1..127')
def var(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
letters = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
for key in range(88):
    note = 21 + key
    ticks = 480  # per quarter note; at the default 120 bpm, 960 ticks a second
    # Silence before the strike, as a microphone hears it.
    track = (var(0) + bytes([0xC0, program]) +
             var(192) + bytes([0x90, note, velocity]) +
             var(4 * 960) + bytes([0x80, note, 0]) +
             var(960) + bytes([0xFF, 0x2F, 0x00]))
    data = (b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks) +
            b"MTrk" + struct.pack(">I", len(track)) + track)
    with open(f"{folder}/key_{key:02d}.mid", "wb") as f:
        f.write(data)
    name = letters[note % 12] + str(note // 12 - 1)
    strike = {"time": 0.2, "key": name, "key_number": key, "damp": 4.2,
              "source": f"{font} program {program} velocity {velocity} {name}",
              "peak": None, "rise_db": None, "strings": None, "unison_beats": None}
    with open(f"{out}/key_{key:02d}.json", "w") as f:
        json.dump({"sound": f"key_{key:02d}.wav", "rate": 44100, "strikes": [strike]}, f, indent=1)
        f.write("\n")
PY
# One fluidsynth per note, as many at once as there are processors; xargs
# fails when any of them does.
jobs=$(nproc 2>/dev/null || echo 2)
for mid in "$tmp"/key_*.mid; do printf '%s\n' "$mid"; done |
  xargs -P "$jobs" -I '{}' sh -c '
    name=$(basename "$1" .mid)
    fluidsynth -ni -q -R 0 -C 0 -g 0.6 -F "$2/$name.wav" -r 44100 "$3" "$1" >/dev/null 2>&1 ||
      { echo "make-piano-samples: fluidsynth failed on $name" >&2; exit 1; }' sh '{}' "$out" "$font" ||
  exit 1
echo "make-piano-samples: 88 notes in $out"
