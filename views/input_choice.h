// The sound input the user last chose from the window, remembered between
// runs in the user's settings (Qt's settings of "piano-tuning"). No widgets.
#pragma once

// Makes the remembered input this run's source, unless the command line
// chose one (--input or --device win). Call after InitCVIRTE and before the
// device is opened. A remembered input that no longer works (a file since
// deleted, a device unplugged) is named on stderr and on the status line,
// is kept for the next run, and this run uses the default capture device.
void useRememberedInput();
