// Forward discrete Fourier transform over FFTW, in place, unscaled:
// X[k] = sum_t x[t] e^(-2 pi i k t / n). Any length from 1 to 65536; plans are
// made once per length (FFTW_ESTIMATE) and kept for the run.
#pragma once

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
