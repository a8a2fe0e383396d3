// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano settings form (see piano_settings.h).
#include "views/piano_settings.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "platform/ui/panel_registry.h"
#include "views/piano_settings_form.h"

namespace ui {

namespace {

// Shows the open piano's settings in a form and turns the user's edits into queued changes for one
// handler. State flows one way: PianoSettingsUpdate stores it in last and refills the form, while
// an edit goes through hand and leaves the stored state alone until the next update. The handler,
// the last state and the pointer to the form are function-local statics, so the state can be set
// before a form exists or after it is gone.
std::function<void(const PianoSettingChange&)>& handler() {
  static std::function<void(const PianoSettingChange&)> h;
  return h;
}

PianoSettingsState& last() {
  static PianoSettingsState s;
  return s;
}

void hand(const PianoSettingChange& change) {
  // The change is copied into the action and the handler looked up when it runs, so a change with
  // no handler set by then is dropped.
  enqueueUserAction([change] { if (handler()) handler()(change); }, /*prompt=*/true);
}

class PianoSettingsForm : public QWidget {
 public:
  explicit PianoSettingsForm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pianoSettings"));
    // Narrow, each label over its field: the plots keep the width.
    setFixedWidth(180);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 0, 4);
    auto* heading = new QLabel(QStringLiteral("Piano settings"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    file_ = new QLabel(this);
    file_->setWordWrap(true);
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file_);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    form->setVerticalSpacing(2);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("settingName"));
    connect(name_, &QLineEdit::editingFinished, this, [this] {
      // editingFinished also comes when the field merely loses focus, so the text is compared with
      // the last state; tabbing through an unchanged name queues nothing.
      if (name_->text().toStdString() != last().name) hand({PianoSetting::Name, name_->text().toStdString()});
    });
    form->addRow(QStringLiteral("&Name"), name_);
    size_ = list(form, QStringLiteral("Si&ze"), PianoSetting::Size, QStringLiteral("settingSize"));
    a4_ = new QDoubleSpinBox(this);
    a4_->setObjectName(QStringLiteral("settingA4"));
    a4_->setRange(400.0, 480.0);
    a4_->setDecimals(1);
    a4_->setSingleStep(0.5);
    a4_->setSuffix(QStringLiteral(" Hz"));
    a4_->setKeyboardTracking(false);  // a typed value counts on Enter or leaving the field
    // valueChanged fires for values set by code as well as by the user, which is why show blocks
    // signals while it fills the form.
    connect(a4_, &QDoubleSpinBox::valueChanged, this, [](double v) { hand({PianoSetting::A4, {}, v}); });
    form->addRow(QStringLiteral("&A4"), a4_);
    a4Note_ = new QLabel(this);
    a4Note_->setWordWrap(true);
    a4Note_->setStyleSheet(QStringLiteral("color: #7a4a00;"));
    form->addRow(QString(), a4Note_);
    temperament_ = list(form, QStringLiteral("&Temperament"), PianoSetting::Temperament,
                        QStringLiteral("settingTemperament"));
    tonic_ = list(form, QStringLiteral("Ton&ic"), PianoSetting::Tonic, QStringLiteral("settingTonic"));
    octave_ = list(form, QStringLiteral("Temperament &octave"), PianoSetting::TemperamentOctave,
                   QStringLiteral("settingTemperamentOctave"));
    bass_ = list(form, QStringLiteral("&Bass octaves"), PianoSetting::Bass, QStringLiteral("settingBass"));
    middle_ = list(form, QStringLiteral("&Middle octaves"), PianoSetting::Middle, QStringLiteral("settingMiddle"));
    treble_ = list(form, QStringLiteral("T&reble octaves"), PianoSetting::Treble, QStringLiteral("settingTreble"));
    layout->addLayout(form);
    auto* hint = new QLabel(QStringLiteral("A change is saved at once and tunes the Tune view at once."), this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch(1);
    // Fills a new form from the stored state, since updates may have come before it was made.
    show(last());
  }

