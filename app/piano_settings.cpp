// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano from the window: what the Piano menu and the settings form
// hand over, done to the open piano's file (through updatePianoFile, so a
// change is saved at once, under the file's lock and whole) and shown at
// once: the Piano view, the Tune view's targets (its session is made anew
// for the next pass), the settings form and the menu's button. Each says on
// the status line what it did.
#include "app/piano_settings.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/open_piano.h"
#include "app/piano_sampling.h"
#include "app/view_choice.h"
#include "core/tuner.h"
#include "piano/keys.h"
#include "piano/piano_file.h"
#include "piano/piano_folder.h"
#include "piano/targets.h"
#include "piano/temperament.h"
#include "views/piano_menu.h"
#include "views/piano_settings.h"
#include "views/piano_view.h"

namespace {

namespace fs = std::filesystem;

// The form's octave lists keep this order. The table limits only what is offered: applySetting
// checks a chosen type with octaveTypeAllowed, not against this table.
constexpr OctaveType kOctaveTypes[] = {{2, 1}, {3, 1}, {4, 1}, {4, 2}, {6, 3}, {10, 5}};

// Filters the table by register, so a type appears in a register's list exactly when applySetting
// would accept it there.
std::vector<std::string> typesOf(Register reg) {
  std::vector<std::string> out;
  for (const OctaveType t : kOctaveTypes) {
    if (octaveTypeAllowed(reg, t)) out.push_back(octaveTypeText(t));
  }
  return out;
}

// These words must stay the same as the entries of `sizes` in settingsState and the "upright" that
// applySetting compares with.
std::string sizeText(PianoSize size) { return size == PianoSize::Grand ? "grand" : "upright"; }

// Rounds for display only: 441.26 reads "441.3 Hz" while the piano keeps the full number.
std::string hz(double a4) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f Hz", a4);
  return text;
}

// Changes the open piano's file; false (and the status line says why) when
// that could not be done.
bool changeOpenPiano(const std::string& what, const std::function<void(Piano&)>& change) {
  // Unlike sampling, which falls back to a default piano, a setting is refused when no piano is
  // open, so no file comes into being through the form.
  if (openPiano().empty()) {
    reportPianoNews("No piano open: Piano \u25b8 New piano\u2026 or Open piano\u2026 first", true);
    return false;
  }
  // `change` works on the piano updatePianoFile hands it, not on a copy the form was filled from,
  // so the other fields keep what the file holds. Returning true asks for the save even when the
  // value is the same as before.
  const PianoUpdate u = updatePianoFile(openPiano(), [&](Piano& p) {
    change(p);
    return true;
  });
  if (!u.error.empty()) {
    reportPianoNews("Piano file not changed: " + u.error, true);
    // The form may still show the value the user just entered; filling it again from the file
    // takes that value back.
    pianoSettingsRefresh();
    return false;
  }
  // `u.piano` is the piano after the change, so a rename already speaks under the new name:
  // "Parlour: named Parlour, saved". A piano without a name goes by its file's stem.
  reportPianoNews((u.piano.name.empty() ? fs::path(openPiano()).stem().string() : u.piano.name) + ": " + what +
                      ", saved",
                  false);
  notePianoChanged();
  pianoSettingsRefresh();
  pianoViewRefresh();
  return true;
}

