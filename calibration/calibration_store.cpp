#include "calibration/calibration_store.h"

#include <QSettings>
#include <QString>

#include <cmath>

namespace {

struct Settings : QSettings {
  Settings() : QSettings(QStringLiteral("piano-tuning"), QStringLiteral("piano-tuning")) {}
};

const QString kDevice = QStringLiteral("calibration/device");
const QString kPpm = QStringLiteral("calibration/ppm");
const QString kUncertainty = QStringLiteral("calibration/uncertainty_ppm");
const QString kSeconds = QStringLiteral("calibration/seconds");
const QString kWhen = QStringLiteral("calibration/when");

}  // namespace

std::optional<StoredCalibration> loadCalibration() {
  Settings s;
  if (!s.contains(kDevice) || !s.contains(kPpm)) return std::nullopt;
  StoredCalibration c;
  bool ok = false;
  c.device = s.value(kDevice).toString().toStdString();
  c.ppm = s.value(kPpm).toDouble(&ok);
  if (!ok || !std::isfinite(c.ppm) || std::abs(c.ppm) > kMostClockPpm || c.device.empty()) return std::nullopt;
  c.uncertaintyPpm = s.value(kUncertainty).toDouble();
  c.seconds = s.value(kSeconds).toDouble();
  c.when = s.value(kWhen).toString().toStdString();
  return c;
}

std::string storeCalibration(const StoredCalibration& c) {
  Settings s;
  s.setValue(kDevice, QString::fromStdString(c.device));
  s.setValue(kPpm, c.ppm);
  s.setValue(kUncertainty, c.uncertaintyPpm);
  s.setValue(kSeconds, c.seconds);
  s.setValue(kWhen, QString::fromStdString(c.when));
  s.sync();
  if (s.status() != QSettings::NoError) return "the settings file " + s.fileName().toStdString() + " cannot be written";
  return {};
}

std::string calibrationFile() { return Settings().fileName().toStdString(); }
