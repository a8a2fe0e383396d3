// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The user's data folder through QStandardPaths (Qt Core only).
#include "piano/piano_folder.h"

#include <QStandardPaths>

std::filesystem::path defaultPianoFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return std::filesystem::path(base.toStdString()) / "piano-tuning" / "pianos";
}

std::filesystem::path pianoFolder(const std::filesystem::path& overridePath) {
  return overridePath.empty() ? defaultPianoFolder() : overridePath;
}
