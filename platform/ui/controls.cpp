// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Control values, attributes, graphs and strip charts addressed by panel
// handle and control number. Programmatic changes never queue a commit
// (they run under SuppressCommits); only the simulated or real user does.
// GetCtrlVal reads the program's value of a control the user sets, which a
// user's change reaches only when its commit is drained; the test access
// reads what the control shows.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/ui/panel_registry.h"
#include "platform/ui/widgets.h"
#include "platform/uitest.h"
#include "platform/userint.h"

using namespace ui;

namespace {

// Serves panel code that knows its controls by panel handle and number: a call looks up the
// control, casts its widget to the class it needs, and returns a status code or, for a plot, a
// handle. Controls the user sets hold two values, the shown one and programValue; setters write
// both, getters read the second. Plot calls copy the caller's arrays into containers, which are
// shared through gCache and recycled through a spare list, and then ask for a redraw. The ui...
// functions at the end read the shown state and act as the user. The shared state has no lock, so
// calls belong on the GUI thread.
std::string num(double v) { return QString::number(v, 'g', 10).toStdString(); }

// Gives null for a missing control as well as for a widget of another class, so a lookup can be
// passed in directly and one test covers both cases.
template <class T>
T* as(Control* c) {
  return c ? dynamic_cast<T*>(c->widget.data()) : nullptr;
}

QString numericText(const Control& c) {
  // A label without the "decimals" property reads as 0 and shows a whole number.
  return QString::number(c.number, 'f', std::clamp(c.widget->property("decimals").toInt(), 0, 12));
}

// Text controls marked hideWhenEmpty (the status line) take no room while
// they have nothing to say.
void setText(Control* c, const QString& text) {
  if (auto* l = as<QLabel>(c)) l->setText(text);
  else if (auto* e = as<QLineEdit>(c)) e->setText(text);
  // For a marked control this decides visibility anew at each text change, so it overrides an
  // earlier kAttrVisible. Without the property the test is false and visibility is left alone.
  if (c->widget->property("hideWhenEmpty").toBool()) c->widget->setVisible(!text.isEmpty());
}

QString text(Control* c) {
  // A Numeric is formatted afresh from the stored number instead of taken from its label, so both
  // always follow the same rule for decimals.
  if (auto* l = as<QLabel>(c)) return c->kind == Kind::Numeric ? numericText(*c) : l->text();
  if (auto* e = as<QLineEdit>(c)) return e->text();
  if (auto* r = as<QComboBox>(c)) return r->currentText();
  return {};
}

// Sets what the control shows; the program's value is the caller's affair.
int showNumber(Control* c, double v) {
  // The widget setters below emit change signals just as a user's action would; this guard keeps
  // them from queueing a commit.
  SuppressCommits quiet;
  switch (c->kind) {
    case Kind::CheckBox:
    case Kind::Lamp:
    case Kind::Switch: static_cast<QAbstractButton*>(c->widget.data())->setChecked(v != 0.0); return kUiOk;
    // A spin box limits the value to its own range without reporting it: 12 sent to a box of 0..10
    // shows 10 and still returns kUiOk.
    case Kind::IntInput: as<QSpinBox>(c)->setValue(static_cast<int>(std::lround(v))); return kUiOk;
    case Kind::Ring: {
      auto* ring = as<QComboBox>(c);
      const long index = std::lround(v);
      // A ring's value is the index of its entry, so three entries accept 0, 1 and 2. Anything
      // else is refused with the selection unchanged.
      if (!(index >= 0 && index < ring->count())) return kUiErrBadValue;
      ring->setCurrentIndex(static_cast<int>(index));
      return kUiOk;
    }
    case Kind::DoubleInput: as<QDoubleSpinBox>(c)->setValue(v); return kUiOk;
    case Kind::Meter: as<TuningMeter>(c)->setValue(v); return kUiOk;
    case Kind::Numeric:
      // The full value is kept beside the rounded label, so reading the control back as a number
      // loses nothing to the shown decimals.
      c->number = v;
      as<QLabel>(c)->setText(numericText(*c));
      return kUiOk;
    default: return kUiErrBadValue;
  }
}

// Counterpart of showNumber, with one addition: a Text control counts as a number when its whole
// text parses as one. False means the control has no number to give.
bool shownNumber(Control* c, double* v) {
  switch (c->kind) {
    case Kind::CheckBox:
    case Kind::Lamp:
    case Kind::Switch: *v = static_cast<QAbstractButton*>(c->widget.data())->isChecked() ? 1 : 0; return true;
    case Kind::IntInput: *v = as<QSpinBox>(c)->value(); return true;
    case Kind::Ring: *v = as<QComboBox>(c)->currentIndex(); return true;
    case Kind::DoubleInput: *v = as<QDoubleSpinBox>(c)->value(); return true;
    case Kind::Meter: *v = as<TuningMeter>(c)->value(); return true;
    case Kind::Numeric: *v = c->number; return true;
    case Kind::Text: {
      bool ok = false;
      *v = text(c).toDouble(&ok);
      return ok;
    }
    default: return false;
  }
}

bool getNumber(Control* c, double* v) {
  // For kinds the user does not set there is no pending change to hide, so the widget itself is
  // asked.
  if (!userSets(c->kind)) return shownNumber(c, v);
  *v = c->programValue;
  return true;
}

// Shows the value, then reads it back into programValue. The program therefore keeps what the
// widget accepted: 12 sent to a box of 0..10 is stored as 10.
int setNumber(Control* c, double v) {
  const int result = showNumber(c, v);
  takeShownValue(*c);
  return result;
}

// Writes up to 255 bytes and a closing zero, so the caller's buffer must have room for 256.
void copyText(const QString& s, char* out) {
  const QByteArray b = s.toLocal8Bit().left(255);
  std::memcpy(out, b.constData(), b.size());
  out[b.size()] = '\0';
}

QList<QLabel*> captionsOf(QWidget* w) {
  QList<QLabel*> out;
  // Captions are separate labels tied to the control by Qt's buddy link and need not share its
  // parent, hence the search through the whole window.
  for (QLabel* l : w->window()->findChildren<QLabel*>()) {
    if (l->buddy() == w) out << l;
  }
  return out;
}

// Text and background colours go into the control's style sheet after what
// the panel file gave it; a frame's colour paints only its own border.
void restyle(Control* c) {
  QWidget* w = c->widget;
  // Starts from the panel file's style every time, so repeated colour changes replace one another
  // instead of piling up in the sheet.
  QString s = w->property("baseStyle").toString();
  const QVariant frame = w->property("attrFrameColor");
  if (c->kind == Kind::Decoration && frame.isValid()) {
    // The selector names this one object; a bare declaration would also give a border to the
    // widgets inside the frame.
    s += QStringLiteral(" QFrame#%1 { border: 2px solid %2; border-radius: 6px; }")
             .arg(w->objectName(), colorFromRgb(frame.toInt()).name());
  } else {
    QString decl;
    if (w->property("attrTextColor").isValid()) decl += "color: " + colorFromRgb(w->property("attrTextColor").toInt()).name() + ";";
    if (w->property("attrTextBackColor").isValid()) decl += "background-color: " + colorFromRgb(w->property("attrTextBackColor").toInt()).name() + ";";
    // A semicolon is put in where the base style lacks one: "font-size: 12px" and a red text
    // colour become "font-size: 12px;color: #ff0000;".
    if (!decl.isEmpty()) s = s.trimmed().isEmpty() ? decl : s + (s.trimmed().endsWith(';') ? "" : ";") + decl;
  }
  w->setStyleSheet(s);
}

// Property names shared by the attribute setter and getter, so a colour stored by one is found by
// the other. Null means the attribute is not a colour.
const char* storedName(int attribute) {
  switch (attribute) {
    case kAttrFrameColor: return "attrFrameColor";
    case kAttrFillColor: return "attrFillColor";
    case kAttrTextColor: return "attrTextColor";
    case kAttrTextBackColor: return "attrTextBackColor";
    case kAttrOnColor: return "attrOnColor";
    case kAttrOffColor: return "attrOffColor";
    default: return nullptr;
  }
}

// The strip chart draws its captions itself; every other graph's axes hold
// theirs.
QString axisCaption(Control* c, int axis) {
  // The strip chart is tested first because it is a QCustomPlot as well and would otherwise be
  // answered from axis labels it does not use.
  if (auto* s = as<TuningStripChart>(c)) return s->axisName(axis == kAxisX ? 0 : 1);
  auto* p = as<QCustomPlot>(c);
  return p ? (axis == kAxisX ? p->xAxis : p->yAxis)->label() : QString();
}

// Relies on the attribute constants lying between these two without foreign values. The text
// overloads use it to tell a known attribute of another type, kUiErrBadValue, from an unknown one,
// kUiErrBadAttribute.
bool knownAttribute(int a) { return a >= kAttrVisible && a <= kAttrLabelText; }

}  // namespace

