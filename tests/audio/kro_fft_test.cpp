// The radix-2 transform against small known spectra and a direct sum, its
// argument checks and its helpers.
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/kro_fft.h"

TEST(Fft, SmallTransformsUseThePositiveExponent)
{
    struct row {
        bool inverse;
        std::vector<double> re_in, im_in, re_out, im_out;
    };
    // An impulse at index 1 becomes 1, i, -1, -i when the exponent is positive; a negative one
    // would swap the signs of the imaginary parts. The last row feeds that spectrum back and
    // expects the impulse at height 1, so the inverse divides by the number of samples.
    const std::vector<row> rows = {
        {false, {1, 2}, {}, {3, -1}, {0, 0}},
        {false, {0, 1, 0, 0}, {}, {1, 0, -1, 0}, {0, 1, 0, -1}},
        {true, {1, 0, -1, 0}, {0, 1, 0, -1}, {0, 1, 0, 0}, {0, 0, 0, 0}},
    };
    for (const row &r : rows) {
        const unsigned n = unsigned(r.re_in.size());
        // The outputs start at 9, a value in no expected row, so an element left unwritten fails.
        std::vector<double> re(n, 9), im(n, 9);
        // An empty imaginary input is passed as null, which the transform takes as all zeros.
        fft_double(n, r.inverse, r.re_in.data(), r.im_in.empty() ? nullptr : r.im_in.data(), re.data(), im.data());
        std::vector<float> re_in_f(r.re_in.begin(), r.re_in.end()), im_in_f(r.im_in.begin(), r.im_in.end());
        std::vector<float> ref(n), imf(n);
        EXPECT_EQ(fft_float(n, r.inverse, re_in_f.data(), im_in_f.empty() ? nullptr : im_in_f.data(), ref.data(),
                            imf.data()),
                  1);
        for (unsigned i = 0; i < n; ++i) {
            SCOPED_TRACE(testing::Message() << n << " " << r.inverse << " " << i);
            EXPECT_NEAR(re[i], r.re_out[i], 1e-12);
            EXPECT_NEAR(im[i], r.im_out[i], 1e-12);
            EXPECT_NEAR(ref[i], r.re_out[i], 1e-6);
            EXPECT_NEAR(imf[i], r.im_out[i], 1e-6);
        }
    }
}

TEST(Fft, A1024PointTransformMatchesTheDirectSum)
{
    const unsigned n = 1024;
    // The fixed seed makes the input the same from run to run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<double> x(n), re(n), im(n);
    for (double &v : x)
        v = value(random);
    fft_double(n, false, x.data(), nullptr, re.data(), im.data());
    double worst = 0;
    for (unsigned k = 0; k < n; ++k) {
        std::complex<double> sum;
        // The angle uses k * t modulo n, since n steps make a full turn; keeping it small keeps
        // the reference sum accurate enough for the 1e-9 limit.
        for (unsigned t = 0; t < n; ++t)
            sum += x[t] * std::polar(1.0, 2 * M_PI * double((k * t) % n) / n);
        // One largest error over the whole spectrum is kept, measured on the complex difference,
        // so real and imaginary parts count together.
        worst = std::max(worst, std::abs(sum - std::complex<double>(re[k], im[k])));
    }
    EXPECT_LT(worst, 1e-9);
}

TEST(Fft, BadArgumentsChangeNothingAndTheFloatTransformSaysWhy)
{
    std::vector<double> in(1000, 1), re(1000, 5), im(1000, 5);
    // 1000 is not a power of two, and sizes 1 and 0 are refused too; the 5s in the outputs must
    // survive.
    for (unsigned n : {1000u, 1u, 0u}) {
        fft_double(n, false, in.data(), nullptr, re.data(), im.data());
        EXPECT_EQ(re[0], 5);
        EXPECT_EQ(im[0], 5);
    }
    // The size is valid here, so it is the missing imaginary output that makes the call leave the
    // real one alone.
    fft_double(4, false, in.data(), nullptr, re.data(), nullptr);
    EXPECT_EQ(re[0], 5);

    std::vector<float> f(1024, 1), fre(1024), fim(1024);
    struct row {
        unsigned n;
        const float *real_in;
        float *real_out, *imag_out;
        const char *message;
    };
    // Two rows lack more than one pointer and so fix the order of the checks: real input is
    // reported before real output, and real output before imaginary output.
    const row rows[] = {
        {1000, f.data(), fre.data(), fim.data(), "Error in fft():  NumSamples=1000 is not power of two\n"},
        {1, f.data(), fre.data(), fim.data(), "Error in fft():  NumSamples=1 is not power of two\n"},
        {8, nullptr, nullptr, fim.data(), "Error in fft_float():  RealIn == NULL\n"},
        {8, f.data(), nullptr, nullptr, "Error in fft_float():  RealOut == NULL\n"},
        {8, f.data(), fre.data(), nullptr, "Error in fft_float():  ImagOut == NULL\n"},
    };
    for (const row &r : rows) {
        // Capture is restarted for each row, so the text compared is that call's message alone.
        testing::internal::CaptureStderr();
        EXPECT_EQ(fft_float(r.n, false, r.real_in, nullptr, r.real_out, r.imag_out), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    }
}

TEST(Fft, Helpers)
{
    EXPECT_FALSE(fft_is_power_of_two(0));
    // 1 does not count as a power of two here, in line with the transforms refusing a single
    // sample.
    EXPECT_FALSE(fft_is_power_of_two(1));
    EXPECT_TRUE(fft_is_power_of_two(2));
    EXPECT_FALSE(fft_is_power_of_two(1000));
    EXPECT_TRUE(fft_is_power_of_two(1u << 31));
    EXPECT_EQ(fft_bits_needed(1), 0u);
    EXPECT_EQ(fft_bits_needed(1024), 10u);
    // For a number that is not a power of two the result is the place of its lowest set bit: 12 is
    // 1100 in binary, which gives 2.
    EXPECT_EQ(fft_bits_needed(12), 2u);
    EXPECT_EQ(fft_reverse_bits(1, 10), 512u);
    EXPECT_EQ(fft_reverse_bits(0b1101, 4), 0b1011u);
    // Bits above the given width are dropped: of 110001 the low four, 0001, are reversed to 1000.
    EXPECT_EQ(fft_reverse_bits(0b110001, 4), 0b1000u);
    EXPECT_DOUBLE_EQ(fft_index_to_frequency(44100, 1024, 512), 22050);
    // Indices past the middle are negative frequencies: 513 lies 511 steps below 1024, and 511 *
    // 44100 / 1024 is 22006.93. The middle itself, 512, stays positive.
    EXPECT_NEAR(fft_index_to_frequency(44100, 1024, 513), -22006.93, 0.01);
    // An index equal to the size is outside the spectrum and gives 0.
    EXPECT_EQ(fft_index_to_frequency(44100, 1024, 1024), 0);
}
