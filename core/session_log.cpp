// The session log's writer (see session_log.h). Main thread only. A failed
// write never stops the measurement and never leaves a torn line behind on
// a regular file; each later cycle simply tries again, so the log resumes by
// itself once the disk has room.
#include "core/session_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/state.h"
#include "core/tuner.h"

namespace {

int logFd = -1;
std::string logPath;
std::string status;
long long unlogged = 0;  // cycles whose line could not be written since the last one that was

void appendNumber(std::string& out, double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.4f", value);
  out += text;
}

void appendString(std::string& out, const char* text) {
  if (text == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') {
      out += '\\';
    }
    out += *c;
  }
  out += '"';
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

bool sessionLogOpen(const std::string& path) {
  sessionLogClose();
  status.clear();
  unlogged = 0;
  logPath = path;
  if (path.empty()) {
    return true;
  }
  logFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    status = "Session log: cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void sessionLogCycle(int bars) {
  if (logFd < 0) {
    return;
  }
  std::string line = "{\"time\": ";
  appendString(line, isoTimeNow().c_str());
  line += ", \"note\": ";
  appendString(line, namep[0]);
  line += ", \"partials\": [";
  for (int j = 0; j < hamonics; ++j) {
    if (j > 0) {
      line += ", ";
    }
    line += "{\"number\": " + std::to_string(j + 1) + ", \"key\": ";
    appendString(line, namep[j]);
    line += ", \"frequency\": ";
    appendNumber(line, fp[j]);
    line += ", \"cents_text\": ";
    appendString(line, centStr[j]);
    line += "}";
  }
  line += "], \"reference\": ";
  appendString(line, heldReferenceName());
  line += ", \"bars\": [";
  for (int b = 0; b < bars; ++b) {
    if (b > 0) {
      line += ", ";
    }
    line += "{\"label\": ";
    appendString(line, beatName[b]);
    line += ", \"value\": ";
    appendNumber(line, beatf[b]);
    line += "}";
  }
  line += "]}\n";

  // One write per line: O_APPEND keeps lines whole even if another writer
  // shares the file; a short write is reported and cut off again, never
  // completed into a line that another reader may already have seen torn.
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

const std::string& sessionLogStatus() { return status; }

void sessionLogClose() {
  if (logFd >= 0) {
    ::close(logFd);
    logFd = -1;
  }
}