namespace ui {
// The kinds that keep a programValue apart from what they show. Ring is not among them, so its
// current selection is read directly.
bool userSets(Kind k) {
  return k == Kind::CheckBox || k == Kind::Lamp || k == Kind::Switch || k == Kind::IntInput ||
         k == Kind::DoubleInput;
}

// Makes the shown value the program's value. For other kinds, or once the widget is gone, it does
// nothing, so callers need not check the kind.
void takeShownValue(Control& c) {
  double shown = 0.0;
  if (userSets(c.kind) && c.widget && shownNumber(&c, &shown)) c.programValue = shown;
}
}  // namespace ui

// ------------------------------------------------------------------- values

int GetCtrlVal(int panel, int control, int* value) {
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  double v = 0;
  // The output is written after all checks have passed; on an error the caller's variable keeps
  // its value. lround takes halves away from zero, so 2.5 reads as 3 and -2.5 as -3.
  if (!getNumber(c, &v)) return kUiErrBadValue;
  *value = static_cast<int>(std::lround(v));
  return kUiOk;
}

int GetCtrlVal(int panel, int control, double* value) {
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  double v = 0;
  if (!getNumber(c, &v)) return kUiErrBadValue;
  *value = v;
  return kUiOk;
}

int GetCtrlVal(int panel, int control, char* out) {
  Control* c = findControl(panel, control);
  if (!c || !out) return c ? kUiErrBadValue : kUiErrNoControl;
  // These kinds have a text of their own, with a Ring giving its entry's name. The rest are read
  // as the program's number and written with up to 10 significant digits.
  if (c->kind == Kind::Text || c->kind == Kind::Numeric || c->kind == Kind::Ring) {
    copyText(text(c), out);
    return kUiOk;
  }
  double v = 0;
  if (!getNumber(c, &v)) return kUiErrBadValue;
  copyText(QString::number(v, 'g', 10), out);
  return kUiOk;
}

int SetCtrlVal(int panel, int control, int value) {
  // Logged before the lookup, so a call that fails is recorded too. Testing callLogOn first avoids
  // building the string when no log is kept.
  if (callLogOn()) logCall("SetCtrlVal " + std::to_string(control) + " " + std::to_string(value));
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  // Text controls take numbers as their text and leave by this branch, as showNumber has no case
  // for them.
  if (c->kind == Kind::Text) {
    setText(c, QString::number(value));
    return kUiOk;
  }
  return setNumber(c, value);
}

int SetCtrlVal(int panel, int control, double value) {
  if (callLogOn()) logCall("SetCtrlVal " + std::to_string(control) + " " + num(value));
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  if (c->kind == Kind::Text) {
    setText(c, QString::number(value, 'g', 10));
    return kUiOk;
  }
  return setNumber(c, value);
}

int SetCtrlVal(int panel, int control, const char* value) {
  if (callLogOn()) logCall("SetCtrlVal " + std::to_string(control) + " " + (value ? value : ""));
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  // A Numeric shows text as well but is refused here: its label is made from the stored number,
  // and free text would break that link.
  if (c->kind != Kind::Text) return kUiErrBadValue;
  setText(c, QString::fromLocal8Bit(value ? value : ""));
  return kUiOk;
}

