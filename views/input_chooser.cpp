// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The sound-input selector and the remembered choice (see input_chooser.h).
#include "views/input_chooser.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QSettings>

#include <cstdio>
#include <string>

#include "platform/runtime.h"
#include "platform/ui/panel_registry.h"
#include "platform/wavein_sources.h"
#include "views/input_choice.h"

namespace ui {

namespace {

// The user's settings of this program (on Linux ~/.config/piano-tuning/).
struct TuningSettings : QSettings {
  TuningSettings() : QSettings(QStringLiteral("piano-tuning"), QStringLiteral("piano-tuning")) {}
};

// The settings hold a choice as two strings, and useRememberedInput reads back the same two keys.
// If a key is renamed, choices already saved under the old name are no longer found.
const QString kSourceKey = QStringLiteral("input/source");
const QString kDeviceKey = QStringLiteral("input/device");
const QString kFolderKey = QStringLiteral("input/folder");

// The wave-input layer words its reasons for the command line; in the
// window the option's name means nothing.
std::string plain(std::string reason) {
  for (const char* prefix : {"--input: ", "--device: "}) {
    // rfind with position 0 matches only at the start, so "--input: no such file" becomes "no such
    // file" while the same text further in stays.
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, std::char_traits<char>::length(prefix));
  }
  return reason;
}

// Both keys are written on each call, so a new choice also clears the old one: after "tone:A4" the
// device is empty. The default capture device leaves both empty, which useRememberedInput takes as
// nothing remembered.
void remember(const InputChoice& choice) {
  TuningSettings s;
  s.setValue(kSourceKey, QString::fromStdString(choice.input));
  s.setValue(kDeviceKey, QString::fromStdString(choice.device));
  // Only a sound file updates the folder the file dialog starts in; a live choice from the menu
  // has an empty input and a tone has its prefix. For /music/a4.wav the stored folder is /music.
  if (!choice.input.empty() && choice.input.rfind("tone:", 0) != 0) {
    s.setValue(kFolderKey, QFileInfo(QString::fromStdString(choice.input)).absolutePath());
  }
}

void showSourceEverywhere() {
  for (auto& [handle, panel] : panels()) {
    if (!panel.root) continue;
    // No meta-object of its own: findChildren<InputChooser*> would take
    // every tool button for one (the Piano menu too).
    for (QToolButton* b : panel.root->findChildren<QToolButton*>()) {
      if (auto* chooser = dynamic_cast<InputChooser*>(b)) chooser->showSource();
    }
  }
}

// The keys the test tone offers: every A, and the top key.
const char* const kToneKeys[] = {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "C8"};

// The panel file names the chooser by its class; the loader builds it from here.
[[maybe_unused]] const bool kChooserRegistered =
    registerControlClass(QStringLiteral("InputChooser"), [](QWidget* parent) -> QWidget* { return new InputChooser(parent); });

}  // namespace

// Switches the running input first and records the choice only if that worked, so a failed switch
// leaves the settings and the runtime options as they were. The result says whether the switch
// succeeded.
bool applyInputChoice(const InputChoice& choice) {
  std::string error;
  // live decides which field counts: the device name, where an empty one means the default device,
  // or else the file path or tone text.
  const bool ok = choice.live ? waveInSwitchToDevice(choice.device, &error) : waveInSwitchSource(choice.input, &error);
  if (ok) {
    remember(choice);
    RuntimeOptions& options = runtimeOptions();
    options.input = choice.input;
    options.device = choice.device;
  } else {
    // The source name is asked for after the failed attempt, so the message names the source
    // reported at that point.
    waveInSetSwitchProblem("Input not changed: " + plain(error) + "; still using the " + waveInSourceName());
  }
  // Needed after a failure too, so that each chooser's label agrees with the source now reported.
  showSourceEverywhere();
  return ok;
}

// The button is the menu's parent, so Qt deletes the two together. The one menu is kept and
// refilled at each opening.
InputChooser::InputChooser(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setToolTip(QStringLiteral("Where the sound comes from: a capture device, a sound file or the test tone"));
  // The menu is popped up, not run: a nested event loop inside a sleep
  // would stall the measurement while the menu is open.
  connect(this, &QToolButton::clicked, this, &InputChooser::openMenu);
  showSource();
}

// The source may have changed since the label was last set, so it is set again before the button
// appears.
void InputChooser::showEvent(QShowEvent* event) {
  showSource();
  QToolButton::showEvent(event);
}

void InputChooser::showSource() {
  const QString name = QString::fromStdString(waveInSourceName());
  const QString full = QStringLiteral("Input: %1 \u25be").arg(name);
  // The width limit less 16 pixels, but at least 120, or 320 when no limit is set: a limit of 200
  // gives 184, and 100 gives 84, raised to 120. Cutting in the middle keeps both "Input:" and the
  // arrow.
  const int room = std::max(120, maximumWidth() < QWIDGETSIZE_MAX ? maximumWidth() - 16 : 320);
  setText(fontMetrics().elidedText(full, Qt::ElideMiddle, room));
}

void InputChooser::openMenu() { buildMenu()->popup(mapToGlobal(QPoint(0, height()))); }

