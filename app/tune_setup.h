// What the Tune view and `follow` tune to, and how they name a struck key:
// the open piano file's targets when there is one, else equal temperament at
// the chosen A4 with the string's own B. Shared by both front ends so they
// always read the same.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "live/session.h"

struct TuneSetup {
  double a4 = 440.0;
  int partial = 0;     // the partial to listen to; 0: the register's
  std::string piano;   // piano file whose targets to tune to; "" none
  std::string origin;  // one line for the view: what it tunes to
};

// A session for `setup` (whose origin line it fills in), or null with the
// reason in `why` (a piano file that cannot be read).
std::unique_ptr<tune::Session> makeTuneSession(TuneSetup* setup, std::string* why);

// The keys the open piano file already holds tuned readings of (88
// entries; none without a piano file).
std::vector<bool> tunedKeysOf(const TuneSetup& setup);

// Keeps a key that held inside the tolerance: in the session log (and the
// open piano file, through updatePianoFile). Returns "" or why the piano
// file could not be changed (one line naming the file).
std::string keepTunedKey(const TuneSetup& setup, const tune::SessionReading& reading);
