// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/open_piano.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "piano/piano_file.h"
#include "piano/piano_folder.h"
#include "platform/runtime.h"

namespace {

// Keeps the open piano's path in runtimeOptions() and joins two shared values to it: a change
// counter, and a flag that, once set, takes --a4 out of force for the rest of the run. pianoA4()
// caches its value against the counter, so code that writes the open file must call
// notePianoChanged(), or runA4() goes on returning the old A4.
int gChanges = 0;
bool gA4Ended = false;

// The open piano's A4 as its file holds it, read again only after a change.
double pianoA4() {
  // The counter starts at 0, so -1 makes the first call read the file.
  static int readAt = -1;
  static double a4 = 440.0;
  if (readAt != gChanges) {
    readAt = gChanges;
    // Set back first, so an unreadable file gives 440 and not the previous piano's A4.
    a4 = 440.0;
    if (!openPiano().empty()) {
      const PianoFileResult read = openPianoFile(openPiano());
      if (read.piano) a4 = read.piano->a4;
    }
  }
  return a4;
}

std::string hz(double a4) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f Hz", a4);
  return text;
}

}  // namespace

const std::string& openPiano() { return runtimeOptions().piano; }

void setOpenPiano(const std::string& path) {
  runtimeOptions().piano = path;
  gA4Ended = true;
  notePianoChanged();
}

std::string openPianoOrDefault() {
  std::string& path = runtimeOptions().piano;
  if (path.empty()) {
    const std::filesystem::path folder = pianoFolder({});
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // path refers to the runtime options themselves, so this assignment opens the file. gA4Ended
    // is left alone: unlike after setOpenPiano(), --a4 keeps its hold.
    path = (folder / "piano.json").string();
    notePianoChanged();
  }
  return path;
}

bool a4ForThisRun() { return runtimeOptions().a4Given && !gA4Ended; }

double runA4() {
  if (a4ForThisRun() || openPiano().empty()) return runtimeOptions().a4;
  return pianoA4();
}

std::string a4ForThisRunNote() {
  if (!a4ForThisRun() || openPiano().empty()) return {};
  return "A4 = " + hz(runtimeOptions().a4) + " for this run (--a4); " +
         std::filesystem::path(openPiano()).filename().string() + " keeps " + hz(pianoA4());
}

void endA4ForThisRun() {
  gA4Ended = true;
  notePianoChanged();
}

int pianoChanges() { return gChanges; }

void notePianoChanged() { ++gChanges; }
