// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/json_text.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Builds one line of JSON text and writes lines to a descriptor. jsonLine starts with an empty
// string, and append walks the value recursively, adding to that same string: containers are
// joined here, floating-point leaves go through the caller's number function, other leaves through
// dump. printLine relies on writeLine, which loops until the line and its end are written or a
// write fails.
void append(std::string& out, const nlohmann::ordered_json& value, NumberText number) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        // Wrapping the key as a JSON value gets it quoted and escaped; with the replace handler,
        // bad UTF-8 does not make dump throw.
        out += nlohmann::ordered_json(key).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out += ": ";
        append(out, member, number);
      }
      out += '}';
      return;
    }
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        append(out, element, number);
      }
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::number_float:
      out += number(value.get<double>());
      return;
    default:
      // Integers land here and bypass number: with fourDecimals, 440 stays 440 while 440.0 becomes
      // 440.0000.
      out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string shortestNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  // to_chars adds no terminating null, so end bounds the text.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

std::string roundTripNumber(double value) {
  if (!std::isfinite(value)) return "null";
  return nlohmann::json(value).dump();
}

std::string fourDecimals(double value) {
  if (!std::isfinite(value)) return "null";
  char text[400];  // %.4f of the largest double has 309 digits before the point
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string jsonLine(const nlohmann::ordered_json& value, NumberText number) {
  std::string out;
  append(out, value, number);
  return out;
}

bool writeLine(int fd, std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  size_t done = 0;
  while (done < text.size()) {
    // Resumes after a short write: with 4 of 10 bytes written, the next call offers 6 from offset
    // 4.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero progress would otherwise repeat the loop without end.
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool printLine(std::string_view line) {
  std::fflush(stdout);
  return writeLine(STDOUT_FILENO, line);
}
