#!/usr/bin/env bash
# Installs every build, test and run-time dependency from Debian packages.
# Idempotent: packages already present are left alone and apt is not touched.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-tools-dev libqt6uitools6 libqt6svg6 libqt6opengl6-dev
  libqcustomplot-dev libqcustomplot2.1-qt6
  libfftw3-dev portaudio19-dev libsndfile1-dev libsamplerate0-dev
  libcli11-dev nlohmann-json3-dev
  libasound2-dev libasound2-plugins
  nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdg-utils imagemagick xdotool openbox
  clang libclang-rt-14-dev
  fluidsynth fluid-soundfont-gm timgm6mb-soundfont musescore-general-soundfont-small python3
)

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
