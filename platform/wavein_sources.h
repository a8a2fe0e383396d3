// Choosing and checking the sound source behind the wave-input layer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct RuntimeOptions;

// Checks --input / --device and chooses the source for the run: a live
// device (default, or --device NAME), a sound file, or "tone:KEY|FREQ[,...]".
// Returns false with a message naming the file or value and the reason when
// the choice cannot work (missing or unreadable file, bad tone text, unknown
// device). Called by InitCVIRTE before any window opens.
bool waveInConfigure(const RuntimeOptions& options, std::string* error);

// Prints the live capture devices, one per line (--list-devices). False,
// with the reason in *error and nothing printed, when the sound system
// cannot start (a broken sound configuration).
bool waveInListDevices(std::FILE* out, std::string* error);

// Replaces the source of the open device (or of the next open) while the
// program runs, as if another instrument were played into the microphone:
// the queue and the buffers stay as they are. For tests and the soak.
bool waveInSwitchSource(const std::string& input, std::string* error);

// The same with the live capture device `device` ("" the default one).
bool waveInSwitchToDevice(const std::string& device, std::string* error);

// The capture devices' names, in the order --list-devices prints them
// (empty when the sound system cannot start).
std::vector<std::string> waveInDeviceNames();

// The chosen source in words for the panel: "capture device NAME",
// "default capture device", "sound file PATH" or "test tone KEY".
std::string waveInSourceName();

// Counts the sources adopted so far (by waveInConfigure and the switches),
// so the capture code can see that a source arrived while no device was
// open, and open it.
int waveInSourceChanges();
bool waveInDeviceOpen();

// Why the last switch asked for failed, for the status line ("" after a
// switch that worked); the source playing before it plays on.
void waveInSetSwitchProblem(const std::string& text);
