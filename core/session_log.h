// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The session log: one JSON line per measurement that found a fundamental,
// appended to the file named by --log, so a technician keeps a record of the
// visit. Each line is written whole with one write and flushed to the disk,
// so a crash or a pulled plug loses at most the line being written.
#pragma once

#include <string>

// Opens (appends to) `path` once, for the whole run; an empty path disables
// the log. Never waits: a FIFO that no program reads yet is refused rather
// than waited for. Returns false when the file cannot be opened, with the
// reason (the system's, e.g. "Permission denied") in *reason and the whole
// line in sessionLogStatus(). Ignores SIGPIPE for the process from then on:
// a pipe whose reader has left makes a failed write, not the end.
bool sessionLogOpen(const std::string& path, std::string* reason = nullptr);

// Appends the line of the cycle just measured: the partials of the state,
// the held reference and the first `bars` comparison bars (beatName/beatf,
// before they are split into the red and blue series). A failed write puts
// the reason and the number of measurements not logged so far into
// sessionLogStatus(), and cuts a partly written line off again (regular
// files), so the file holds whole lines only; measuring goes on. Every cycle
// tries again: the first line written clears the status.
void sessionLogCycle(int bars);

// Appends a key the Tune view kept as tuned: {"time", "tuned": key,
// "partial", "cents" (held inside the tolerance), "target" (Hz of that
// partial)}. Fails as sessionLogCycle does.
void sessionLogTunedKey(const std::string& key, int partial, double cents, double target);

// Empty while the log works (or is off), else one line for the status text.
const std::string& sessionLogStatus();

void sessionLogClose();
