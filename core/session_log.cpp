// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The session log's writer (see session_log.h). Main thread only. A failed
// write never stops the measurement and never leaves a torn line behind on
// a regular file; each later cycle simply tries again, so the log resumes by
// itself once the disk has room.
#include "core/session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/json_text.h"
#include "core/state.h"
#include "core/tuner.h"

namespace {

int logFd = -1;
std::string logPath;
std::string status;
long long unlogged = 0;  // cycles whose line could not be written since the last one that was

// A C text as a JSON string, or null for a null pointer.
nlohmann::ordered_json jsonText(const char* text) {
  return text != nullptr ? nlohmann::ordered_json(text) : nlohmann::ordered_json(nullptr);
}

std::string isoTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

// Cuts the `written` bytes of a torn line off the end of a regular file, so
// the log holds whole lines only. Leaves other kinds of files (a pipe, a
// device) as they are: nothing can be taken back from them.
void dropTornLine(ssize_t written) {
  struct stat st {};
  if (written <= 0 || ::fstat(logFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < written) {
    return;
  }
  // A failure here leaves the torn bytes; there is nothing better to do.
  (void)::ftruncate(logFd, st.st_size - written);
}

// One write for the whole line; retried only when a signal interrupted it
// before anything was written. Returns the bytes written, or -1 with errno.
ssize_t writeLine(const std::string& line) {
  for (;;) {
    const ssize_t written = ::write(logFd, line.data(), line.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    return written;
  }
}

}  // namespace

bool sessionLogOpen(const std::string& path, std::string* reason) {
  sessionLogClose();
  status.clear();
  unlogged = 0;
  logPath = path;
  if (reason != nullptr) {
    reason->clear();
  }
  if (path.empty()) {
    return true;
  }
  // A log on a pipe whose reader has gone must cost a line, not the
  // process: the write then fails with EPIPE like a full disk.
  std::signal(SIGPIPE, SIG_IGN);
  // O_NONBLOCK only for the open: a FIFO nobody reads would otherwise wait
  // for a reader for ever, before any window appears. Without a reader it
  // fails with ENXIO instead, and the log is refused: lines written into a
  // pipe nobody reads are lost.
  logFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (logFd < 0) {
    const int error = errno;
    const std::string why = error == ENXIO ? "no program is reading the pipe (start the reader first)"
                                           : std::strerror(error);
    status = "Session log: cannot open " + path + ": " + why;
    if (reason != nullptr) {
      *reason = why;
    }
    return false;
  }
  // Writes block again as on any file, so a line is never cut short merely
  // because a pipe's reader is a little behind.
  const int flags = ::fcntl(logFd, F_GETFL);
  if (flags >= 0) {
    (void)::fcntl(logFd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return true;
}

namespace {

// Appends one entry as one line. One write per line: O_APPEND keeps lines
// whole even if another writer shares the file; a short write is reported
// and cut off again, never completed into a line that another reader may
// already have seen torn.
void appendEntry(const nlohmann::ordered_json& entry, NumberText number) {
  const std::string line = jsonLine(entry, number) + "\n";
  const ssize_t written = writeLine(line);
  if (written != static_cast<ssize_t>(line.size())) {
    // A short write does not say why; the disk being full is the usual cause
    // (a file size limit reports EFBIG on the next write, not on this one).
    const int error = written < 0 ? errno : ENOSPC;
    dropTornLine(written);
    ++unlogged;
    status = "Session log: cannot write " + logPath + ": " + std::strerror(error) + " (" +
             std::to_string(unlogged) + (unlogged == 1 ? " measurement" : " measurements") + " not logged)";
    return;
  }
  ::fdatasync(logFd);
  status.clear();
  unlogged = 0;
}

}  // namespace

void sessionLogCycle(int bars) {
  if (logFd < 0) {
    return;
  }
  nlohmann::ordered_json partials = nlohmann::ordered_json::array();
  for (int j = 0; j < hamonics; ++j) {
    partials.push_back({{"number", j + 1},
                        {"key", jsonText(namep[j])},
                        {"frequency", fp[j]},
                        {"cents_text", jsonText(centStr[j])}});
  }
  nlohmann::ordered_json barList = nlohmann::ordered_json::array();
  for (int b = 0; b < bars; ++b) {
    barList.push_back({{"label", jsonText(beatName[b])}, {"value", beatf[b]}});
  }
  const nlohmann::ordered_json entry = {{"time", isoTimeNow()},
                                        {"note", jsonText(namep[0])},
                                        {"partials", std::move(partials)},
                                        {"reference", jsonText(heldReferenceName())},
                                        {"bars", std::move(barList)}};
  appendEntry(entry, fourDecimals);
}

void sessionLogTunedKey(const std::string& key, int partial, double cents, double target) {
  if (logFd < 0) {
    return;
  }
  const nlohmann::ordered_json entry = {{"time", isoTimeNow()},
                                        {"tuned", key},
                                        {"partial", partial},
                                        {"cents", cents},
                                        {"target", target}};
  appendEntry(entry, roundTripNumber);
}

const std::string& sessionLogStatus() { return status; }

void sessionLogClose() {
  if (logFd >= 0) {
    ::close(logFd);
    logFd = -1;
  }
}
