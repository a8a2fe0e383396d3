// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: `piano-tuning [options]` runs the tuner;
// `piano-tuning analyze FILE...` analyses recordings without a window; the
// command line and every subcommand are in app/cli.h.
#include "app/cli.h"

int main(int argc, char** argv) { return runCommandLine(argc, argv); }
