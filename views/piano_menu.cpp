// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Piano menu and its file dialogs (see piano_menu.h).
#include "views/piano_menu.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QToolButton>

#include <algorithm>

#include "platform/ui/panel_registry.h"

namespace ui {

namespace {

// Runs the piano button, its menu and its file dialogs, and turns what the user picks into queued
// choices for one handler. Entries that need a file go through ask, which opens a dialog and calls
// hand once a file is selected; the others call hand directly. The handler, the folder and the
// piano's name are function-local statics shared by all the buttons, while the recent files live
// in the settings. The test functions at the end drive the same actions and signals as a user
// would.
constexpr int kRecentKept = 8;
const QString kRecentKey = QStringLiteral("pianos/recent");

// Fixes the organisation and application names, so every reader and writer of the recent list
// opens the same store. Instances are short-lived temporaries, and QSettings writes pending
// changes when it is destroyed.
struct TuningSettings : QSettings {
  TuningSettings() : QSettings(QStringLiteral("piano-tuning"), QStringLiteral("piano-tuning")) {}
};

std::function<void(const PianoMenuChoice&)>& handler() {
  static std::function<void(const PianoMenuChoice&)> h;
  return h;
}

QString& folder() {
  static QString f;
  return f;
}

QString& pianoName() {
  static QString n;
  return n;
}

void hand(PianoMenuAction action, const std::string& file) {
  const PianoMenuChoice choice{action, file};
  // The choice is copied into the queued action, but the handler is looked up only when the action
  // runs: a handler replaced in between gets the choice, and with none set it is dropped.
  enqueueUserAction([choice] { if (handler()) handler()(choice); }, /*prompt=*/true);
}

QStringList recentFiles() {
  QStringList kept;
  for (const QString& f : TuningSettings().value(kRecentKey).toStringList()) {
    // Filtering happens on each read, so a file that has gone missing disappears from the menu
    // without the settings being touched. Of duplicates the first, and so the newest, is kept.
    if (QFileInfo(f).isFile() && !kept.contains(f)) kept << f;
  }
  return kept;
}

class PianoMenu : public QToolButton {
 public:
  explicit PianoMenu(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setToolTip(QStringLiteral("The piano: a new one, another, this one under a new name, its settings, a sampling pass"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Popped up, never run: a nested event loop would stall the tuner.
    connect(this, &QToolButton::clicked, this, [this] { buildMenu()->popup(mapToGlobal(QPoint(0, height()))); });
    // The window's shortcuts, whichever control has the focus.
    const auto shortcut = [this](const QKeySequence& keys, PianoMenuAction action) {
      auto* a = new QAction(this);
      a->setShortcut(keys);
      a->setShortcutContext(Qt::WindowShortcut);
      connect(a, &QAction::triggered, this, [this, action] { ask(action); });
      addAction(a);
    };
    shortcut(QKeySequence::New, PianoMenuAction::New);
    shortcut(QKeySequence::Open, PianoMenuAction::Open);
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), PianoMenuAction::SaveAs);
    // The name may have been set before this button existed, so it is read here; later changes
    // arrive through PianoMenuShowPiano.
    showPiano();
  }

  void showPiano() {
    const QString name = pianoName().isEmpty() ? QStringLiteral("no piano open") : pianoName();
    // Eliding in the middle keeps both the leading label and the menu arrow visible when a long
    // name exceeds 200 pixels.
    setText(fontMetrics().elidedText(QStringLiteral("P&iano: %1 \u25be").arg(name), Qt::ElideMiddle, 200));
  }

