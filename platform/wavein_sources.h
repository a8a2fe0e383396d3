// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Choosing and checking the sound source behind the wave-input layer.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock_point.h"

struct RuntimeOptions;

// Checks --input / --device and chooses the source for the run: a live
// device (default, or --device NAME), a sound file, or "tone:KEY|FREQ[,...]".
// Returns false with a message naming the file or value and the reason when
// the choice cannot work (missing or unreadable file, bad tone text, unknown
// device). Called by InitCVIRTE before any window opens.
bool waveInConfigure(const RuntimeOptions& options, std::string* error);

// Prints the live capture devices, then the output devices, each under its
// heading, one per line (--list-devices). False,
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

// Counts the frames the chosen source's capture device delivers against the
// monotonic clock for `seconds` of the program clock (a source of its own,
// beside the open device): each delivery's time and the frames so far into
// `points`, the device's name into `device`. `progress` is called once the
// device delivers (with 0) and then about once a second with the seconds
// done. False with the reason in `error`
// when the source has no clock of its own to measure (a sound file, a plain
// test tone) or the device cannot be opened or started.
// Whether the chosen source has a capture clock of its own to measure (see
// waveInMeasureClock); "" or why not, in the words of --input.
std::string waveInClockRefusal();
bool waveInMeasureClock(double seconds, std::vector<ClockPoint>* points, std::string* device, std::string* error,
                        const std::function<void(double)>& progress = {});

// The calibration the run applies: samples from the capture device named
// `device` were taken at 44100 (1 + ppm 1e-6) Hz. "" forgets it.
void waveInSetCalibration(const std::string& device, double ppm);
// The rate the open device's samples were taken at, as far as the program
// knows: the calibrated rate when the open device is the calibrated one,
// else exactly 44100 Hz (a sound file or a plain tone is never corrected;
// no device open is 44100 too).
double waveInSampleRate();
// The correction waveInSampleRate() applies now, ppm; nothing when none.
std::optional<double> waveInCalibrationPpm();