// --------------------------------------------------------------- attributes

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
  if (callLogOn()) logCall("SetCtrlAttribute " + std::to_string(control) + " " + std::to_string(attribute) + " " + std::to_string(value));
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  QWidget* w = c->widget;
  SuppressCommits quiet;
  switch (attribute) {
    case kAttrVisible:
      w->setVisible(value != 0);
      // The captions are separate widgets and would stay behind on the panel if they did not
      // follow the control.
      for (QLabel* l : captionsOf(w)) l->setVisible(value != 0);
      return kUiOk;
    case kAttrWidth:
      if (value <= 0) return kUiErrBadValue;
      // A maximum, not a fixed size: the panel still fits a small screen.
      w->setMaximumWidth(value);
      // Remembered because the layout may make the control narrower than its maximum; reading the
      // attribute returns this number, not the actual width.
      w->setProperty("attrWidth", value);
      return kUiOk;
    case kAttrTextBold: {
      QFont f = w->font();
      f.setBold(value != 0);
      w->setFont(f);
      return kUiOk;
    }
    case kAttrMaxValue:
    case kAttrMinValue:
      // The double overload answers these attributes before it reaches its own fallback to this
      // function. That order keeps the two from calling each other forever.
      return SetCtrlAttribute(panel, control, attribute, static_cast<double>(value));
    case kAttrXUseLabelStrings:
      if (auto* g = as<TuningGraph>(c)) {
        g->setUseLabels(value != 0);
        g->requestReplot();
        return kUiOk;
      }
      return kUiErrBadAttribute;
    case kAttrPointsPerScreen:
      if (auto* s = as<TuningStripChart>(c)) {
        if (value < 2) return kUiErrBadValue;
        s->setPointsPerScreen(value);
        return kUiOk;
      }
      return kUiErrBadAttribute;
    case kAttrXAxisGain:
      return SetCtrlAttribute(panel, control, attribute, static_cast<double>(value));
    default: break;
  }
  const char* stored = storedName(attribute);
  if (!stored) return kUiErrBadAttribute;
  // Keeps the low 24 bits, red, green and blue, so 0xFF102030 is stored and read back as 0x102030.
  const int rgb = value & 0xFFFFFF;
  // A colour the control draws itself is held by the control: beat mode
  // sets the lamp's at every pass, and a dynamic property is looked up by
  // name and announced with an event of its own each time.
  auto* lamp = as<LampToggle>(c);
  auto* meter = as<TuningMeter>(c);
  auto* toggle = as<TuningSwitch>(c);
  if (lamp && attribute == kAttrOnColor) {
    lamp->setOnColor(rgb);
  } else if (lamp && attribute == kAttrOffColor) {
    lamp->setOffColor(rgb);
  } else if (meter && attribute == kAttrFillColor) {
    meter->setFillColor(rgb);
  } else if (toggle && attribute == kAttrFrameColor) {
    toggle->setFrameColor(rgb);
  } else {
    w->setProperty(stored, rgb);
    // Frame and text colours show through the style sheet and need it rebuilt. The other colours
    // are just stored here, for the control or a later read to pick up.
    if (!lamp && (attribute == kAttrFrameColor || attribute == kAttrTextColor || attribute == kAttrTextBackColor)) {
      restyle(c);
    }
  }
  return kUiOk;
}

int SetCtrlAttribute(int panel, int control, int attribute, double value) {
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  if (attribute == kAttrXAxisGain) {
    if (callLogOn()) logCall("SetCtrlAttribute " + std::to_string(control) + " " + std::to_string(attribute) + " " + num(value));
    auto* s = as<TuningStripChart>(c);
    if (!s) return kUiErrBadAttribute;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // along with zero and negative gains.
    if (!(value > 0.0) || !std::isfinite(value)) return kUiErrBadValue;
    s->setGain(value);
    return kUiOk;
  }
  if (attribute == kAttrMaxValue || attribute == kAttrMinValue) {
    if (callLogOn()) logCall("SetCtrlAttribute " + std::to_string(control) + " " + std::to_string(attribute) + " " + num(value));
    SuppressCommits quiet;
    // The range holds the program's value too, whatever the user has set
    // and not yet committed.
    if (auto* sb = as<QSpinBox>(c)) {
      const int v = static_cast<int>(std::lround(value));
      attribute == kAttrMaxValue ? sb->setMaximum(v) : sb->setMinimum(v);
      // Example: the program's value is 80, the user has typed 30 without a commit, and the
      // maximum drops to 50. The program now reads 50, and the 30 stays pending. Qt moves the
      // other limit if they would cross, so the clamp gets a valid range.
      c->programValue = std::clamp<double>(c->programValue, sb->minimum(), sb->maximum());
      return kUiOk;
    }
    if (auto* db = as<QDoubleSpinBox>(c)) {
      attribute == kAttrMaxValue ? db->setMaximum(value) : db->setMinimum(value);
      c->programValue = std::clamp(c->programValue, db->minimum(), db->maximum());
      return kUiOk;
    }
    return kUiErrBadAttribute;
  }
  // Whatever has no double form is rounded and left to the integer overload, which also logs it.
  return SetCtrlAttribute(panel, control, attribute, static_cast<int>(std::lround(value)));
}