// Turns one field's change into one update of the file. Text that its parser does not accept
// changes nothing and leaves the status line alone.
void applySetting(const PianoSettingChange& c) {
  switch (c.setting) {
    case PianoSetting::Name:
      if (c.text.empty()) {
        reportPianoNews("A piano needs a name: the old one is kept", true);
        // Puts the old name back into the emptied field; the file is not touched.
        pianoSettingsRefresh();
        return;
      }
      changeOpenPiano("named " + c.text, [&](Piano& p) { p.name = c.text; });
      return;
    case PianoSetting::Size:
      changeOpenPiano("a " + c.text, [&](Piano& p) { p.size = c.text == "upright" ? PianoSize::Upright : PianoSize::Grand; });
      return;
    case PianoSetting::A4:
      // Written as a negated range so that NaN is turned away too, since every comparison with NaN
      // is false. 400 and 480 themselves pass.
      if (!(c.number >= 400.0 && c.number <= 480.0)) return;  // the field holds it there
      // A4 set in the window is the piano's from now on, this run's too.
      if (changeOpenPiano("A4 = " + hz(c.number), [&](Piano& p) { p.a4 = c.number; })) endA4ForThisRun();
      return;
    case PianoSetting::Temperament:
      if (const auto t = temperamentFromName(c.text)) {
        changeOpenPiano("temperament " + c.text, [&](Piano& p) { p.temperament = *t; });
      }
      return;
    case PianoSetting::Tonic:
      if (const auto pc = pitchClassFromName(c.text)) {
        changeOpenPiano("temperament on " + c.text, [&](Piano& p) { p.tonic = *pc; });
      }
      return;
    case PianoSetting::TemperamentOctave:
      if (const auto o = temperamentOctaveFromText(c.text)) {
        changeOpenPiano("temperament octave " + c.text, [&](Piano& p) { p.temperamentOctave = *o; });
      }
      return;
    case PianoSetting::Bass:
    case PianoSetting::Middle:
    case PianoSetting::Treble:
      if (const auto type = octaveTypeFromText(c.text)) {
        // The three registers share this case: `reg` picks the rule to check, the name to report
        // and the field to write, so all three must follow the same mapping.
        const Register reg = c.setting == PianoSetting::Bass     ? Register::Bass
                             : c.setting == PianoSetting::Middle ? Register::Middle
                                                                 : Register::Treble;
        if (!octaveTypeAllowed(reg, *type)) return;
        changeOpenPiano(std::string(registerName(reg)) + " octaves " + c.text, [&](Piano& p) {
          (reg == Register::Bass ? p.octaves.bass : reg == Register::Middle ? p.octaves.middle : p.octaves.treble) =
              *type;
        });
      }
      return;
  }
}

// Makes `path` the open piano and shows it.
void open(const std::string& path, const std::string& what) {
  // This comes first because the refresh below finds the piano through openPiano().
  setOpenPiano(path);
  const PianoFileResult read = openPianoFile(path);
  // The count is left out when the file cannot be read; with one string the line ends ": 1 string
  // sampled".
  reportPianoNews(what + " " + path + (read.piano ? ": " + std::to_string(read.piano->strings.size()) + (read.piano->strings.size() == 1 ? " string" : " strings") + " sampled" : ""),
                  false);
  pianoSettingsRefresh();
  chooseView(ShownView::Piano);
}

void menuChosen(const PianoMenuChoice& c) {
  switch (c.action) {
    case PianoMenuAction::New: {
      // updatePianoFile would work on a file already there, and an old piano would then be
      // announced as new.
      if (fs::exists(c.file)) {
        reportPianoNews(c.file + " is there already: open it, or give the new piano another name", true);
        return;
      }
      // A new piano with the default settings, named after its file.
      const PianoUpdate u = updatePianoFile(c.file, [](Piano&) { return true; });
      if (!u.error.empty()) {
        reportPianoNews("No new piano: " + u.error, true);
        return;
      }
      open(c.file, "New piano");
      // The settings form is in the Piano view, which open() has just chosen, so the focus is set
      // after it.
      PianoSettingsFocus();
      return;
    }
    case PianoMenuAction::Open:
    case PianoMenuAction::Recent: {
      // Read before anything is switched: a file that cannot be read leaves the present piano
      // open.
      const PianoFileResult read = readPianoFile(c.file);
      if (!read.piano) {
        reportPianoNews("Not opened: " + read.error, true);
        return;
      }
      open(c.file, "Opened");
      return;
    }
    case PianoMenuAction::SaveAs: {
      if (fs::exists(c.file)) {
        reportPianoNews(c.file + " is there already: choose another name (the piano is left as it was)", true);
        return;
      }
      // With no piano open, this default piano, named after the chosen file, is what gets saved.
      Piano piano;
      piano.name = fs::path(c.file).stem().string();
      if (!openPiano().empty()) {
        const PianoFileResult read = openPianoFile(openPiano());
        if (!read.piano) {
          reportPianoNews("Not saved: " + read.error, true);
          return;
        }
        // For example, "parlour" from a file with the stem parlour, saved as hall, becomes "hall",
        // while a piano named "Church" stays "Church".
        const std::string oldName = read.piano->name;
        piano = *read.piano;
        // A name the piano only had from its file goes with the file.
        if (oldName.empty() || oldName == fs::path(openPiano()).stem().string()) {
          piano.name = fs::path(c.file).stem().string();
        }
      }
      // Replaces the whole piano, strings included, which is why an existing file was refused
      // above.
      const PianoUpdate u = updatePianoFile(c.file, [&](Piano& p) {
        p = piano;
        return true;
      });
      if (!u.error.empty()) {
        reportPianoNews("Not saved: " + u.error, true);
        return;
      }
      // The copy is now the open piano, so later changes go to it and the earlier file stays as it
      // was.
      open(c.file, "Saved as");
      return;
    }
    case PianoMenuAction::Settings:
      chooseView(ShownView::Piano);
      PianoSettingsFocus();
      return;
    case PianoMenuAction::SamplingPass: chooseView(ShownView::Sampling); return;
  }
}

