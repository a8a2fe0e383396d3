// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: one CLI11 parser for the tuner's options and
// every subcommand. `piano-tuning [OPTION]...` runs the tuner,
// `piano-tuning COMMAND ...` a subcommand (`piano-tuning --help` lists them,
// `piano-tuning COMMAND --help` shows one).
//
// Exit status: 0 after --help / -h / --version; 2 for a command line the
// program cannot use: an unknown option, a value out of range, a named
// file, device or source it cannot use. On stderr then two lines:
// "piano-tuning[ COMMAND]: <reason naming the option and what it takes>"
// and "see piano-tuning[ COMMAND] --help", never the help itself.
// Otherwise what the tuner or the subcommand returns (the tuner: 0 after a
// quit, -1 when it cannot start; a command that goes through files: 1 when
// one could not be read, the others done).
//
// Adding a subcommand `NAME`:
//   1. In app/NAME.cpp define `Subcommand addNameCommand(CLI::App& program)`:
//        auto options = std::make_shared<NameOptions>();
//        CLI::App* cmd = program.add_subcommand("NAME", "one line for --help");
//        cmd->add_option("--x", options->x, "what X does, 1-9")->type_name("N")
//            ->transform(wholeNumberIn(1, 9, "a whole number from 1 to 9"));
//        cmd->callback([options] { if (bad(*options)) refuse("--x needs ..."); });
//        return {cmd, [options] { return runName(*options); }};
//      Options are bound to storage the command owns (the shared_ptr). Each
//      value is checked as it is read (app/option_checks.h); the callback
//      checks what needs several values together or a file, once the line
//      is parsed, and refuses with the program's message text (exit 2);
//      `run` does the work and returns the exit status.
//   2. Declare it below and add it to kSubcommands in app/cli.cpp; the help
//      text lists it from there.
#pragma once

#include <functional>
#include <string>

#include "platform/runtime.h"

namespace CLI {
class App;
}

// A subcommand: its parser inside the program's and what runs once its
// command line is parsed (returns the exit status).
struct Subcommand {
  CLI::App* parser = nullptr;
  std::function<int()> run;
};

// Refuses the command line from inside a parser's callback: `why` (one line,
// naming the option) is printed after "piano-tuning[ COMMAND]: ", then where
// the help is; exit 2. Does not return.
[[noreturn]] void refuse(const std::string& why);

// Refuses a --piano FILE that cannot be used, with the message naming the
// file and the field at fault. A file that does not exist yet is a new
// piano (written when something is kept), unless its folder is missing.
void refuseUnusablePiano(const std::string& file);

// The same for a command that saves into FILE, which also refuses a file
// that could not be saved (read-only, or in a folder that cannot be
// written).
void refuseUnsaveablePiano(const std::string& file);

// The same for what only a run finds (a log that cannot be opened):
// `command` is "piano-tuning" or "piano-tuning COMMAND". Returns 2, the exit
// status.
int refuseAfterParsing(const std::string& command, const std::string& why);

// `piano-tuning analyze FILE... [--at S] [--shift N] [--points N]
// [--threshold T] [--first-peak] [--json] [--precise [--a4 HZ]]`
// (app/analyze.cpp): runs on each sound file exactly the analysis a pitch
// measurement runs on a captured record, with the real panel loaded
// offscreen and never shown; opens no sound device. --precise adds the
// string reading of the same record (JSON: one "string" member, last). Returns 0 when every file was analysed, 1 when a file could
// not be read (the others are still analysed) or the panel could not be
// loaded.
Subcommand addAnalyzeCommand(CLI::App& program);

// `piano-tuning follow SOUND [--key KEY] [--partial N] [--a4 HZ] [--piano FILE]
// [--keep] [--json]` (app/follow.cpp): the Tune view's reading on a sound
// file, one line per reading; with --keep (which needs --piano) each key held
// in tune for a second is kept in the piano file as the Tune view keeps it,
// one line more saying so. Returns 0, or 1 when the file cannot be read or a
// kept key cannot be written.
Subcommand addFollowCommand(CLI::App& program);

