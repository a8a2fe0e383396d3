// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of a visit in the technician's order or chromatically.
#include "piano/visit_order.h"

#include <algorithm>

std::string_view visitOrderName(VisitOrder order) {
  switch (order) {
    case VisitOrder::None: return "free";
    case VisitOrder::Technician: return "technician's order";
    case VisitOrder::Chromatic: return "chromatic from A0";
  }
  // Reached only by a value outside the enumerators, which is then named like None.
  return "free";
}

VisitOrder nextVisitOrder(VisitOrder order) {
  switch (order) {
    case VisitOrder::None: return VisitOrder::Technician;
    case VisitOrder::Technician: return VisitOrder::Chromatic;
    case VisitOrder::Chromatic: return VisitOrder::None;
  }
  return VisitOrder::None;
}

std::vector<int> visitKeys(VisitOrder order, TemperamentOctave octave) {
  std::vector<int> keys;
  if (order == VisitOrder::Chromatic) {
    for (int key = 0; key < kKeyCount; ++key) keys.push_back(key);
  } else if (order == VisitOrder::Technician) {
    const int lo = temperamentOctaveFirstKey(octave);
    // Both ends of the octave belong to it, so it spans 13 keys.
    const int hi = lo + 12;
    const int a3 = kKeyA4 - 12;
    keys = {kKeyA4, a3};
    // A3 and A4 already lead the list and are skipped to keep each key single.
    for (int key = lo; key <= hi; ++key) {
      if (key != a3 && key != kKeyA4) keys.push_back(key);
    }
    // A4 can lie above the octave, hence the check again. A3 has none here or below, so the octave
    // must contain it.
    for (int key = hi + 1; key < kKeyCount; ++key) {
      if (key != kKeyA4) keys.push_back(key);
    }
    for (int key = lo - 1; key >= 0; --key) keys.push_back(key);
  }
  return keys;
}

int nextInVisit(VisitOrder order, TemperamentOctave octave, int key) {
  const std::vector<int> keys = visitKeys(order, octave);
  const auto at = std::find(keys.begin(), keys.end(), key);
  // The end test comes first because stepping past end() is undefined. It also catches None, whose
  // list is empty.
  return at == keys.end() || at + 1 == keys.end() ? -1 : *(at + 1);
}