int SetCtrlAttribute(int panel, int control, int attribute, const char* value) {
  if (callLogOn()) logCall("SetCtrlAttribute " + std::to_string(control) + " " + std::to_string(attribute) + " " + (value ? value : ""));
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  const QString t = QString::fromLocal8Bit(value ? value : "");
  auto* plot = as<QCustomPlot>(c);
  switch (attribute) {
    case kAttrXName:
    case kAttrYName:
      if (!plot) return kUiErrBadAttribute;
      // The strip chart has to be caught before the general case, as setting the label of its axis
      // would not reach the caption it draws itself.
      if (auto* s = as<TuningStripChart>(c)) {
        s->setAxisName(attribute == kAttrXName ? 0 : 1, t);
        return kUiOk;
      }
      (attribute == kAttrXName ? plot->xAxis : plot->yAxis)->setLabel(t);
      plot->replot(QCustomPlot::rpQueuedReplot);
      return kUiOk;
    case kAttrLabelText:
      // The caption's place depends on the control: a button's own text, a graph's drawn caption,
      // or a buddy label. If there is none of these the text is stored as a property, so that
      // reading it back still works.
      if (auto* b = as<QAbstractButton>(c)) b->setText(t);
      else if (auto* g = as<TuningGraph>(c)) {
        g->setCaption(t);
        g->requestReplot();
      } else if (auto caps = captionsOf(c->widget); !caps.isEmpty()) caps.front()->setText(t);
      else c->widget->setProperty("attrLabelText", t);
      return kUiOk;
    default: return knownAttribute(attribute) ? kUiErrBadValue : kUiErrBadAttribute;
  }
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  QWidget* w = c->widget;
  switch (attribute) {
    // isHidden tells the control's own setting; isVisible would also be false while the panel
    // around it is not shown.
    case kAttrVisible: *value = w->isHidden() ? 0 : 1; return kUiOk;
    case kAttrWidth: *value = w->property("attrWidth").isValid() ? w->property("attrWidth").toInt() : w->width(); return kUiOk;
    case kAttrTextBold: *value = w->font().bold() ? 1 : 0; return kUiOk;
    case kAttrXUseLabelStrings:
      if (auto* g = as<TuningGraph>(c)) {
        *value = g->useLabels() ? 1 : 0;
        return kUiOk;
      }
      return kUiErrBadAttribute;
    case kAttrPointsPerScreen:
      if (auto* s = as<TuningStripChart>(c)) {
        *value = s->pointsPerScreen();
        return kUiOk;
      }
      return kUiErrBadAttribute;
    case kAttrMaxValue:
    case kAttrMinValue: {
      double d = 0;
      const int r = GetCtrlAttribute(panel, control, attribute, &d);
      if (r == kUiOk) *value = static_cast<int>(std::lround(d));
      return r;
    }
    default: break;
  }
  // Colours held by the control itself are asked for there, mirroring the setter; they were not
  // stored as a property, so the lookup below would miss them.
  if (auto* l = as<LampToggle>(c); l && (attribute == kAttrOnColor || attribute == kAttrOffColor)) {
    *value = attribute == kAttrOnColor ? l->onColor() : l->offColor();
    return kUiOk;
  }
  if (auto* m = as<TuningMeter>(c); m && attribute == kAttrFillColor) {
    *value = m->fillColor();
    return kUiOk;
  }
  if (auto* t = as<TuningSwitch>(c); t && attribute == kAttrFrameColor) {
    *value = t->frameColor();
    return kUiOk;
  }
  const char* stored = storedName(attribute);
  if (!stored) return kUiErrBadAttribute;
  const QVariant v = w->property(stored);
  if (v.isValid()) {
    *value = v.toInt();
  } else {
    // No colour was set by attribute, so the one in the widget's palette is reported: Base for the
    // text background, WindowText for all the others.
    const QPalette::ColorRole role = attribute == kAttrTextBackColor ? QPalette::Base : QPalette::WindowText;
    *value = rgbFromColor(w->palette().color(role));
  }
  return kUiOk;
}

int GetCtrlAttribute(int panel, int control, int attribute, double* value) {
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  if (attribute == kAttrXAxisGain) {
    auto* s = as<TuningStripChart>(c);
    if (!s) return kUiErrBadAttribute;
    *value = s->gain();
    return kUiOk;
  }
  if (attribute == kAttrMaxValue || attribute == kAttrMinValue) {
    const bool max = attribute == kAttrMaxValue;
    if (auto* sb = as<QSpinBox>(c)) *value = max ? sb->maximum() : sb->minimum();
    else if (auto* db = as<QDoubleSpinBox>(c)) *value = max ? db->maximum() : db->minimum();
    else return kUiErrBadAttribute;
    return kUiOk;
  }
  int i = 0;
  const int r = GetCtrlAttribute(panel, control, attribute, &i);
  if (r == kUiOk) *value = i;
  return r;
}

int GetCtrlAttribute(int panel, int control, int attribute, char* out) {
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  if (!out) return kUiErrBadValue;
  auto* plot = as<QCustomPlot>(c);
  switch (attribute) {
    case kAttrXName:
    case kAttrYName:
      if (!plot) return kUiErrBadAttribute;
      copyText(axisCaption(c, attribute == kAttrXName ? kAxisX : kAxisLeftY), out);
      return kUiOk;
    case kAttrLabelText:
      if (auto* b = as<QAbstractButton>(c)) copyText(b->text(), out);
      else if (auto* g = as<TuningGraph>(c)) copyText(g->caption(), out);
      else if (auto caps = captionsOf(c->widget); !caps.isEmpty()) copyText(caps.front()->text(), out);
      else copyText(c->widget->property("attrLabelText").toString(), out);
      return kUiOk;
    default: return knownAttribute(attribute) ? kUiErrBadValue : kUiErrBadAttribute;
  }
}

int GetPanelAttribute(int panel, int attribute, int* value) {
  Panel* p = findPanel(panel);
  if (!p) return kUiErrNoPanel;
  if (attribute != kAttrBackColor) return kUiErrBadAttribute;
  // A style sheet reaches the palette when the widget is polished, which otherwise happens at its
  // first showing. Without this call a panel not shown yet could report the wrong background.
  p->root->ensurePolished();
  *value = rgbFromColor(p->root->palette().color(QPalette::Window));
  return kUiOk;
}

int SetActiveCtrl(int panel, int control) {
  if (callLogOn()) logCall("SetActiveCtrl " + std::to_string(control));
  Control* c = findControl(panel, control);
  if (!c) return kUiErrNoControl;
  c->widget->setFocus(Qt::OtherFocusReason);
  // Kept as a fallback because Qt reports no focus widget while the application is inactive;
  // GetActiveCtrl then answers from this property.
  findPanel(panel)->root->setProperty("activeCtrl", control);
  return kUiOk;
}

int GetActiveCtrl(int panel) {
  Panel* p = findPanel(panel);
  if (!p) return kUiErrNoPanel;
  if (QWidget* f = QApplication::focusWidget()) {
    for (auto& [id, c] : p->controls) {
      // The focus often sits on an inner widget, such as the line edit of a spin box, so a control
      // counts as active when it contains the focused widget.
      if (c.widget == f || (c.widget && c.widget->isAncestorOf(f))) return id;
    }
  }
  const QVariant v = p->root->property("activeCtrl");
  return v.isValid() ? v.toInt() : kUiErrNoControl;
}

// ------------------------------------------------------------------- graphs

