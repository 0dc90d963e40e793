#pragma once
// Radix-2 fast Fourier transform in double and single precision, with its
// small helpers. The forward transform computes
// X[k] = sum over t of x[t] * e^(+2 pi i k t / n); the inverse uses the
// negative exponent and divides by n.

// Leaves the outputs untouched when n is not a power of two >= 2 or
// real_in, real_out or imag_out is null. imag_in may be null (zeros).
void fft_double(unsigned n, bool inverse, const double *real_in, const double *imag_in, double *real_out,
                double *imag_out);
// The same in single precision; reports bad arguments on standard error and
// returns 0, else 1.
int fft_float(unsigned n, bool inverse, const float *real_in, const float *imag_in, float *real_out,
              float *imag_out);

bool fft_is_power_of_two(unsigned x);
// 0 below 2, else the position of the lowest set bit (log2 n for a power of two).
unsigned fft_bits_needed(unsigned n);
// index with its lowest bits bits reversed; higher bits dropped.
unsigned fft_reverse_bits(unsigned index, unsigned bits);
// The frequency of a bin for a transform of n points at base_frequency:
// negative above n / 2, 0 from n on.
double fft_index_to_frequency(unsigned base_frequency, unsigned n, unsigned index);
