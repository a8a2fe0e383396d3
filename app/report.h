// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tuning record of a piano, written as `report` and the Piano view's
// "Tuning record..." write it (app/report.cpp).
#pragma once

#include <string>

#include "piano/piano_file.h"

// Writes the record of `piano` as PDF to `pdf` and, unless `csv` is "",
// its table as CSV. Returns "" or why it could not.
std::string writeTuningRecord(const Piano& piano, const std::string& pdf, const std::string& csv = {});
