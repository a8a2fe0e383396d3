// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Where the beat counter listens for two keys struck together: a band
// around their coinciding partials on the targets, wide enough to hold both
// as the piano sounds them (a fast beat, the keys a little off their
// targets) and narrow enough to leave out every other partial of the two.
#pragma once

#include "beat/beat_rate.h"
#include "piano/interval_checks.h"

BeatBand intervalBand(const IntervalBeat& beat);
