// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of the tools beside the program, read the same way by
// each: --help prints the help on standard output; a usage error prints the
// reason in one line and where the help is, as the program's own refusals
// are (app/cli.h).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>

// The tool's usage error, status 2.
inline int toolUsageError(const CLI::App& app, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nsee %s --help\n", app.get_name().c_str(), why.c_str(), app.get_name().c_str());
  return 2;
}

// Parses the arguments; the exit status when the tool is to stop here
// (0 after the help, 2 after a usage error), nothing when it goes on.
inline std::optional<int> parseToolArguments(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    return toolUsageError(app, e.what());
  }
  return std::nullopt;
}
