// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the record of a struck key sounds more than one string: a unison
// whose other strings were not muted. Sampling a string wants one string
// alone; two or three a little apart make each partial a pair (or trio) of
// close peaks whose sum swells and fades as they drift in and out of phase
// (partial n at n times the unison's beat rate), and the string reading
// then reads the pair's middle, with a B and an uncertainty that belong to
// no string.
//
// The evidence is in the record itself: each clear partial of the reading
// is followed through the record, its complex amplitude taken every few
// milliseconds through a narrow band around the partial (two cascaded
// moving sums, their zeros on the neighbouring partials), and a string
// alone only ever fades: its level falls, fast or slow, once or in two
// stages, but never rises again. A partial that fades and comes back (a
// beat's trough and the next crest) is a second string. Where the strings
// lie further apart than the band, their peaks stand apart in the
// spectrum, and the reading's partial is flanked by a peak of like height
// a few hertz off; that counts too.
//
// Value types in and out; no shared state. Safe from any thread.
#pragma once

#include <span>
#include <string>

#include "reading/string_reading.h"

struct UnisonCheck {
  bool severalStrings = false;
  int keyNumber = -1;  // the key the strings sound, 0 = A0 .. 87 = C8; -1 when none was found
  // The strongest evidence: the partial that showed it and the dB its
  // level came back after fading.
  int partial = 0;
  double reboundDb = 0.0;
  // How many of the partials looked at came back, of how many, and how
  // many of the lowest eight stand split in two peaks.
  int showing = 0;
  int examined = 0;
  int split = 0;
};

// A partial that comes back by this much after fading is a second string.
inline constexpr double kUnisonReboundDb = 3.0;

// Looks at `record` (samples -1..1 at `sampleRate`, starting shortly after
// the strike, as readString read it) and the `reading` made of it. When
// that found no string (strings far apart), the record's start is read for
// the partials to follow.
UnisonCheck checkUnison(std::span<const double> record, double sampleRate, const StringReading& reading);
UnisonCheck checkUnison(std::span<const int16_t> record, double sampleRate, const StringReading& reading);
