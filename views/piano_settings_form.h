// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The piano settings form's widget, for the Piano view that holds it (a Qt
// header, not for the tuner; the form's own API is piano_settings.h).
#pragma once

#include <QWidget>

namespace ui {

QWidget* makePianoSettingsForm(QWidget* parent);

}  // namespace ui
