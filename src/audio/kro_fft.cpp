/*
 * Runs both precisions through one template: the input is copied to the outputs in bit-reversed
 * order, then log2 n stages of butterflies combine blocks of 2, 4, 8 ... n points in place. The
 * public functions check their arguments first, because the template relies on n being a power of
 * two. Inputs and outputs must be separate arrays, as the reordering copy would overwrite values
 * not yet read.
 */
#include "audio/kro_fft.h"

#include <cmath>
#include <cstdio>

namespace {

// The three-term recurrence gives each twiddle factor from the two before
// it, so each stage evaluates only four sines and cosines.
template <class R>
void transform(unsigned n, bool inverse, const R *real_in, const R *imag_in, R *real_out, R *imag_out)
{
    const unsigned bits = fft_bits_needed(n);
    // For n = 8 the index 1 (binary 001) goes to 4 (100), and 3 (011) goes to 6 (110).
    for (unsigned i = 0; i < n; ++i) {
        const unsigned j = fft_reverse_bits(i, bits);
        real_out[j] = real_in[i];
        imag_out[j] = imag_in ? imag_in[i] : R(0);
    }

    const R angle = inverse ? R(-2.0 * M_PI) : R(2.0 * M_PI);
    unsigned block_end = 1;
    for (unsigned block_size = 2; block_size <= n; block_size <<= 1) {
        const R delta = angle / R(block_size);
        // These are the factors for k = -2 and k = -1, so the first step of the recurrence yields
        // cos 0 = 1 and sin 0 = 0.
        const R sm2 = std::sin(-2 * delta), sm1 = std::sin(-delta);
        const R cm2 = std::cos(-2 * delta), cm1 = std::cos(-delta);
        const R w = 2 * cm1;
        for (unsigned i = 0; i < n; i += block_size) {
            // Each block starts again from the exact seeds, so rounding errors do not build up
            // from one block to the next.
            R ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (unsigned k = 0; k < block_end; ++k) {
                const unsigned j = i + k, m = j + block_end;
                const R ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                const R ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                const R tr = ar0 * real_out[m] - ai0 * imag_out[m];
                const R ti = ar0 * imag_out[m] + ai0 * real_out[m];
                // The lower half must be written first, since it needs the old value at j. For n =
                // 2 and input 3, 1 this gives 3 - 1 = 2 in bin 1 and 3 + 1 = 4 in bin 0.
                real_out[m] = real_out[j] - tr;
                imag_out[m] = imag_out[j] - ti;
                real_out[j] += tr;
                imag_out[j] += ti;
            }
        }
        // The finished blocks are the halves of the next stage's blocks.
        block_end = block_size;
    }

    if (inverse) {
        for (unsigned i = 0; i < n; ++i) {
            real_out[i] /= R(n);
            imag_out[i] /= R(n);
        }
    }
}

}  // namespace

bool fft_is_power_of_two(unsigned x)
{
    return x >= 2 && (x & (x - 1)) == 0;
}

unsigned fft_bits_needed(unsigned n)
{
    if (n < 2)
        return 0;
    unsigned bit = 0;
    // Ends for any n that gets here, since a value of 2 or more has a set bit.
    while (!(n & (1u << bit)))
        ++bit;
    return bit;
}

unsigned fft_reverse_bits(unsigned index, unsigned bits)
{
    unsigned reversed = 0;
    for (unsigned i = 0; i < bits; ++i) {
        reversed = (reversed << 1) | (index & 1);
        index >>= 1;
    }
    return reversed;
}

double fft_index_to_frequency(unsigned base_frequency, unsigned n, unsigned index)
{
    if (index >= n)
        return 0.0;
    if (index <= n / 2)
        return double(index) / double(n) * base_frequency;
    // The upper half of the bins holds the negative frequencies: at 44100 Hz and 1024 points, bin
    // 512 is 22050 Hz and bin 1023 about -43 Hz.
    return -double(n - index) / double(n) * base_frequency;
}

void fft_double(unsigned n, bool inverse, const double *real_in, const double *imag_in, double *real_out,
                double *imag_out)
{
    if (!fft_is_power_of_two(n) || !real_in || !real_out || !imag_out)
        return;
    transform(n, inverse, real_in, imag_in, real_out, imag_out);
}

int fft_float(unsigned n, bool inverse, const float *real_in, const float *imag_in, float *real_out,
              float *imag_out)
{
    if (!fft_is_power_of_two(n)) {
        std::fprintf(stderr, "Error in fft():  NumSamples=%u is not power of two\n", n);
        return 0;
    }
    // Names only the first missing array; imag_in is left out because null is valid for it.
    const char *missing = !real_in ? "RealIn" : !real_out ? "RealOut" : !imag_out ? "ImagOut" : nullptr;
    if (missing) {
        std::fprintf(stderr, "Error in fft_float():  %s == NULL\n", missing);
        return 0;
    }
    transform(n, inverse, real_in, imag_in, real_out, imag_out);
    return 1;
}
