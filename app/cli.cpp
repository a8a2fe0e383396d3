// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line (see cli.h). CLI11 knows the options' shapes
// (which take a value, which exclude each other, the subcommands, help and
// version) and checks each value as it reads it (app/option_checks.h); what
// needs several values together or a file read is checked in each command's
// callback. Every refusal is one line in the program's own words, naming
// the option at fault, then where the help is.
#include "app/cli.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/option_checks.h"
#include "core/session_log.h"
#include "core/tuner.h"
#include "piano/piano_file.h"
#include "platform/sound_output.h"
#include "platform/wavein_sources.h"

#ifndef TUNING_VERSION
#define TUNING_VERSION "0"
#endif

namespace {

// What --version says after the version, in the form of the GNU programs: who
// holds the copyright and on which terms it may be passed on.
constexpr const char* kLicenceNotice =
    "Copyright (C) 2026 The piano-tuning developers\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.";

// Every subcommand of the program, in the order --help lists them.
constexpr Subcommand (*kSubcommands[])(CLI::App&) = {
    addAnalyzeCommand,
    addFollowCommand,
    addSampleCommand,
    addCurveCommand,
    addChecksCommand,
    addBeatsCommand,
    addCalibrateCommand,
    addReportCommand,
};

constexpr const char* kDescription =
    "Piano tuning aid: names the partials of a struck key with their cents and\n"
    "shows the beat rates against a held reference note.";

// Qt's own options and their values are the application object's, not ours.
constexpr std::string_view kQtOptions[] = {"-platform", "-style", "-display", "-geometry",
                                           "-qwindowgeometry"};

// Option lines show the value's name only ("--input SOURCE"); CLI11 would
// add the exclusions and defaults, which the descriptions already say.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_type_size() == 0 || option->get_type_name().empty()) return {};
    return " " + option->get_type_name();
  }
};

struct TunerArgs {
  RuntimeOptions options;
  bool listDevices = false;
};

void addTunerOptions(CLI::App& app, TunerArgs& args) {
  RuntimeOptions& o = args.options;
  app.add_option("--input", o.input,
                 "sound source: a sound file, or tone:KEY|FREQ[,...]\n(default: the live capture device)")
      ->type_name("SOURCE")
      ->check(textValue("a sound file or tone:KEY|FREQ[,...]"));
  CLI::Option* device = app.add_option("--device", o.device, "live capture device to use (see --list-devices)")
                            ->type_name("NAME")
                            ->check(textValue("a capture device name (see --list-devices)"));
  // A live device and another source cannot both be listened to.
  device->excludes("--input");
  app.add_option("--output", o.output, "sound output device for the reference tone (see --list-devices)")
      ->type_name("NAME")
      ->check(textValue("an output device name (see --list-devices)"));
  app.add_flag("--list-devices", args.listDevices, "print the capture and output devices and exit");
  app.add_option("--mode", o.mode, "position of the mode switch at start")
      ->type_name("pitch|beat")
      ->check(oneOf({"pitch", "beat"}));
  app.add_option("--log", o.logFile, "append a session log (JSON lines) to FILE")
      ->type_name("FILE")
      ->check(textValue("a file to append the session log to"));
  app.add_option("--view", o.view, "start in the Tune view, the Piano view or a sampling pass")
      ->type_name("tune|piano|sampling")
      ->check(oneOf({"tune", "piano", "sampling"}));
  app.add_option("--piano", o.piano, "open this piano file: the Tune view tunes to its targets,\nthe Piano view shows its curves")
      ->type_name("FILE")
      ->check(textValue("a piano file"));
  CLI::Option* a4 = app.add_option("--a4", o.a4,
                                    "A4 for this run: the string reading and the Tune view\n"
                                    "(400-480; default the piano's, else 440)")
                        ->type_name("HZ")
                        ->check(a4Value());
  app.add_flag("--fast", o.fast, "simulated clock: waits pass at once (with --input)");
  app.add_option("--snapshot", o.snapshot, "save a picture of the panel when it closes")
      ->type_name("FILE.png")
      ->check(valueWhere("a file name ending in .png", [](const std::string& s) {
        std::string end = s.size() >= 4 ? s.substr(s.size() - 4) : s;
        for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s.size() >= 5 && end == ".png";
      }));
  app.add_option("--quit-after", o.quitAfter, "press Quit after N passes of the main loop")
      ->type_name("N")
      ->transform(wholeNumberIn(0, std::numeric_limits<int>::max(), "a whole number of passes, 0 or more"));
  // Refused here, before any window.
  app.callback([&args, a4] {
    refuseUnusablePiano(args.options.piano);
    args.options.a4Given = a4->count() > 0;
    if (!args.options.output.empty()) {
      if (const std::string why = soundOutputCheck(args.options.output); !why.empty()) refuse("--output: " + why);
    }
  });
}

// The command that was being parsed: the deepest subcommand chosen so far.
CLI::App* commandOf(CLI::App& app) {
  CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return at;
}

std::string nameOf(const CLI::App& app, const CLI::App* command) {
  return command == &app ? app.get_name() : app.get_name() + " " + command->get_name();
}

std::string commandList(const CLI::App& app) {
  std::string list;
  const std::vector<const CLI::App*> all = app.get_subcommands([](const CLI::App*) { return true; });
  for (size_t i = 0; i < all.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == all.size() ? " and " : ", ") + all[i]->get_name();
  }
  return list;
}