  // Hides QWidget's own show() for callers holding this type; showing the widget itself goes
  // through a QWidget pointer.
  void show(const PianoSettingsState& s) {
    // Without the blocks, setting A4 here would be queued as the user's own change. They last to
    // the end of the method, so enabling and disabling the fields is covered too.
    const QSignalBlocker b1(name_), b2(a4_), b3(size_), b4(temperament_), b5(tonic_), b6(octave_), b7(bass_),
        b8(middle_), b9(treble_);
    file_->setText(s.open ? QString::fromStdString(s.file)
                          : QStringLiteral("No piano open: Piano \u25b8 New piano\u2026 or Open piano\u2026"));
    // A name being typed is not overwritten by an update that arrives meanwhile, unless no piano
    // is open any more.
    if (!name_->hasFocus() || !s.open) name_->setText(QString::fromStdString(s.name));
    a4_->setValue(s.a4);
    a4Note_->setText(QString::fromStdString(s.a4Note));
    a4Note_->setVisible(!s.a4Note.empty());
    fill(size_, s.sizes, s.size);
    fill(temperament_, s.temperaments, s.temperament);
    fill(tonic_, s.tonics, s.tonic);
    fill(octave_, s.temperamentOctaves, s.temperamentOctave);
    fill(bass_, s.basses, s.bass);
    fill(middle_, s.middles, s.middle);
    fill(treble_, s.trebles, s.treble);
    for (QWidget* w : std::initializer_list<QWidget*>{name_, a4_, size_, temperament_, tonic_, octave_, bass_,
                                                       middle_, treble_}) {
      w->setEnabled(s.open);
    }
  }

  void focusFirst() { name_->setFocus(); }

 private:
  // Creates a box, connects it and adds its row, so the order of calls in the constructor is the
  // order of rows in the form.
  QComboBox* list(QFormLayout* form, const QString& label, PianoSetting setting, const QString& name) {
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    // activated comes only from the user's picks, never from setCurrentText, and also when the
    // entry already chosen is picked again. The entry's text is handed on, not its index.
    connect(box, &QComboBox::activated, this,
            [box, setting](int) { hand({setting, box->currentText().toStdString()}); });
    form->addRow(label, box);
    return box;
  }

  static void fill(QComboBox* box, const std::vector<std::string>& entries, const std::string& chosen) {
    QStringList items;
    for (const std::string& e : entries) items << QString::fromStdString(e);
    QStringList had;
    for (int i = 0; i < box->count(); ++i) had << box->itemText(i);
    // Items are replaced only when their texts or order differ, so an ordinary update leaves the
    // box's list as it is and only moves the selection.
    if (had != items) {
      box->clear();
      box->addItems(items);
    }
    // In a box that is not editable this selects the matching entry; a text not in the list leaves
    // the selection unchanged.
    box->setCurrentText(QString::fromStdString(chosen));
  }

  QLabel* file_;
  QLineEdit* name_;
  QComboBox* size_;
  QDoubleSpinBox* a4_;
  QLabel* a4Note_;
  QComboBox* temperament_;
  QComboBox* tonic_;
  QComboBox* octave_;
  QComboBox* bass_;
  QComboBox* middle_;
  QComboBox* treble_;
};

// The parent owns the form; the QPointer turns null when the form is deleted, and updates then
// only store the state.
QPointer<PianoSettingsForm>& form() {
  static QPointer<PianoSettingsForm> f;
  return f;
}

}  // namespace

QWidget* makePianoSettingsForm(QWidget* parent) {
  // Only the form made last is tracked, so a second one takes over the updates and the focus from
  // the first.
  form() = new PianoSettingsForm(parent);
  return form();
}

}  // namespace ui

using namespace ui;

void PianoSettingsSetHandler(std::function<void(const PianoSettingChange&)> h) { handler() = std::move(h); }

void PianoSettingsUpdate(const PianoSettingsState& state) {
  // Stored before the form is refreshed and even when there is none, because the name check and
  // the next form both read it.
  last() = state;
  if (form()) form()->show(state);
}

void PianoSettingsFocus() {
  if (form()) form()->focusFirst();
}

PianoSettingsState PianoSettingsLastState() { return last(); }

bool uiChangePianoSetting(const PianoSettingChange& change) {
  // Refused when there is no form or no open piano, the cases in which a user could not edit
  // either.
  if (!form() || !last().open) return false;
  // Goes straight to the queue past the widgets, so neither the A4 range nor the lists limit the
  // value; true means queued, not yet applied.
  hand(change);
  return true;
}
