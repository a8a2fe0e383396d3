// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The order a visit goes through the keys. A technician sets A4 first, then
// the temperament octave against it, then the octaves outward from it: up
// to C8, then down to A0, every key after the keys it is tuned against (the
// order the targets are placed in); or simply chromatically up from A0.
// Value types in and out.
#pragma once

#include <string_view>
#include <vector>

#include "piano/targets.h"

enum class VisitOrder { None, Technician, Chromatic };

// "free" (no order: the struck key is followed), "technician's order",
// "chromatic from A0".
std::string_view visitOrderName(VisitOrder order);
// The next of None, Technician, Chromatic, round again.
VisitOrder nextVisitOrder(VisitOrder order);

// The 88 keys in `order` (none for None). The technician's: A4, A3, the
// rest of the temperament octave from its lowest key up, the keys above it
// up to C8, then those below it down to A0.
std::vector<int> visitKeys(VisitOrder order, TemperamentOctave octave);

// The key after `key` in `order`; -1 after the last, for None, or for a key
// outside 0..87.
int nextInVisit(VisitOrder order, TemperamentOctave octave, int key);
