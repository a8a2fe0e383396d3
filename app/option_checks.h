// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What an option's value must be, checked by CLI11 as it reads the command
// line (Option::check). A value that does not fit is refused as
// "--a4 needs a frequency from 400 to 480 Hz, not 'abc'": the check's
// message is "needs WHAT, not 'VALUE'" and app/cli.cpp puts the option's
// name in front. WHAT is also the check's name, so a line that leaves the
// value out is refused with it too ("--a4 needs a value: a frequency from
// 400 to 480 Hz"). The description stays empty: the help says the same in
// the option's own words and shows no check.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

// A number from `low` to `high` (CLI::Range), not NaN.
CLI::Validator numberIn(double low, double high, const std::string& what);

// A whole number from `low` to `high`, in decimal. Give it with
// Option::transform, not check: it writes the number back in plain decimal,
// since CLI11 itself would read "010" as octal 8.
CLI::Validator wholeNumberIn(long long low, long long high, const std::string& what);

// One of `words`, spelt exactly; WHAT lists them ("'pitch' or 'beat'").
CLI::Validator oneOf(const std::vector<std::string>& words);

// Any text but the empty one: for a file or a name, which only its use can
// check; the name says what the option takes.
CLI::Validator textValue(const std::string& what);

// Any value `fits` accepts.
CLI::Validator valueWhere(const std::string& what, std::function<bool(const std::string&)> fits);

// Every command's --a4: the A4 of the string reading and the Tune view.
CLI::Validator a4Value();

// A key name, A0 to C8 (sharps as C#4).
CLI::Validator keyValue();

// What `option` takes, from its check; empty when it has none.
std::string allowedValues(CLI::Option* option);
