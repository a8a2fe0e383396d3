// The program's command line (see cli.h). CLI11 knows the options' shapes
// (which take a value, which exclude each other, the subcommands, help and
// version); the values' own rules are checked in each command's callback,
// so their messages stay the program's own.
#include "app/cli.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "core/session_log.h"
#include "core/tuner.h"
#include "platform/wavein_sources.h"
#include "tuning/piano_file.h"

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
    addBeatsCommand,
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
  std::string quitAfter;
  bool listDevices = false;
};

void addTunerOptions(CLI::App& app, TunerArgs& args) {
  RuntimeOptions& o = args.options;
  app.add_option("--input", o.input,
                 "sound source: a sound file, or tone:KEY|FREQ[,...]\n(default: the live capture device)")
      ->type_name("SOURCE");
  CLI::Option* device =
      app.add_option("--device", o.device, "live capture device to use (see --list-devices)")->type_name("NAME");
  // A live device and another source cannot both be listened to.
  device->excludes("--input");
  app.add_flag("--list-devices", args.listDevices, "print the capture devices and exit");
  app.add_option("--mode", o.mode, "position of the mode switch at start")->type_name("pitch|beat");
  app.add_option("--log", o.logFile, "append a session log (JSON lines) to FILE")->type_name("FILE");
  app.add_option("--view", o.view, "start in the Tune view or the Piano view")->type_name("tune|piano");
  app.add_option("--piano", o.piano, "open this piano file: the Tune view tunes to its targets,\nthe Piano view shows its curves")
      ->type_name("FILE");
  app.add_option("--a4", o.a4, "A4 for the string reading and the Tune view (400-480, default 440)")
      ->type_name("HZ");
  app.add_flag("--fast", o.fast, "simulated clock: waits pass at once (with --input)");
  app.add_option("--snapshot", o.snapshot, "save a picture of the panel when it closes")->type_name("FILE.png");
  app.add_option("--quit-after", args.quitAfter, "press Quit after N passes of the main loop")->type_name("N");
  app.callback([&args] {
    RuntimeOptions& options = args.options;
    const std::string& s = options.snapshot;
    if (!s.empty()) {
      std::string end = s.size() >= 4 ? s.substr(s.size() - 4) : s;
      for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (s.size() < 5 || end != ".png") {
        refuse("--snapshot needs a file name ending in .png, not '" + s + "'");
      }
    }
    if (!args.quitAfter.empty()) {
      const std::string& text = args.quitAfter;
      int n = -1;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || end != text.data() + text.size() || n < 0) {
        refuse("--quit-after needs a whole number of passes >= 0, not '" + text + "'");
      }
      options.quitAfter = n;
    }
    if (!options.mode.empty() && options.mode != "pitch" && options.mode != "beat") {
      refuse("--mode is 'pitch' or 'beat', not '" + options.mode + "'");
    }
    if (!options.view.empty() && options.view != "tune" && options.view != "piano") {
      refuse("--view is 'tune' or 'piano', not '" + options.view + "'");
    }
    if (!options.piano.empty()) {
      // Refused here, before any window: the message names the file and
      // the field at fault.
      const PianoFileResult read = openPianoFile(options.piano);
      if (!read.piano) refuse(read.error);
    }
    if (!(options.a4 >= 400.0 && options.a4 <= 480.0)) {
      refuse("--a4 needs a frequency from 400 to 480 Hz");
    }
  });
}

// The command that was being parsed: the deepest subcommand chosen so far.
const CLI::App* commandOf(const CLI::App& app) {
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return at;
}

// CLI11's reason in the words the program has always used, for the
// refusals people meet most; any other reason is CLI11's own.
std::string reasonOf(const CLI::ParseError& e, const std::vector<std::string>& unexpected) {
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !unexpected.empty()) {
    return "unknown option '" + unexpected.front() + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    if (const size_t colon = what.find(": "); colon != std::string::npos && what.find("missing") != std::string::npos) {
      return "option '" + what.substr(0, colon) + "' needs a value";
    }
    if (const size_t given = what.find(" was given a disallowed flag override"); given != std::string::npos) {
      return "option '--" + what.substr(0, given) + "' takes no value";
    }
  }
  return what;
}

std::string nameOf(const CLI::App& app, const CLI::App* command) {
  return command == &app ? app.get_name() : app.get_name() + " " + command->get_name();
}

}  // namespace

void refuse(const std::string& why) { throw CLI::ValidationError(why); }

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
      result.err = "piano-tuning: option '" + word + "' needs a value\n" + app.help();
      return result;
    }
    tuner.options.qtArgs.push_back(word);
    tuner.options.qtArgs.emplace_back(argv[++i]);
  }

  result.usage = app.help();
  // CLI11 takes the words last first; after an ExtrasError of the program's
  // own it holds the words it did not expect.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    result.done = true;
    if (e.get_exit_code() == 0) {  // --help, -h, --version
      result.status = 0;
      result.out = dynamic_cast<const CLI::CallForVersion*>(&e) != nullptr ? std::string(e.what()) + "\n" : app.help();
      return result;
    }
    const CLI::App* command = commandOf(app);
    result.status = 2;
    const std::vector<std::string> unexpected = command == &app ? reversed : command->remaining();
    result.err = nameOf(app, command) + ": " + reasonOf(e, unexpected) + "\n" + app.help();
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
    std::fprintf(stderr, "piano-tuning: cannot open the log file '%s' for appending: %s\n%s",
                 line.tuner.logFile.c_str(), reason.c_str(), line.usage.c_str());
    return 2;
  }
  return tunerMain(line.tuner);
}