// Without a readable open piano the fields show the defaults of a fresh Piano and `open` stays
// false.
PianoSettingsState settingsState() {
  PianoSettingsState s;
  s.sizes = {"grand", "upright"};
  for (const Temperament t : allTemperaments()) s.temperaments.emplace_back(temperamentName(t));
  for (int pc = 0; pc < 12; ++pc) s.tonics.emplace_back(pitchClassName(pc));
  s.temperamentOctaves = {std::string(temperamentOctaveText(TemperamentOctave::F3F4)),
                          std::string(temperamentOctaveText(TemperamentOctave::A3A4))};
  s.basses = typesOf(Register::Bass);
  s.middles = typesOf(Register::Middle);
  s.trebles = typesOf(Register::Treble);
  Piano piano;
  if (!openPiano().empty()) {
    const PianoFileResult read = openPianoFile(openPiano());
    if (read.piano) {
      piano = *read.piano;
      s.open = true;
      s.file = openPiano();
    } else {
      // Here `file` carries the error text instead of a path, so check `open` before using it as
      // one.
      s.file = read.error;
    }
  }
  s.name = piano.name;
  s.size = sizeText(piano.size);
  s.a4 = piano.a4;
  // The A4 field keeps the file's value; the pitch in force for this run appears only in this
  // note.
  if (a4ForThisRun() && s.open) s.a4Note = hz(runA4()) + " for this run (--a4)";
  s.temperament = temperamentName(piano.temperament);
  s.tonic = pitchClassName(piano.tonic);
  s.temperamentOctave = temperamentOctaveText(piano.temperamentOctave);
  s.bass = octaveTypeText(piano.octaves.bass);
  s.middle = octaveTypeText(piano.octaves.middle);
  s.treble = octaveTypeText(piano.octaves.treble);
  return s;
}

}  // namespace

// The handlers go in before the first refresh fills the form and the menu.
void pianoSettingsSetUp() {
  PianoMenuSetFolder(pianoFolder({}).string());
  PianoMenuSetHandler(menuChosen);
  PianoSettingsSetHandler(applySetting);
  PianoViewSetSavedHandler([](const std::string& file, bool saved) {
    reportPianoNews(saved ? "Plot saved to " + file : "Plot not saved: " + file + " cannot be written", !saved);
  });
  pianoSettingsRefresh();
}

void pianoSettingsRefresh() {
  // One reading of the file serves both the form and the menu, so they cannot disagree.
  const PianoSettingsState s = settingsState();
  PianoSettingsUpdate(s);
  // The menu gets empty strings when no piano is open, which also keeps an error text in `file`
  // from showing as a path.
  PianoMenuShowPiano(s.open ? (s.name.empty() ? fs::path(s.file).stem().string() : s.name) : std::string(),
                     s.open ? s.file : std::string());
}