  // Rebuilds the one menu from scratch, so the recent files are current at each opening. Clearing
  // deletes the old actions: pointers taken from an earlier build must not be used after another
  // call.
  QMenu* buildMenu() {
    menu_->clear();
    const auto entry = [&](QMenu* into, const QString& text, const QKeySequence& keys, auto act) {
      QAction* a = into->addAction(text);
      if (!keys.isEmpty()) a->setShortcut(keys);
      connect(a, &QAction::triggered, this, act);
      return a;
    };
    entry(menu_, QStringLiteral("&New piano\u2026"), QKeySequence::New, [this] { ask(PianoMenuAction::New); });
    entry(menu_, QStringLiteral("&Open piano\u2026"), QKeySequence::Open, [this] { ask(PianoMenuAction::Open); });
    entry(menu_, QStringLiteral("Save piano &as\u2026"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
          [this] { ask(PianoMenuAction::SaveAs); });
    QMenu* recent = menu_->addMenu(QStringLiteral("&Recent pianos"));
    const QStringList files = recentFiles();
    for (const QString& f : files) {
      // A copy for the lambda to own, since the menu outlives this loop and its list.
      const std::string file = f.toStdString();
      entry(recent, f, {}, [file] { hand(PianoMenuAction::Recent, file); });
    }
    if (files.isEmpty()) recent->addAction(QStringLiteral("(none yet)"))->setEnabled(false);
    menu_->addSeparator();
    entry(menu_, QStringLiteral("Piano &settings"), {}, [] { hand(PianoMenuAction::Settings, ""); });
    entry(menu_, QStringLiteral("Sampling &pass"), {}, [] { hand(PianoMenuAction::SamplingPass, ""); });
    return menu_;
  }

  // The dialog is opened, not executed; the file chosen is handed on.
  void ask(PianoMenuAction action) {
    // New counts as saving too: the file it names need not exist yet, which the ExistingFile mode
    // used for Open would refuse.
    const bool saving = action != PianoMenuAction::Open;
    const QString title = action == PianoMenuAction::New    ? QStringLiteral("New piano: its file")
                          : action == PianoMenuAction::Open ? QStringLiteral("Open a piano")
                                                            : QStringLiteral("Save the piano as");
    QDir().mkpath(folder());
    auto* dialog = new QFileDialog(window(), title, folder(), QStringLiteral("Piano files (*.json);;All files (*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setObjectName(QStringLiteral("pianoFileDialog"));
    if (saving) {
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setDefaultSuffix(QStringLiteral("json"));
      // The program says itself when a file is there already: a modal
      // question here would stall the tuner.
      dialog->setOption(QFileDialog::DontConfirmOverwrite);
      // With a piano named "Upright" open, Save as suggests "Upright copy.json"; with no name it
      // suggests "piano copy.json".
      dialog->selectFile(action == PianoMenuAction::New ? QStringLiteral("New piano.json")
                                                        : (pianoName().isEmpty() ? QStringLiteral("piano") : pianoName()) +
                                                              QStringLiteral(" copy.json"));
    } else {
      dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // Only a selected file reaches hand, so a cancelled dialog queues nothing. The action is
    // captured by value because ask returns while the dialog is still open.
    connect(dialog, &QFileDialog::fileSelected, this,
            [action](const QString& file) { hand(action, file.toStdString()); });
    dialog->open();
    dialogs_.emplace_back(dialog);
  }

  // The dialog an entry opened last, for the tests.
  QFileDialog* lastDialog() const {
    // Closed dialogs delete themselves and leave null pointers behind, so the search runs from the
    // newest back to the first one still alive.
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
      if (*it) return it->data();
    }
    return nullptr;
  }

 private:
  QMenu* menu_;
  std::vector<QPointer<QFileDialog>> dialogs_;
};

// Registration happens as a side effect of initialising this constant, before any call into this
// code is needed; nothing reads the value.
[[maybe_unused]] const bool kMenuRegistered =
    registerControlClass(QStringLiteral("PianoMenu"), [](QWidget* parent) -> QWidget* { return new PianoMenu(parent); });

std::vector<PianoMenu*> allMenus() {
  std::vector<PianoMenu*> out;
  for (auto& [handle, panel] : panels()) {
    if (!panel.root) continue;
    // PianoMenu has no meta-object of its own, so findChildren<PianoMenu*>
    // would take every tool button for one (the input chooser too).
    for (QToolButton* b : panel.root->findChildren<QToolButton*>()) {
      if (auto* m = dynamic_cast<PianoMenu*>(b)) out.push_back(m);
    }
  }
  return out;
}

// Null both when there is no such control and when the control is of another class, so callers
// need a single check.
PianoMenu* menuOf(int panel, int control) {
  Control* c = findControl(panel, control);
  return c ? dynamic_cast<PianoMenu*>(c->widget.data()) : nullptr;
}

// Flattens the menu depth first into pairs of path and action, with the mnemonic marks removed. A
// submenu contributes only its entries, each under its title: a recent file comes out as "Recent
// pianos/" followed by its path. The actions still belong to the menu.
void collect(QMenu* menu, const QString& prefix, std::vector<std::pair<std::string, QAction*>>* out) {
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() || a->text().isEmpty()) continue;
    QString text = a->text();
    text.remove(QLatin1Char('&'));
    if (QMenu* sub = a->menu()) {
      QString title = sub->title();
      title.remove(QLatin1Char('&'));
      collect(sub, prefix + title + QLatin1Char('/'), out);
    } else {
      out->emplace_back((prefix + text).toStdString(), a);
    }
  }
}

}  // namespace

}  // namespace ui

using namespace ui;

void PianoMenuSetHandler(std::function<void(const PianoMenuChoice&)> h) { handler() = std::move(h); }

void PianoMenuSetFolder(const std::string& f) { folder() = QString::fromStdString(f); }

void PianoMenuShowPiano(const std::string& name, const std::string& file) {
  pianoName() = QString::fromStdString(name);
  if (!file.empty()) {
    // Made absolute so that the same file reached by different relative paths is one entry, as
    // removal below compares plain strings.
    const QString path = QFileInfo(QString::fromStdString(file)).absoluteFilePath();
    QStringList recent = recentFiles();
    // Removing before prepending moves a known file to the front instead of listing it twice. With
    // eight others already kept, a new one makes nine and the oldest is dropped.
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentKept) recent.removeLast();
    // The list written back is the filtered one, so files missing at this moment are now forgotten
    // for good.
    TuningSettings().setValue(kRecentKey, recent);
  }
  // Runs even without a file, since closing a piano changes the name on the buttons but not the
  // recent list.
  for (PianoMenu* m : allMenus()) m->showPiano();
}