// Refills the menu from the current source and devices. clear() deletes the old entries, so action
// pointers taken from an earlier build must not be used after this call.
QMenu* InputChooser::buildMenu() {
  menu_->clear();
  const std::string current = waveInSourceName();
  // One exclusive group spans the menu and the tone submenu, so at most one entry is ticked across
  // both.
  auto* group = new QActionGroup(menu_);
  const auto offer = [&](QMenu* into, const QString& text, bool checked, const InputChoice& choice) {
    QAction* a = into->addAction(text);
    a->setCheckable(true);
    a->setChecked(checked);
    group->addAction(a);
    // The choice is captured by value because the action outlives this call. A click only queues
    // the switch; applyInputChoice runs when the queue is worked off.
    connect(a, &QAction::triggered, this, [choice] { enqueueUserAction([choice] { applyInputChoice(choice); }); });
  };
  menu_->addSection(QStringLiteral("Capture device"));
  // The ticks rely on the exact wording of waveInSourceName; if that changes, entries still switch
  // the input but lose their tick.
  offer(menu_, QStringLiteral("Default capture device"), current == "default capture device", {true, "", ""});
  const std::vector<std::string> devices = waveInDeviceNames();
  for (const std::string& d : devices) {
    offer(menu_, QString::fromStdString(d), current == "capture device " + d, {true, d, ""});
  }
  if (devices.empty()) menu_->addAction(QStringLiteral("(no capture device found)"))->setEnabled(false);
  menu_->addSection(QStringLiteral("Sound file"));
  connect(menu_->addAction(QStringLiteral("Open a sound file\u2026")), &QAction::triggered, this,
          &InputChooser::chooseFile);
  QMenu* tones = menu_->addMenu(QStringLiteral("Test tone"));
  for (const char* key : kToneKeys) {
    offer(tones, QString::fromLatin1(key), current == std::string("test tone ") + key,
          {false, "", std::string("tone:") + key});
  }
  return menu_;
}

void InputChooser::fileChosen(const QString& file) {
  const std::string path = file.toStdString();
  enqueueUserAction([path] { applyInputChoice({false, "", path}); });
}

// The dialog is opened, not executed, for the same reason as the menu; the
// chosen file is queued like any other choice.
void InputChooser::chooseFile() {
  TuningSettings s;
  auto* dialog = new QFileDialog(window(), QStringLiteral("Play a sound file as the input"),
                                 s.value(kFolderKey).toString(),
                                 QStringLiteral("Sound files (*.wav *.flac *.ogg *.aif *.aiff *.au);;All files (*)"));
  // Each call makes a new dialog, and without this closed ones would pile up under the window.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  connect(dialog, &QFileDialog::fileSelected, this, &InputChooser::fileChosen);
  dialog->open();
}

}  // namespace ui

using namespace ui;

void useRememberedInput() {
  RuntimeOptions& options = runtimeOptions();
  if (!options.input.empty() || !options.device.empty()) return;  // the command line wins
  TuningSettings s;
  // Tried on a copy, so the run's own options change only once waveInConfigure has accepted the
  // remembered input.
  RuntimeOptions remembered = options;
  remembered.input = s.value(kSourceKey).toString().toStdString();
  remembered.device = s.value(kDeviceKey).toString().toStdString();
  if (remembered.input.empty() && remembered.device.empty()) return;
  std::string error;
  if (!waveInConfigure(remembered, &error)) {
    waveInSetSwitchProblem("The input chosen last time cannot be used: " + plain(error) +
                           "; using the default capture device");
    // Returns without writing the settings, which keeps the remembered choice for the next run.
    return;
  }
  options.input = remembered.input;
  options.device = remembered.device;
}

// -------------------------------------------------------------- test access

namespace {
InputChooser* chooserOf(int panel, int control) {
  Control* c = findControl(panel, control);
  return c ? dynamic_cast<InputChooser*>(c->widget.data()) : nullptr;
}

// Entries of `menu` as "Text", and those of its submenus as "Menu/Text".
void collect(QMenu* menu, const QString& prefix, std::vector<std::pair<std::string, QAction*>>* out) {
  for (QAction* a : menu->actions()) {
    // Section headings are separators in Qt, so they are skipped here too.
    if (a->isSeparator() || a->text().isEmpty()) continue;
    if (QMenu* sub = a->menu()) {
      collect(sub, prefix + sub->title() + QLatin1Char('/'), out);
    } else {
      out->emplace_back((prefix + a->text()).toStdString(), a);
    }
  }
}
}  // namespace

std::string uiInputChooserText(int panel, int control) {
  InputChooser* chooser = chooserOf(panel, control);
  return chooser ? chooser->text().toStdString() : "";
}

std::vector<std::string> uiInputMenuEntries(int panel, int control) {
  std::vector<std::string> out;
  InputChooser* chooser = chooserOf(panel, control);
  if (!chooser) return out;
  std::vector<std::pair<std::string, QAction*>> entries;
  collect(chooser->buildMenu(), QString(), &entries);
  // The text's own parentheses stay, so the disabled "(no capture device found)" is listed as
  // "((no capture device found))".
  for (const auto& [text, action] : entries) out.push_back(action->isEnabled() ? text : "(" + text + ")");
  return out;
}

// Matches the text without the added parentheses, such as "Test tone/A4", and skips disabled
// entries. True means the entry was triggered, not that the input has switched.
bool uiChooseInputEntry(int panel, int control, const std::string& entry) {
  InputChooser* chooser = chooserOf(panel, control);
  if (!chooser) return false;
  std::vector<std::pair<std::string, QAction*>> entries;
  collect(chooser->buildMenu(), QString(), &entries);
  for (const auto& [text, action] : entries) {
    if (text == entry && action->isEnabled()) {
      action->trigger();
      return true;
    }
  }
  return false;
}

// True means only that a chooser was found and the path queued; whether the file can be used shows
// when applyInputChoice runs.
bool uiChooseInputFile(int panel, int control, const std::string& path) {
  InputChooser* chooser = chooserOf(panel, control);
  if (!chooser) return false;
  chooser->fileChosen(QString::fromStdString(path));
  return true;
}
