// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration/calibration_store.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cmath>
#include <memory>
#include <utility>

namespace {

// The user's settings of this program, in the group of the calibration.
std::unique_ptr<QSettings> calibrationSettings() {
  // The group prefixes every key used through this object, so "device" is kept as
  // calibration/device.
  auto s = std::make_unique<QSettings>(QStringLiteral("piano-tuning"), QStringLiteral("piano-tuning"));
  s->beginGroup(QStringLiteral("calibration"));
  return s;
}

}  // namespace

// Device and rate decide whether there is a calibration at all; the other three fields come back
// as 0 or empty text when their keys are missing.
std::optional<StoredCalibration> loadCalibration() {
  const auto s = calibrationSettings();
  if (!s->contains(QStringLiteral("device")) || !s->contains(QStringLiteral("ppm"))) return std::nullopt;
  StoredCalibration c;
  bool ok = false;
  c.device = s->value(QStringLiteral("device")).toString().toStdString();
  c.ppm = s->value(QStringLiteral("ppm")).toDouble(&ok);
  // NaN compares false with the limit, so it needs a test of its own; exactly 1000 ppm still
  // passes.
  if (!ok || !std::isfinite(c.ppm) || std::abs(c.ppm) > kMostClockPpm || c.device.empty()) return std::nullopt;
  c.uncertaintyPpm = s->value(QStringLiteral("uncertainty_ppm")).toDouble();
  c.seconds = s->value(QStringLiteral("seconds")).toDouble();
  c.when = s->value(QStringLiteral("when")).toString().toStdString();
  return c;
}

std::string storeCalibration(const StoredCalibration& c) {
  const auto s = calibrationSettings();
  // Wrapping each value in a QVariant gives the pairs one type, which the braced list needs.
  for (const auto& [name, value] : {std::pair{"device", QVariant(QString::fromStdString(c.device))},
                                    std::pair{"ppm", QVariant(c.ppm)},
                                    std::pair{"uncertainty_ppm", QVariant(c.uncertaintyPpm)},
                                    std::pair{"seconds", QVariant(c.seconds)},
                                    std::pair{"when", QVariant(QString::fromStdString(c.when))}}) {
    s->setValue(QString::fromLatin1(name), value);
  }
  // setValue may leave a change in memory only; sync writes it out now, so the status read next
  // covers the writing.
  s->sync();
  if (s->status() != QSettings::NoError) {
    return "the settings file " + s->fileName().toStdString() + " cannot be written";
  }
  return {};
}

std::string calibrationFile() { return calibrationSettings()->fileName().toStdString(); }
