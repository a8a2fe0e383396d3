#!/bin/sh
# Renders one sampled piano note per key, A0 (MIDI 21) to C8 (MIDI 108), from
# a sound font through fluidsynth, as test material for the string reading
# and the Tune view. Writes key_00.wav .. key_87.wav (key number 0 = A0; mono,
# 16-bit, 44100 Hz, the onset 0.2 s in, the key held 4 s and let go) and
# beside each its truth file key_NN.json (as strikegen writes them) into the
# folder given (made if missing); nothing is written into the repository,
# and no sound file is ever committed.
#
#   tools/make-piano-samples.sh OUT_DIR [SOUNDFONT] [PROGRAM] [VELOCITY]
#
# SOUNDFONT defaults to Debian's FluidR3 General MIDI font; PROGRAM is the
# General MIDI program, 0 = acoustic grand (1 bright, 2 electric grand);
# VELOCITY 1..127 (default 100) how hard each key is struck. Reverb and
# chorus are off: they are the room, not the string. tools/make-material.sh
# renders every font and program the tests use. Needs fluidsynth, the font,
# python3 and strikegen (STRIKEGEN=path, else build/tools/strikegen).
set -eu
out=${1:?usage: make-piano-samples.sh OUT_DIR [SOUNDFONT] [PROGRAM] [VELOCITY]}
font=${2:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
program=${3:-0}
velocity=${4:-100}
here=$(cd "$(dirname "$0")" && pwd)
strikegen=${STRIKEGEN:-$here/../build/tools/strikegen}
command -v fluidsynth >/dev/null || { echo "make-piano-samples: fluidsynth is not installed" >&2; exit 1; }
[ -r "$font" ] || { echo "make-piano-samples: cannot read sound font $font" >&2; exit 1; }
[ -x "$strikegen" ] || { echo "make-piano-samples: no strikegen at $strikegen (build it, or set STRIKEGEN)" >&2; exit 1; }
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" "$program" "$velocity" <<'PY'
import struct, sys
folder, program, velocity = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if not 1 <= velocity <= 127 or not 0 <= program <= 127:
    sys.exit('make-piano-samples: program 0..127 and velocity 1..127')
def var(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)
for key in range(88):
    note = 21 + key
    ticks = 480  # per quarter note; at the default 120 bpm, 960 ticks a second
    track = (var(0) + bytes([0xC0, program]) +
             var(0) + bytes([0x90, note, velocity]) +
             var(4 * 960) + bytes([0x80, note, 0]) +
             var(960) + bytes([0xFF, 0x2F, 0x00]))
    data = (b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks) +
            b"MTrk" + struct.pack(">I", len(track)) + track)
    with open(f"{folder}/key_{key:02d}.mid", "wb") as f:
        f.write(data)
PY
names="A0 A#0 B0"
for octave in 1 2 3 4 5 6 7; do
  for letter in C C# D D# E F F# G G# A A# B; do names="$names $letter$octave"; done
done
names="$names C8"
label="$(basename "$font") program $program velocity $velocity"
key=0
for name in $names; do
  file=$(printf "key_%02d" "$key")
  fluidsynth -ni -q -R 0 -C 0 -g 0.6 -F "$tmp/$file.wav" -r 44100 "$font" "$tmp/$file.mid" >/dev/null 2>&1 ||
    { echo "make-piano-samples: fluidsynth failed on $file" >&2; exit 1; }
  "$strikegen" "{\"seconds\": 5.2, \"strikes\": [{\"time\": 0.2, \"sample\": \"$tmp/$file.wav\", \"key\": \"$name\", \"label\": \"$label $name\"}]}" \
    "$out/$file.wav" ||
    { echo "make-piano-samples: strikegen failed on $file" >&2; exit 1; }
  key=$((key + 1))
done
echo "make-piano-samples: 88 notes in $out"