// `piano-tuning sample --piano FILE [--key KEY] [--a4 HZ] SOUND...`
// (app/piano.cpp): reads the single string in each sound file and adds it to
// the piano file (created with defaults when absent, with --a4 as its A4; a
// piano that has an A4 keeps it, --a4 then only reads this run's strings,
// which stderr says; a key sampled again is replaced), printing each
// reading; a sound in which more than one string sounds is not added (the
// window's Sample and sampling pass refuse it alike). Returns 0, or 1 when
// a file could not be read, held no string or several, or read as another
// key than --key (the others are still added) or the piano file could not
// be written.
Subcommand addSampleCommand(CLI::App& program);

// `piano-tuning curve [--piano FILE] [--a4 HZ] [--temperament NAME]
// [--temperament-octave F3-F4|A3-A4] [--octaves bass=A:B,middle=A:B,treble=A:B]
// [--size grand|upright] [--json]` (app/piano.cpp): the target of every key,
// as a table or one JSON object; the options override the file's settings.
// Returns 0.
Subcommand addCurveCommand(CLI::App& program);

// `piano-tuning checks [options as curve] [--json]` (app/piano.cpp): for
// every key the beat rates of its M3, M6, P4, P5, M10 and M17 upward on the
// targets, as a table (signed: + wide, - narrow) or one JSON object
// {"intervals": [{"lower": "F3", "upper": "A3", "interval": "M3",
// "partials": [5, 4], "rate": 6.9, "wide": true}, ...]}, rate in Hz. Returns 0.
Subcommand addChecksCommand(CLI::App& program);

// `piano-tuning beats SOUND [--interval LOWER:UPPER [--piano FILE]]
// [--json]` (app/beats.cpp): beat mode's beat counter on a sound file, one
// line per whole second of sound, each the rate over the sound up to that
// second: {"time": 3.0, "rate": 2.03, "confidence": 0.94}, rate and
// confidence to two decimals as the panel shows the rate. With --interval
// the two keys struck together are counted where their coinciding partials
// meet on the piano's targets (a typical grand's without --piano), each line
// also gives "target" (the rate the targets predict) and the text begins
// with a line naming the interval, its partials and the target. `rate` is null when there is no beat (a clean string,
// silence, noise, too little of the note yet, or the note has ended), and
// `confidence` (the share of the envelope's variation the beat explains,
// 0..1) is then 0.0. Text: one line per second ("3.0 s  2.03 beats/s
// confidence 0.94", or "3.0 s  - beats/s"). Returns 0, or 1 when the file
// cannot be read.
Subcommand addBeatsCommand(CLI::App& program);

// `piano-tuning calibrate [--seconds N] [--device NAME | --input
// tone:KEY,clock=PPM [--fast]]` (app/calibrate.cpp): counts the frames the
// capture device delivers against the monotonic clock for N seconds
// (default 60), prints the rate error in ppm with its standard uncertainty
// and, when twice that lies within 5 ppm, keeps it in the settings, where
// every live reading of that device takes it from. Returns 0 when stored, 1
// when the rate was not pinned (nothing stored) or the device failed; a
// file or a plain tone has no clock to measure (exit 2).
Subcommand addCalibrateCommand(CLI::App& program);

// `piano-tuning report --piano FILE --out FILE.pdf [--csv FILE.csv]`
// (app/report.cpp): the piano's tuning record, one A4 page: its name, the
// date, A4 and temperament, every key's pitch before and after with B, the
// curve and both states plotted; a piano without readings gets a page that
// says so. Returns 0, or 1 when a file could not be written.
Subcommand addReportCommand(CLI::App& program);

// A command line parsed, nothing run yet.
struct ParsedCommandLine {
  bool done = false;        // stop now with `status` (help, version, refused line)
  int status = 0;
  std::string out;          // for stdout (help, version)
  std::string err;          // for stderr (the reason and where the help is)
  RuntimeOptions tuner;     // the tuner's options, when no subcommand was given
  bool listDevices = false; // --list-devices
  std::function<int()> run; // the subcommand's run; empty for the tuner
};

ParsedCommandLine parseCommandLine(int argc, char** argv);

// The whole program: parses `argv`, then lists the devices, runs the tuner
// (opening its session log first) or runs the chosen subcommand. Returns the
// exit status.
int runCommandLine(int argc, char** argv);
