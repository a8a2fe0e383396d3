/*
 * Appends one line of JSON text to a log file for each call of sessionLogCycle(), built from the
 * tuner's global arrays of notes, partials and beat values. sessionLogOpen() must have opened a
 * file first; without one a cycle returns without writing. The descriptor, path and status text
 * are shared by the functions here, so one log is open at a time. A failure puts its reason in the
 * status, which the next complete write or a new open clears.
 */
#include "app/session_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/state.h"
#include "app/tuner.h"

namespace {

int logFd = -1;
std::string logPath;
std::string status;

void appendNumber(std::string& out, double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.4f", value);
  out += text;
}

// A null pointer becomes null without quotes; a quote or backslash gets a backslash before it, so
// a"b is written as "a\"b".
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

}  // namespace

// An open log is closed first, even when the new path is empty, which turns logging off and counts
// as success.
bool sessionLogOpen(const std::string& path) {
  sessionLogClose();
  status.clear();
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
  // shares the file; a short write is reported, never retried into a torn line.
  const ssize_t written = ::write(logFd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    // A short write sets no errno, so it is reported as a full disk.
    const int error = written < 0 ? errno : ENOSPC;
    status = "Session log: cannot write " + logPath + ": " + std::strerror(error);
    return;
  }
  ::fdatasync(logFd);
  status.clear();
}

const std::string& sessionLogStatus() { return status; }

void sessionLogClose() {
  if (logFd >= 0) {
    ::close(logFd);
    logFd = -1;
  }
}