namespace {

// Counts across all panels and is raised before use, so the first handle is 1. DeleteGraphPlot can
// therefore take 0 as no plot, and findPlot can search by handle alone.
int gLastPlotHandle = 0;

// Checksum of an array's bits: a plain sum catches any single change, the
// index-mixed sum catches values that moved. Both vectorise, so the nine
// checks of a cycle cost a fraction of building one container.
uint64_t checksum(const double* p, int n) {
  uint64_t a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      // Copies the bits rather than converting the value, so 0.0 and -0.0 count as different and a
      // NaN equals itself when its bits match.
      std::memcpy(&w, p + i + k, sizeof w);
      a[k] += w;
      b[k] += w ^ static_cast<uint64_t>(i + k);
    }
  }
  // The last one to three values go into the first lane. With n = 6 the block loop covers 0 to 3,
  // and this one takes 4 and 5.
  for (; i < n; ++i) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    a[0] += w;
    b[0] += w ^ static_cast<uint64_t>(i);
  }
  const uint64_t sa = a[0] + a[1] + a[2] + a[3], sb = b[0] + b[1] + b[2] + b[3];
  return (sa * 0x9E3779B97F4A7C15ull) ^ sb ^ static_cast<uint64_t>(n);
}

// The nine spectrum plots of a cycle pass the same two arrays; they share the
// last container built while the arrays are unchanged.
struct ContainerCache {
  // The pointers are compared and not followed, so the caller may free its arrays. They alone
  // prove nothing, since a caller refills the same array each cycle; the count and the checksum
  // decide whether the content still matches.
  const void* x = nullptr;
  const void* y = nullptr;
  int count = -1;
  uint64_t sum = 0;
  // The cache is a user of the container too, so the data lives on after its plots are removed,
  // until a different pair of arrays takes its place.
  QSharedPointer<QCPGraphDataContainer> data;
} gCache;

double valueAt(const void* data, int type, int i) {
  // Whatever is not kDataShort is read as double, so callers must have checked the type with
  // goodType first.
  return type == kDataShort ? static_cast<const short*>(data)[i] : static_cast<const double*>(data)[i];
}

// Containers of plots taken off their graphs, kept for the next plot of the
// same length. Every pitch cycle replaces a waveform and a spectrum of up to
// 65536 points, 1 MiB each: fresh ones each cycle cut the heap into holes
// that smaller allocations then split, and the resident size crept up for
// hours. A container comes back here only when its last user lets go, so
// one refilled in place is never seen by another plot.
constexpr int kSparedPoints = 4096;  // smaller ones cost too little to keep
constexpr size_t kSpareContainers = 2;  // a cycle's waveform and spectrum

std::vector<QCPGraphDataContainer*>& spareContainers() {
  static auto* spares = new std::vector<QCPGraphDataContainer*>;  // outlives every plot
  return *spares;
}

// Runs as the shared pointer's deleter, when the last plot or the cache lets go. The container
// then belongs to the spare list or is deleted.
void spareOrDelete(QCPGraphDataContainer* c) {
  auto& spares = spareContainers();
  if (c->size() < kSparedPoints) {
    delete c;
    return;
  }
  if (spares.size() >= kSpareContainers) {
    // The oldest spare makes room: with A and B kept, the arrival of C deletes A and leaves B and
    // C.
    delete spares.front();
    spares.erase(spares.begin());
  }
  spares.push_back(c);
}

// Makes a container of `count` points from two functions of the index, reusing a spare of exactly
// that size if there is one. Data that comes out of key order is sorted either way, because
// QCustomPlot relies on sorted keys.
template <class Key, class Value>
QSharedPointer<QCPGraphDataContainer> buildContainer(int count, Key key, Value value) {
  const auto fill = [&](QCPGraphData* out) {
    bool sorted = true;
    double previous = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < count; ++i) {
      const double k = key(i);
      // Equal neighbours still count as sorted; one step backwards makes the flag false for good.
      // Starting from minus infinity lets the first key pass.
      sorted &= !(k < previous);
      previous = k;
      out[i].key = k;
      out[i].value = value(i);
    }
    return sorted;
  };
  auto& spares = spareContainers();
  // With an exact match the old points are simply overwritten and none are left over. Spares hold
  // at least kSparedPoints, so a count of 0 never matches and begin() below points at a real
  // element.
  const auto spare = std::find_if(spares.begin(), spares.end(), [count](auto* c) { return c->size() == count; });
  if (spare != spares.end()) {
    QSharedPointer<QCPGraphDataContainer> c(*spare, spareOrDelete);
    // Taken off the list before anyone else can search it; left there, the container could be
    // handed out a second time while in use.
    spares.erase(spare);
    if (!fill(&*c->begin())) c->sort();  // its only user: no copy is made
    return c;
  }
  QVector<QCPGraphData> v(count);
  const bool sorted = fill(v.data());  // one detach, then plain stores
  QSharedPointer<QCPGraphDataContainer> c(new QCPGraphDataContainer, spareOrDelete);
  c->set(v, sorted);  // QCustomPlot draws only the visible range of sorted data
  return c;
}

int addPlot(int panel, int control, const QSharedPointer<QCPGraphDataContainer>& data, int style, int color) {
  auto* g = as<TuningGraph>(findControl(panel, control));
  // Tells a control that is not a graph from one that does not exist; the other graph and strip
  // chart calls answer the same way.
  if (!g) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  // Counted after the control has been checked, so a failed call uses up no handle.
  const int handle = ++gLastPlotHandle;
  g->addPlot(handle, style, color, data);
  g->requestReplot();
  return handle;
}

bool goodType(int t) { return t == kDataShort || t == kDataDouble; }

}  // namespace

int PlotWaveform(int panel, int control, const void* data, int count, int dataType, double gain,
                 double offset, double initialX, double xIncrement, int plotStyle, int, int, int,
                 int color) {
  if (callLogOn()) logCall("PlotWaveform " + std::to_string(control) + " " + std::to_string(count));
  // Checked again in addPlot, but testing here avoids building a container of possibly many points
  // for a control that cannot show it.
  if (!as<TuningGraph>(findControl(panel, control))) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  if (!data || count < 0 || !goodType(dataType)) return kUiErrBadValue;
  // Computed from the index and not by repeated addition, so rounding does not build up: start 0
  // and step 0.5 give 1.5 for i = 3. A negative step gives falling keys, which buildContainer
  // sorts.
  const auto key = [&](int i) { return initialX + i * xIncrement; };
  // Both typed pointers are formed, but the one matching dataType is the one read.
  const auto* s16 = static_cast<const short*>(data);
  const auto* f64 = static_cast<const double*>(data);
  auto c = dataType == kDataShort ? buildContainer(count, key, [&](int i) { return s16[i] * gain + offset; })
                                  : buildContainer(count, key, [&](int i) { return f64[i] * gain + offset; });
  return addPlot(panel, control, c, plotStyle, color);
}

