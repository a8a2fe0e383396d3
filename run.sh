#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the tuner needs, builds it and starts it: ./run.sh [options]
# (see ./run.sh --help for the options).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNING_BUILD_TESTS=OFF -DTUNING_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target piano-tuning tonegen
exec build/piano-tuning "$@"
