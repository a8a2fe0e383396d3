// Forward discrete Fourier transform over FFTW, in place, unscaled:
// X[k] = sum_t x[t] e^(-2 pi i k t / n). Any length from 1 to 65536; plans are
// made once per length (FFTW_ESTIMATE) and kept for the run.
#pragma once

// Transforms (real[], imag[]) of `length` doubles in place. Returns 0, or a
// negative value (arrays untouched) for a length outside 1..65536.
int FFT(double* real, double* imag, int length);