int PlotXY(int panel, int control, const void* x, const void* y, int count, int xDataType,
           int yDataType, int plotStyle, int, int, int, int color) {
  if (callLogOn()) logCall("PlotXY " + std::to_string(control) + " " + std::to_string(count));
  if (!as<TuningGraph>(findControl(panel, control))) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  if (!x || !y || count < 0 || !goodType(xDataType) || !goodType(yDataType)) return kUiErrBadValue;
  QSharedPointer<QCPGraphDataContainer> c;
  if (xDataType == kDataDouble && yDataType == kDataDouble) {
    // The factor 31 gives x and y different weight, so exchanging the contents of the two arrays
    // changes the sum.
    const uint64_t sum = checksum(static_cast<const double*>(x), count) * 31 + checksum(static_cast<const double*>(y), count);
    if (gCache.data && gCache.x == x && gCache.y == y && gCache.count == count && gCache.sum == sum) {
      c = gCache.data;
    } else {
      c = buildContainer(
          count, [&](int i) { return valueAt(x, xDataType, i); }, [&](int i) { return valueAt(y, yDataType, i); });
      gCache = {x, y, count, sum, c};
    }
  } else {
    // With a short array involved the cache is bypassed, because checksum reads its input as
    // doubles.
    c = buildContainer(
        count, [&](int i) { return valueAt(x, xDataType, i); }, [&](int i) { return valueAt(y, yDataType, i); });
  }
  return addPlot(panel, control, c, plotStyle, color);
}

int PlotY(int panel, int control, const void* y, int count, int yDataType, int plotStyle, int, int,
          int, int color) {
  if (callLogOn()) logCall("PlotY " + std::to_string(control) + " " + std::to_string(count));
  if (!as<TuningGraph>(findControl(panel, control))) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  if (!y || count < 0 || !goodType(yDataType)) return kUiErrBadValue;
  auto c = buildContainer(
      count, [](int i) { return static_cast<double>(i); }, [&](int i) { return valueAt(y, yDataType, i); });
  return addPlot(panel, control, c, plotStyle, color);
}

// The redraw is queued either way: every graph of a cycle is drawn once, at
// the next event processing, instead of once per deletion.
int DeleteGraphPlot(int panel, int control, int plotHandle, int /*drawMode*/) {
  if (callLogOn()) logCall("DeleteGraphPlot " + std::to_string(control) + " " + std::to_string(plotHandle));
  auto* g = as<TuningGraph>(findControl(panel, control));
  if (!g) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  // An unknown handle is not an error: the call still returns kUiOk and merely skips the redraw.
  if (plotHandle != 0 && g->removePlot(plotHandle)) g->requestReplot();
  return kUiOk;
}

int SetAxisScalingMode(int panel, int control, int axis, int scaling, double min, double max) {
  if (callLogOn()) logCall("SetAxisScalingMode " + std::to_string(control) + " " + std::to_string(axis) + " " +
          std::to_string(scaling) + " " + num(min) + " " + num(max));
  auto* g = as<TuningGraph>(findControl(panel, control));
  if (!g) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  if ((axis != kAxisX && axis != kAxisLeftY) || (scaling != kScaleManual && scaling != kScaleAuto)) return kUiErrBadValue;
  // Manual limits must be finite and rising, and the negated form refuses NaN as well. With
  // automatic scaling the limits are not checked, so callers may pass anything there.
  if (scaling == kScaleManual && !(min < max && std::isfinite(min) && std::isfinite(max))) return kUiErrBadValue;
  g->setScaling(axis, scaling, min, max);
  g->requestReplot();
  return kUiOk;
}

int GetAxisScalingMode(int panel, int control, int axis, int* scaling, double* min, double* max) {
  auto* g = as<TuningGraph>(findControl(panel, control));
  if (!g) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  if (axis != kAxisX && axis != kAxisLeftY) return kUiErrBadValue;
  const QCPRange r = g->range(axis);
  // Each output may be null, so a caller can ask for just the scaling or just the range. The range
  // is the graph's present one, in automatic mode too.
  if (scaling) *scaling = g->scaling(axis);
  if (min) *min = r.lower;
  if (max) *max = r.upper;
  return kUiOk;
}

int InsertAxisItem(int panel, int control, int axis, int position, const char* label, double value) {
  if (callLogOn()) logCall("InsertAxisItem " + std::to_string(control) + " " + std::to_string(position) + " " + (label ? label : "") +
          " " + num(value));
  auto* g = as<TuningGraph>(findControl(panel, control));
  if (!g) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  // Items label the x axis alone; a request for another axis is refused before the graph is
  // touched.
  if (axis != kAxisX) return kUiErrBadValue;
  g->insertAxisItem(position, QString::fromLocal8Bit(label ? label : ""), value);
  g->requestReplot();
  return kUiOk;
}

int ClearAxisItems(int panel, int control, int axis) {
  if (callLogOn()) logCall("ClearAxisItems " + std::to_string(control));
  auto* g = as<TuningGraph>(findControl(panel, control));
  if (!g) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  if (axis != kAxisX) return kUiErrBadValue;
  g->clearAxisItems();
  g->requestReplot();
  return kUiOk;
}

int PlotStripChart(int panel, int control, const void* data, int count, int start, int skip, int dataType) {
  if (callLogOn()) logCall("PlotStripChart " + std::to_string(control) + " " + std::to_string(count));
  auto* s = as<TuningStripChart>(findControl(panel, control));
  if (!s) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  if (!data || count < 0 || start < 0 || skip < 0 || !goodType(dataType)) return kUiErrBadValue;
  std::vector<double> points(count);
  // skip is the number of values passed over between two points: start 2 and skip 3 read the
  // elements 2, 6 and 10. count is the number of points taken, so the array must reach start +
  // (count - 1) * (skip + 1).
  for (int i = 0; i < count; ++i) points[i] = valueAt(data, dataType, start + i * (skip + 1));
  s->append(points.data(), count);
  return kUiOk;
}

int ClearStripChart(int panel, int control) {
  if (callLogOn()) logCall("ClearStripChart " + std::to_string(control));
  auto* s = as<TuningStripChart>(findControl(panel, control));
  if (!s) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  s->clear();
  return kUiOk;
}

