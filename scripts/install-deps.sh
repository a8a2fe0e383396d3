#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs Debian packages the project needs:
#
#   scripts/install-deps.sh run    building the tuner and running it (./run.sh)
#   scripts/install-deps.sh test   that, and everything the tests need (./test.sh);
#                                  also what no argument installs
#
# Idempotent: packages already present are left alone and apt is not touched.
set -euo pipefail

# The compiler and the libraries the program links, and what it runs at run
# time: Qt's SVG icon engine draws its icon, the desktop's opener shows the
# help page, ALSA's plugins reach a PulseAudio or PipeWire server.
run=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-tools-dev libqt6uitools6 libqt6svg6 libqt6opengl6-dev
  libqcustomplot-dev libqcustomplot2.1-qt6
  libfftw3-dev portaudio19-dev libsndfile1-dev libsamplerate0-dev
  libcli11-dev nlohmann-json3-dev
  libasound2-dev libasound2-plugins
  xdg-utils
)
# The test and benchmark frameworks; a real X server, a window manager and
# the tools that click, read window properties and compare pictures; clang
# and its sanitizer runtimes with ninja for the fuzz build; the sampled
# piano notes (fluidsynth, three General MIDI sound fonts, python3 for the MIDI
# files); what builds and checks the Debian package; aubiopitch, the peer
# pitch tracker bench/follow_cpu.sh measures `follow` against; poppler's
# pdfinfo and pdftotext, which read the tuning record back.
test=(
  libgtest-dev libgmock-dev libbenchmark-dev aubio-tools
  xvfb xauth imagemagick xdotool openbox x11-utils
  clang libclang-rt-14-dev ninja-build
  fluidsynth fluid-soundfont-gm timgm6mb-soundfont musescore-general-soundfont-small python3
  dpkg-dev file appstream desktop-file-utils
  poppler-utils
)
# A sound server of the tests' own and its player: the tuner is tested
# capturing through PulseAudio.
test+=(pulseaudio pulseaudio-utils)

case "${1:-test}" in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
