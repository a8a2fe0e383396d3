// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// One-line JSON text for the program's writers (analyze --json, the session
// log), built from an nlohmann::ordered_json document, and the writing of a
// line whole.
//
// The lines keep the layout their readers have always seen: a space after
// every colon and comma ({"key": 1, "list": [2, 3]}). nlohmann's dump()
// writes either no spaces at all or one member per line, so the containers
// are joined here, while every string, integer, boolean and null is written
// by nlohmann itself. Floating-point numbers are written by the `number`
// function the caller passes, because each writer has its own number text:
// analyze writes the shortest text that reads back as the same double
// (440 and 0.1, where nlohmann would write 440.0), the session log four
// decimals (440.0000).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using NumberText = std::string (*)(double value);

// The shortest text that reads back as exactly `value` (std::to_chars), with
// no ".0" added to whole numbers; "null" when `value` is not finite.
std::string shortestNumber(double value);

// nlohmann's own number text: round-trip precision, whole numbers with
// ".0" (440.0), so a reader sees a floating-point value; "null" when `value`
// is not finite. The writers added after analyze and the session log use it.
std::string roundTripNumber(double value);

// Four decimals (printf "%.4f"); "null" when `value` is not finite.
std::string fourDecimals(double value);

// `value` as one line of JSON text, without a line end. Strings that are not
// valid UTF-8 get U+FFFD in place of the bad bytes, so the line stays JSON.
std::string jsonLine(const nlohmann::ordered_json& value, NumberText number);

// Writes `line` and a line end with one write(2) to `fd`, so that lines of
// several programs writing into one pipe never interleave inside a line (a
// pipe keeps each write of up to PIPE_BUF, 4096 bytes, whole; a file opened
// for appending keeps every write whole). A write a signal interrupts is
// made again; one cut short (a full disk) is completed with further writes.
// False when the line could not be written whole (errno says why).
bool writeLine(int fd, std::string_view line);

// writeLine to standard output, after whatever stdio still holds for it, so
// the lines keep their order with what was printed before.
bool printLine(std::string_view line);