int SetStripChartBeatMarks(int panel, int control, double periodPoints, double phasePoints, double fromPoint,
                           double toPoint) {
  if (callLogOn()) logCall("SetStripChartBeatMarks " + std::to_string(control) + " " + num(periodPoints));
  auto* s = as<TuningStripChart>(findControl(panel, control));
  if (!s) return findControl(panel, control) ? kUiErrBadValue : kUiErrNoControl;
  // A period that is zero, negative or not finite is the way to remove the marks, and returns
  // kUiOk. The remaining arguments are not looked at in that case.
  if (!(periodPoints > 0.0) || !std::isfinite(periodPoints)) {
    s->clearBeatMarks();
    return kUiOk;
  }
  if (!std::isfinite(phasePoints) || !std::isfinite(fromPoint) || !std::isfinite(toPoint)) return kUiErrBadValue;
  s->setBeatMarks(periodPoints, phasePoints, fromPoint, toPoint);
  return kUiOk;
}

// -------------------------------------------------------------- test access

bool uiUserClick(int panel, int control) {
  Control* c = findControl(panel, control);
  auto* b = as<QAbstractButton>(c);
  if (!b) return false;
  b->click();  // toggles a checkable control and emits clicked, which queues the commit
  return true;
}

bool uiUserSetValue(int panel, int control, double value) {
  Control* c = findControl(panel, control);
  if (!c) return false;
  {
    // The widget's own signals stay quiet inside this block, and the single commit follows after
    // it. Until that commit is drained, GetCtrlVal still returns the old value, as it would after
    // a real user's change.
    SuppressCommits quiet;
    if (showNumber(c, value) != kUiOk) return false;
  }
  enqueueCommit(panel, control);
  return true;
}

bool uiUserSetValue(int panel, int control, int value) { return uiUserSetValue(panel, control, static_cast<double>(value)); }

const char* GetCtrlKindName(int panel, int control) {
  Control* c = findControl(panel, control);
  return c ? kindName(c->kind) : nullptr;
}

int GetCtrlWithCallback(int panel, const char* callbackName) {
  Panel* p = findPanel(panel);
  if (!p || !callbackName) return 0;
  for (auto& [id, c] : p->controls) {
    // The first control in the panel's order wins if several share a callback; 0 stands for no
    // match.
    if (c.callbackName == callbackName) return id;
  }
  return 0;
}

std::vector<int> uiControlIds(int panel) {
  std::vector<int> out;
  if (Panel* p = findPanel(panel)) {
    for (auto& [id, c] : p->controls) out.push_back(id);
  }
  return out;
}

std::string uiControlKind(int panel, int control) {
  Control* c = findControl(panel, control);
  return c ? kindName(c->kind) : "";
}

std::string uiControlCallback(int panel, int control) {
  Control* c = findControl(panel, control);
  return c ? c->callbackName : "";
}

bool uiControlVisible(int panel, int control) {
  Control* c = findControl(panel, control);
  // The control's own setting, true even while its panel is not shown. uiControlOnScreen also
  // needs every parent to be visible.
  return c && !c->widget->isHidden();
}

bool uiControlOnScreen(int panel, int control) {
  Control* c = findControl(panel, control);
  return c && c->widget->isVisible();
}

std::string uiControlText(int panel, int control) {
  Control* c = findControl(panel, control);
  if (!c) return "";
  if (c->kind == Kind::Text || c->kind == Kind::Numeric || c->kind == Kind::Ring) return text(c).toStdString();
  double v = 0;
  // The number the user sees, which may differ from GetCtrlVal while a commit is pending. A
  // control without a number gives an empty string.
  return shownNumber(c, &v) ? QString::number(v, 'g', 10).toStdString() : "";
}

double uiControlDouble(int panel, int control) {
  Control* c = findControl(panel, control);
  double v = 0;
  // A missing control or one without a number leaves 0, which cannot be told from a real 0 here.
  if (c) shownNumber(c, &v);
  return v;
}

int uiControlInt(int panel, int control) { return static_cast<int>(std::lround(uiControlDouble(panel, control))); }

int uiLampColor(int panel, int control) {
  auto* l = as<LampToggle>(findControl(panel, control));
  return l ? l->currentColor() : 0;
}

int uiControlTextColor(int panel, int control) {
  Control* c = findControl(panel, control);
  if (!c) return 0;
  // Polishing applies the style sheet to the palette first, so a colour set through restyle is the
  // one reported.
  c->widget->ensurePolished();
  return rgbFromColor(c->widget->palette().color(c->widget->foregroundRole()));
}

std::vector<UiPlotInfo> uiGraphPlots(int panel, int control) {
  std::vector<UiPlotInfo> out;
  if (auto* g = as<TuningGraph>(findControl(panel, control))) {
    for (const auto& p : g->plots()) {
      int n = 0;
      // A plot is drawn either as a graph or as bars, each with its own container type; an item of
      // another kind would be listed with 0 points.
      if (auto* graph = qobject_cast<QCPGraph*>(p.item)) n = graph->data()->size();
      if (auto* bars = qobject_cast<QCPBars*>(p.item)) n = bars->data()->size();
      out.push_back({p.handle, n, p.style, p.color});
    }
  }
  return out;
}

namespace {
const TuningGraph::Plot* findPlot(int handle) {
  for (auto& [h, panel] : panels()) {
    for (auto& [id, c] : panel.controls) {
      if (auto* g = as<TuningGraph>(&c)) {
        for (const auto& p : g->plots()) {
          // Handles are unique across panels, so the first match is the plot sought and the search
          // can stop.
          if (p.handle == handle) return &p;
        }
      }
    }
  }
  return nullptr;
}
}  // namespace

std::vector<std::pair<double, double>> uiPlotData(int plotHandle) {
  std::vector<std::pair<double, double>> out;
  const TuningGraph::Plot* p = findPlot(plotHandle);
  if (!p) return out;
  if (auto* graph = qobject_cast<QCPGraph*>(p->item)) {
    // The points come in the container's key order, which differs from the caller's order if the
    // keys were not rising.
    for (const auto& d : *graph->data()) out.emplace_back(d.key, d.value);
  } else if (auto* bars = qobject_cast<QCPBars*>(p->item)) {
    for (const auto& d : *bars->data()) out.emplace_back(d.key, d.value);
  }
  return out;
}

