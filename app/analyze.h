// The headless analysis command: `piano-tuning analyze FILE... [options]`.
// Runs on each sound file exactly the analysis a pitch measurement runs on a
// captured record (the same functions, over the same measurement state),
// with the real panel loaded offscreen and never shown; opens no sound
// device.
#pragma once

// `argv[0]` is the command word "analyze" (main passes argc - 1, argv + 1);
// the rest are files and options:
//   --at SECONDS     start of the record in the file (default 0)
//   --shift N        samples skipped in the record (default 1000)
//   --points N       samples transformed, 1..65536 (default 65536)
//   --threshold T    sensitivity exponent (default 3)
//   --first-peak     take the first peak above 1710.6 Hz as the fundamental
//   --json           one JSON object per file and line instead of a table
// Results go to stdout, warnings and errors to stderr. Returns 0 when every
// file was analysed, 1 when a file could not be read (the others are still
// analysed) or the panel could not be loaded, 2 for a bad command line.
// Main thread only; starts the run-time itself.
int analyzeMain(int argc, char** argv);
