// The session log: one JSON line per measurement that found a fundamental,
// appended to the file named by --log, so a technician keeps a record of the
// visit. Each line is written whole with one write and flushed to the disk,
// so a crash or a pulled plug loses at most the line being written.
#pragma once

#include <string>

// Opens (appends to) `path`; an empty path disables the log. Returns false
// with the reason in sessionLogStatus() when the file cannot be opened.
bool sessionLogOpen(const std::string& path);

// Appends the line of the cycle just measured: the partials of the state,
// the held reference and the first `bars` comparison bars (beatName/beatf,
// before they are split into the red and blue series). A failed write puts
// the reason and the number of measurements not logged so far into
// sessionLogStatus(), and cuts a partly written line off again (regular
// files), so the file holds whole lines only; measuring goes on. Every cycle
// tries again: the first line written clears the status.
void sessionLogCycle(int bars);

// Empty while the log works (or is off), else one line for the status text.
const std::string& sessionLogStatus();

void sessionLogClose();