std::vector<std::string> PianoMenuRecent() {
  std::vector<std::string> out;
  for (const QString& f : recentFiles()) out.push_back(f.toStdString());
  return out;
}

std::vector<std::string> uiPianoMenuEntries(int panel, int control) {
  std::vector<std::string> out;
  PianoMenu* menu = menuOf(panel, control);
  if (!menu) return out;
  std::vector<std::pair<std::string, QAction*>> entries;
  collect(menu->buildMenu(), QString(), &entries);
  // With no recent files the disabled placeholder comes out as "(Recent pianos/(none yet))".
  for (const auto& [text, action] : entries) out.push_back(action->isEnabled() ? text : "(" + text + ")");
  return out;
}

bool uiChoosePianoMenuEntry(int panel, int control, const std::string& entry) {
  PianoMenu* menu = menuOf(panel, control);
  if (!menu) return false;
  std::vector<std::pair<std::string, QAction*>> entries;
  collect(menu->buildMenu(), QString(), &entries);
  for (const auto& [text, action] : entries) {
    // The text is compared without the outer parentheses of a disabled entry, and such an entry is
    // refused rather than triggered.
    if (text == entry && action->isEnabled()) {
      action->trigger();
      return true;
    }
  }
  return false;
}

bool uiChoosePianoMenuFile(int panel, int control, PianoMenuAction action, const std::string& file) {
  PianoMenu* menu = menuOf(panel, control);
  if (!menu) return false;
  // The dialog opened here is the newest one, so lastDialog returns it.
  menu->ask(action);
  QFileDialog* dialog = menu->lastDialog();
  if (!dialog) return false;
  // As the user's pick: the dialog's own signal, then it closes.
  emit dialog->fileSelected(QString::fromStdString(file));
  dialog->close();
  return true;
}

std::string uiPianoMenuText(int panel, int control) {
  PianoMenu* menu = menuOf(panel, control);
  if (!menu) return {};
  QString text = menu->text();
  text.remove(QLatin1Char('&'));
  return text.toStdString();
}
