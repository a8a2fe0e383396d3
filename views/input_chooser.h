// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's sound-input selector: a button beside the status line that
// names the source and offers, in a menu, the capture devices, a sound file
// and the test tone. A choice is queued like a commit and made where
// callbacks run; the source then changes as waveInSwitchSource changes it,
// and a choice that works is remembered for the next run.
#pragma once

#include <QToolButton>

#include <string>

class QMenu;

namespace ui {

class InputChooser : public QToolButton {
 public:
  explicit InputChooser(QWidget* parent = nullptr);
  // Shows the source now in use.
  void showSource();
  // Fills the menu with what is on offer now (devices come and go).
  QMenu* buildMenu();
  // Queues the file picked in the file dialog as the new input.
  void fileChosen(const QString& path);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void openMenu();
  void chooseFile();

  QMenu* menu_;
};

// A choice as the menu makes it: `device` set for a capture device ("" and
// `live` for the default one), else `input` (a file path or "tone:KEY").
struct InputChoice {
  bool live = false;
  std::string device;
  std::string input;
};
// Switches to `choice`; true when it took effect (and is now remembered).
// Otherwise the status line says why and the old source plays on.
bool applyInputChoice(const InputChoice& choice);

}  // namespace ui