bool uiPlotSharesData(int a, int b) {
  const TuningGraph::Plot* pa = findPlot(a);
  const TuningGraph::Plot* pb = findPlot(b);
  auto* ga = pa ? qobject_cast<QCPGraph*>(pa->item) : nullptr;
  auto* gb = pb ? qobject_cast<QCPGraph*>(pb->item) : nullptr;
  // Compares the addresses of the containers, not their points, so two equal but separately built
  // plots give false. This is how a test sees that PlotXY reused its cached container.
  return ga && gb && ga->data().data() == gb->data().data();
}

bool uiAxisRange(int panel, int control, int axis, double* min, double* max) {
  Control* c = findControl(panel, control);
  if (auto* g = as<TuningGraph>(c)) {
    const QCPRange r = g->range(axis);
    *min = r.lower;
    *max = r.upper;
    return true;
  }
  // Reached by plots other than TuningGraph, the strip chart among them, whose range is read from
  // the axis itself.
  if (auto* s = as<QCustomPlot>(c)) {
    const QCPRange r = (axis == kAxisX ? s->xAxis : s->yAxis)->range();
    *min = r.lower;
    *max = r.upper;
    return true;
  }
  return false;
}

std::vector<UiAxisItem> uiAxisItems(int panel, int control) {
  std::vector<UiAxisItem> out;
  if (auto* g = as<TuningGraph>(findControl(panel, control))) {
    int i = 0;
    for (const auto& item : g->axisItems()) out.push_back({i++, item.text.toStdString(), item.value});
  }
  return out;
}

bool uiAxisShowsLabels(int panel, int control) {
  auto* g = as<TuningGraph>(findControl(panel, control));
  // Both must hold: the graph was told to use labels, and its x axis really carries the ticker
  // that draws them.
  return g && g->useLabels() && qSharedPointerDynamicCast<QCPAxisTickerText>(g->xAxis->ticker());
}

std::string uiAxisCaption(int panel, int control, int axis) {
  return axisCaption(findControl(panel, control), axis).toStdString();
}

std::vector<UiTickLabel> uiAxisTickLabels(int panel, int control, int axis) {
  std::vector<UiTickLabel> out;
  auto* plot = as<QCustomPlot>(findControl(panel, control));
  if (!plot) return out;
  // Tick positions and labels are computed while drawing. A redraw that is merely queued has not
  // run yet, so this one is forced to get current values.
  plot->replot(QCustomPlot::rpImmediateRefresh);
  QCPAxis* a = axis == kAxisX ? plot->xAxis : plot->yAxis;
  if (!a->tickLabels()) return out;
  const QFontMetricsF fm(a->tickLabelFont());
  const QVector<double> ticks = a->tickVector();
  const QVector<QString> labels = a->tickVectorLabels();
  for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
    if (!a->range().contains(ticks[i])) continue;  // not drawn
    const double at = a->coordToPixel(ticks[i]);
    // The extent along the axis is the text's width on a horizontal axis and its height on a
    // vertical one. A label 30 pixels wide centred at 100 is reported as 85 to 115, which lets a
    // test find overlaps.
    const double half = (a->orientation() == Qt::Horizontal ? fm.horizontalAdvance(labels[i]) : fm.height()) / 2.0;
    out.push_back({labels[i].toStdString(), at - half, at + half});
  }
  return out;
}

bool uiResizePanel(int panel, int width, int height) {
  Panel* p = findPanel(panel);
  if (!p) return false;
  // The panel is not made smaller than its contents need: asking for 100 x 100 with a minimum hint
  // of 640 x 480 gives 640 x 480.
  p->root->resize(QSize(width, height).expandedTo(p->root->minimumSizeHint()));
  QApplication::sendPostedEvents();  // the layout follows the new size
  return true;
}

int uiStripPointCount(int panel, int control) {
  auto* s = as<TuningStripChart>(findControl(panel, control));
  return s ? s->storedPoints() : 0;
}

std::vector<double> uiStripValues(int panel, int control) {
  auto* s = as<TuningStripChart>(findControl(panel, control));
  return s ? s->storedValues() : std::vector<double>{};
}

bool uiStripXRange(int panel, int control, double* min, double* max, double* pixelSeconds) {
  auto* s = as<TuningStripChart>(findControl(panel, control));
  if (!s) return false;
  s->replot(QCustomPlot::rpImmediateRefresh);  // the axis as the points appended so far draw it
  const QCPRange r = s->xAxis->range();
  *min = r.lower;
  *max = r.upper;
  // A row of N pixels has N - 1 steps between its first and last: 10 units across 501 pixels give
  // 0.02 each. The lower bound of 1 avoids dividing by zero before the chart has a width.
  if (pixelSeconds) *pixelSeconds = r.size() / std::max(1, s->xAxis->axisRect()->width() - 1);
  return true;
}

long long uiStripMovedFrames(int panel, int control) {
  auto* s = as<TuningStripChart>(findControl(panel, control));
  return s ? s->movedFrames() : 0;
}

long long uiStripScreenDifference(int panel, int control) {
  auto* s = as<TuningStripChart>(findControl(panel, control));
  // -1 marks that no comparison was possible, which keeps it apart from 0, a chart whose screen
  // image equals a fresh drawing.
  if (!s || !s->isVisible()) return -1;
  return pixelsDiffering(onScreen(s), s->grab().toImage());
}

std::vector<double> uiStripBeatMarks(int panel, int control) {
  auto* s = as<TuningStripChart>(findControl(panel, control));
  return s ? s->beatMarks() : std::vector<double>{};
}

UiPanelTotals uiPanelTotals(int panel) {
  // An unknown panel returns these zeros, the same as a panel without graphs or strip charts.
  UiPanelTotals t{0, 0, 0};
  Panel* p = findPanel(panel);
  if (!p) return t;
  for (auto& [id, c] : p->controls) {
    if (auto* g = as<TuningGraph>(&c)) {
      t.plots += g->plottableCount();  // what the widget holds, not our bookkeeping
      t.axisItems += static_cast<int>(g->axisItems().size());
    }
    if (auto* s = as<TuningStripChart>(&c)) t.stripPoints += s->storedPoints();
  }
  return t;
}
