// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The 88-key note table (A0 .. C8, equal temperament, A4 = 440 Hz) and the
// per-partial control tables. Built once at start-up by scaleArray(); read
// only afterwards. Knows no widgets and draws nothing.
#pragma once

// The double nearest to the twelfth root of two: one equal-tempered semitone.
// The cents computation turns frequencies into key positions with this same
// constant, so keep them together here.
inline constexpr double SEMITONE_RATIO = 1.0594630943592953;

// Fills `scale` (key names "A0" .. "C8", each its own 5-byte text at an
// address that never changes for the life of the process) and `scalef`
// (27.5 Hz * SEMITONE_RATIO^n), then the control tables panelPartialName,
// panelPartialCent and panelPartialGraph (entries 0..7; 8 and 9 stay 0).
// Main thread only; cannot fail (the texts live in static storage).
void scaleArray();
