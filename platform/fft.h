// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Forward discrete Fourier transform over FFTW, in place, unscaled:
// X[k] = sum_t x[t] e^(-2 pi i k t / n). Any length from 1 to 65536; plans are
// made once per length (FFTW_ESTIMATE) and kept for the run.
//
// The program's transforms stay on estimated plans: a measured plan
// (FFTW_MEASURE) is up to a third faster for the long records, but it adds
// in another order, so the last digits of what the program prints would
// change, and with them from machine to machine and from run to run (the
// measurement picks the plan by timing). BestRealFft, the best plan this
// machine has, is the benchmarks' yardstick.
#pragma once

#include <string>

// Transforms (real[], imag[]) of `length` doubles in place. Returns 0, or a
// negative value (arrays untouched) for a length outside 1..65536.
int FFT(double* real, double* imag, int length);

// Real-input transform for analyses that need only the lower half: writes
// bins 0..length/2 of the transform of `samples` (length/2 + 1 values each
// to real[] and imag[]); `samples` is not changed. Any length from 2 to
// 1048576; plans are kept as for FFT(). Returns 0, or a negative value
// (outputs untouched) for a length outside that range or a null pointer.
int RealFFT(const double* samples, int length, double* real, double* imag);

// Power spectrum of a real record: power[k] = |X[k]|^2 for bins 0..length/2
// (length/2 + 1 values), otherwise as RealFFT(); cheaper than RealFFT()
// followed by squaring, for analyses that need no phase.
int RealFFTPower(const double* samples, int length, double* power);

// Plan flags of every transform the program makes (FFTW_ESTIMATE): the
// benchmarks' bare transforms must plan the same way to be a fair yardstick.
unsigned FftPlanFlags();

// A real-input transform of one length whose caller writes the samples
// straight into the transform's own input and reads the half spectrum where
// FFTW left it: no copy in, no copy out, no mirrored upper half. Bin k of the
// half spectrum equals FFT()'s bin k bit for bit (the same plan on the same
// kind of buffers); bin length - k is its conjugate. One object per thread;
// planning is serialised with FFT()'s.
class RealFft {
 public:
  // `length` from 1 to 65536; outside it the object is empty (length() 0).
  explicit RealFft(int length);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  int length() const { return length_; }
  // `length` doubles, to be filled before execute().
  double* input() { return input_; }
  // Transforms the input; returns bins 0..length/2 as interleaved (real,
  // imaginary) pairs, valid until the next execute() or the object's end.
  // The input is left as it was.
  const double* execute();
  // The bins of the last execute().
  const double* output() const { return output_; }

 private:
  int length_ = 0;
  double* input_ = nullptr;
  double* output_ = nullptr;
  void* plan_ = nullptr;
};

// A real-input transform of one length on the best plan FFTW finds on this
// machine (FFTW_MEASURE, about a second to measure), for the benchmarks'
// yardstick. Measured once per length and kept in `wisdomFile` (its
// folder made as needed), so later runs reuse it; a file that cannot be
// read, is damaged, or was made by another FFTW or on another processor is
// ignored and written anew. The measured wisdom is forgotten again at once,
// so no other plan of the process (FFT(), RealFft) is made from it.
class BestRealFft {
 public:
  // `length` from 2 to 1048576; outside it the object is empty (length() 0).
  BestRealFft(int length, const std::string& wisdomFile);
  ~BestRealFft();
  BestRealFft(const BestRealFft&) = delete;
  BestRealFft& operator=(const BestRealFft&) = delete;

  int length() const { return length_; }
  // True when this object measured its plan (the file did not hold it).
  bool measured() const { return measured_; }
  // What became of the wisdom file: "" when it was read, else why not (it
  // is written anew whenever a plan was measured).
  const std::string& fileProblem() const { return fileProblem_; }
  double* input() { return input_; }
  // Bins 0..length/2 as interleaved (real, imaginary) pairs.
  const double* execute();

 private:
  int length_ = 0;
  bool measured_ = false;
  std::string fileProblem_;
  double* input_ = nullptr;
  double* output_ = nullptr;
  void* plan_ = nullptr;
};

// The wisdom file of this user's cache folder: $XDG_CACHE_HOME (else
// ~/.cache) /piano-tuning/fftw-wisdom.
std::string defaultFftWisdomFile();