// What is wrong with the line, in one line that names the option at fault
// and what it takes. `unexpected`: the words CLI11 did not take.
std::string reasonOf(CLI::App& app, CLI::App& command, const CLI::Error& e,
                     const std::vector<std::string>& unexpected) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !unexpected.empty()) {
    const std::string& word = unexpected.front();
    if (word.rfind('-', 0) == 0) return "unknown option '" + word + "'";
    // The tuner takes no arguments: a word there is meant as a command.
    if (&command == &app) return "unknown command '" + word + "' (the commands are " + commandList(app) + ")";
    return "unexpected argument '" + word + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    if (const size_t given = what.find(" was given a disallowed flag override"); given != std::string::npos) {
      return "--" + what.substr(0, given) + " takes no value";
    }
    if (const size_t colon = what.find(": "); colon != std::string::npos && what.find("missing") != std::string::npos) {
      const std::string name = what.substr(0, colon);
      CLI::Option* option = command.get_option_no_throw(name);
      const std::string allowed = option != nullptr ? allowedValues(option) : std::string();
      return name + " needs a value" + (allowed.empty() ? "" : ": " + allowed);
    }
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    const std::string name = what.substr(0, what.find(" is required"));
    if (CLI::Option* option = command.get_option_no_throw(name); option != nullptr) {
      // Every command's arguments are sound files.
      if (option->get_positional()) return "no sound file given";
      return name + " " + option->get_type_name() + " is required: " + option->get_description();
    }
  }
  // A check's refusal comes as "--a4: needs ...".
  if (const size_t at = what.find(": needs ");
      at != std::string::npos && command.get_option_no_throw(what.substr(0, at)) != nullptr) {
    return what.substr(0, at) + what.substr(at + 1);
  }
  return what;
}

std::string refusalText(const std::string& command, const std::string& why) {
  return command + ": " + why + "\nsee " + command + " --help\n";
}

}  // namespace

void refuse(const std::string& why) { throw CLI::ValidationError(why); }

void refuseUnusablePiano(const std::string& file) {
  if (file.empty()) return;
  const PianoFileResult read = openPianoFile(file);
  if (!read.piano) refuse("--piano: " + read.error);
}

void refuseUnsaveablePiano(const std::string& file) {
  refuseUnusablePiano(file);
  if (const std::string why = pianoFileSaveRefusal(file); !why.empty()) refuse("--piano: " + why);
}

int refuseAfterParsing(const std::string& command, const std::string& why) {
  std::fputs(refusalText(command, why).c_str(), stderr);
  return 2;
}

ParsedCommandLine parseCommandLine(int argc, char** argv) {
  ParsedCommandLine result;
  TunerArgs tuner;
  CLI::App app(kDescription, "piano-tuning");
  app.formatter(std::make_shared<HelpFormatter>());
  // As before CLI11: an option given twice takes its last value, and a flag
  // takes no value ("--fast=yes" is refused).
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
  app.set_help_flag("-h,--help", "show this help and exit");
  app.set_version_flag("--version", std::string("piano-tuning ") + TUNING_VERSION + "\n" + kLicenceNotice,
                       "show the version and licence and exit");
  app.require_subcommand(0, 1);
  addTunerOptions(app, tuner);

  std::vector<Subcommand> commands;
  for (auto* add : kSubcommands) commands.push_back(add(app));
  app.footer("'piano-tuning COMMAND --help' shows the options of a command.");

  // Qt's options come out first: CLI11 would read "-platform" as six
  // single-letter flags.
  std::vector<std::string> words;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string word = argv[i];
    if (word == "--") {  // only file names follow, whatever they look like
      for (; i < argc && argv[i] != nullptr; ++i) words.emplace_back(argv[i]);
      break;
    }
    bool qt = false;
    for (const std::string_view name : kQtOptions) qt = qt || word == name;
    if (!qt) {
      words.push_back(word);
      continue;
    }
    if (i + 1 >= argc || argv[i + 1] == nullptr) {
      result.done = true;
      result.status = 2;
      result.err = refusalText(app.get_name(), word + " needs a value (an option of Qt's)");
      return result;
    }
    tuner.options.qtArgs.push_back(word);
    tuner.options.qtArgs.emplace_back(argv[++i]);
  }

  // CLI11 takes the words last first; after an ExtrasError of the program's
  // own it holds the words it did not expect.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  // A refusal is one line and where the help is, never the help itself: the
  // reason would scroll away above it.
  app.failure_message([&](const CLI::App*, const CLI::Error& e) {
    CLI::App* command = commandOf(app);
    const std::vector<std::string> unexpected = command == &app ? reversed : command->remaining();
    return refusalText(nameOf(app, command), reasonOf(app, *command, e, unexpected));
  });
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    result.done = true;
    std::ostringstream out;
    std::ostringstream err;
    // Help, -h and --version exit 0; every refusal 2.
    result.status = app.exit(e, out, err) == 0 ? 0 : 2;
    result.out = out.str();
    result.err = err.str();
    return result;
  }
  for (const Subcommand& command : commands) {
    if (command.parser->parsed()) {
      result.run = command.run;
      return result;
    }
  }
  result.tuner = tuner.options;
  result.listDevices = tuner.listDevices;
  return result;
}

int runCommandLine(int argc, char** argv) {
  ParsedCommandLine line = parseCommandLine(argc, argv);
  if (line.done) {
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    std::fflush(stdout);
    return line.status;
  }
  if (line.run) return line.run();
  if (line.listDevices) {
    std::string error;
    if (!waveInListDevices(stdout, &error)) {
      std::fprintf(stderr, "piano-tuning: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  // The log is opened once, here, before any window: a log that cannot be
  // kept is a bad command line.
  std::string reason;
  if (!sessionLogOpen(line.tuner.logFile, &reason)) {
    return refuseAfterParsing("piano-tuning",
                              "--log: cannot open the log file '" + line.tuner.logFile + "' for appending: " + reason);
  }
  return tunerMain(line.tuner);
}
