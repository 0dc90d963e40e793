/*
 * Holds the block coders to independent references: a slow scalar coder written out here, the
 * squish decoder, values worked by hand, and a draw through OpenGL. Random and smooth test
 * pictures come from fixed seeds, so the calls being compared get the same input. Several tests
 * want equal bytes, because a change of instruction set, worker count or row stride must not alter
 * the blocks; the others bound the decoded error in decibels or levels. The scalar coder repeats
 * the integer rounding and tie rules of the fast one, so a change to either rule has to be made in
 * both.
 */
#include "media/kro_dxt.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/kro_glslproxy.h"
#include "kro_test_gl.h"

namespace {

// Straight per-pixel form of the block coder, to hold the vector code to.
void reference_block(const uint8_t *src, int stride, bool alpha, std::vector<uint8_t> &out)
{
    // The 4 x 4 pixels are gathered in row order, so pixel i here is also position i in the index
    // bits written below.
    uint8_t px[16][4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(px[y * 4 + x], src + y * stride + x * 4, 4);
    int lo[4], hi[4], range[4];
    for (int l = 0; l < 4; ++l) {
        int mn = 255, mx = 0;
        for (auto &p : px) {
            mn = std::min(mn, int(p[l]));
            mx = std::max(mx, int(p[l]));
        }
        // The box is drawn in by a sixteenth of its range at both ends. A lane running from 0 to
        // 240 has an inset of 15 and gives endpoints 15 and 225; a range under 16 is not inset.
        const int inset = (mx - mn) >> 4;
        lo[l] = std::min(255, mn + inset);
        hi[l] = std::max(0, mx - inset);
        range[l] = mx - mn;
    }
    // Lanes falling against the widest colour lane span the other diagonal.
    auto covariance = [&](int a, int b) {
        // The sums stay below 17 million (16 x 16 x 255 x 255), so a 32-bit long holds them too.
        long sa = 0, sb = 0, sab = 0;
        for (auto &p : px) {
            sa += p[a];
            sb += p[b];
            sab += p[a] * p[b];
        }
        // This is the covariance times 256. Only its sign is used, so the division is left out and
        // the arithmetic stays exact.
        return 16 * sab - sa * sb;
    };
    // Ties go to green first, then to red over blue. The choice decides which lanes are swapped,
    // so the vector code has to break ties the same way to give equal bytes. The full range is
    // compared, not the inset one.
    const int widest = (range[1] >= range[0] && range[1] >= range[2]) ? 1 : (range[0] >= range[2] ? 0 : 2);
    for (int l = 0; l < 3; ++l)
        if (l != widest && covariance(widest, l) < 0)
            std::swap(lo[l], hi[l]);
    if (alpha) {
        // The swaps above stop at lane 2, so lane 3 still has its larger value in hi. That keeps
        // the first alpha byte at or above the second, the order that selects eight interpolated
        // alpha levels when the two differ.
        const int amax = hi[3], amin = lo[3];
        out.push_back(uint8_t(amax));
        out.push_back(uint8_t(amin));
        // A fourteenth of the range is half the gap between neighbouring alpha levels, so adding
        // it to a level gives the threshold between that level and the next one up.
        const int mid = (amax - amin) / 14;
        const int t[7] = {amin + mid,
                          (6 * amax + amin) / 7 + mid,
                          (5 * amax + 2 * amin) / 7 + mid,
                          (4 * amax + 3 * amin) / 7 + mid,
                          (3 * amax + 4 * amin) / 7 + mid,
                          (2 * amax + 5 * amin) / 7 + mid,
                          (amax + 6 * amin) / 7 + mid};
        uint64_t bits = 0;
        for (int i = 0; i < 16; ++i) {
            // Counting the thresholds at or above the pixel gives its level without a search. With
            // endpoints 140 and 0, mid is 10 and the thresholds from the top are 130, 110, 90, 70,
            // 50, 30 and 10; alpha 100 lies under two of them, so n becomes 3, the code for level
            // 100.
            int n = 1;
            for (int k : t)
                n += px[i][3] <= uint8_t(k);
            // A pixel under all seven thresholds has n = 8, which wraps to 0. The exclusive or
            // then turns 0 into code 1, the low endpoint, and turns n = 1, a pixel above every
            // threshold, into code 0, the high endpoint.
            n &= 7;
            const int index = n < 2 ? (n ^ 1) : n;
            bits |= uint64_t(index) << (3 * i);
        }
        // The sixteen 3-bit codes fill 48 bits, written as six bytes from the lowest up.
        for (int k = 0; k < 6; ++k)
            out.push_back(uint8_t(bits >> (8 * k)));
    }
    auto c565 = [](const int *c) { return ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3); };
    int *e0 = hi, *e1 = lo;
    // A DXT1 block has four colours only when colour0 is greater than colour1 as a number;
    // otherwise code 3 means black. Lane swaps can upset that order: with red 200 to 40 against
    // green 20 to 220, hi is (50, 208, 90) and lo is (190, 32, 90), so lo must become colour0.
    if (c565(e0) < c565(e1))
        std::swap(e0, e1);
    const int c0 = c565(e0), c1 = c565(e1);
    out.push_back(uint8_t(c0));
    out.push_back(uint8_t(c0 >> 8));
    out.push_back(uint8_t(c1));
    out.push_back(uint8_t(c1 >> 8));
    // Each pixel takes the palette entry nearest to it (squared distance):
    // entries at 0, 1/3, 2/3 and 1 of the way from colour0 to colour1.
    double p0[3], p1[3];
    for (int l = 0; l < 3; ++l) {
        // Distances are measured to the colours a decoder will rebuild, not to the endpoints
        // before rounding. The top bits are repeated in the low ones: red 200 becomes 200 | 6 =
        // 206, and green 100 becomes 100 | 1 = 101.
        auto rep = [l](int v) { return l == 1 ? ((v & 0xFC) | (v >> 6)) : ((v & 0xF8) | (v >> 5)); };
        p0[l] = rep(e0[l]);
        p1[l] = rep(e1[l]);
    }
    // The format numbers the two endpoints 0 and 1 and the blends 2 and 3, so steps along the line
    // from colour0 map to codes 0, 2, 3, 1.
    const int index_at[4] = {0, 2, 3, 1};
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        double best_d = 1e30;
        for (int k = 0; k < 4; ++k) {
            double d = 0;
            for (int l = 0; l < 3; ++l) {
                const double v = p0[l] + (p1[l] - p0[l]) * k / 3.0 - px[i][l];
                d += v * v;
            }
            // The small margin keeps rounding in the thirds from deciding a tie, so the entry
            // nearer colour0 wins. With equal endpoints all four distances match and the code
            // stays 0.
            if (d < best_d - 1e-9) {
                best_d = d;
                best = k;
            }
        }
        indices |= uint32_t(index_at[best]) << (2 * i);
    }
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(indices >> (8 * k)));
}

// Codes blocks left to right, then top to bottom, from rows without padding. Columns or rows past
// the last whole block are dropped, as the loop bounds need four full pixels.
std::vector<uint8_t> reference_image(const std::vector<uint8_t> &rgba, int width, int height, bool alpha)
{
    std::vector<uint8_t> out;
    for (int y = 0; y + 4 <= height; y += 4)
        for (int x = 0; x + 4 <= width; x += 4)
            reference_block(rgba.data() + (size_t(y) * width + x) * 4, width * 4, alpha, out);
    return out;
}

// The seed alone fixes the picture, alpha included, so a test can build the same input again or
// get a different one by changing the seed.
std::vector<uint8_t> random_image(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size_t(width) * height * 4);
    for (auto &b : v)
        b = uint8_t(rng());
    return v;
}

// Smooth shading with edges and a little grain, like a camera picture.
std::vector<uint8_t> natural_image(int width, int height)
{
    // The generator is made anew in each call, so two calls with the same size return the same
    // picture.
    std::mt19937 rng(7);
    std::normal_distribution<double> grain(0.0, 3.0);
    std::vector<uint8_t> v(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &v[(size_t(y) * width + x) * 4];
            const double fx = double(x) / width, fy = double(y) / height;
            double r = 128 + 90 * std::sin(6.0 * fx + 2.0 * fy);
            double g = 100 + 80 * std::cos(4.0 * fy - 3.0 * fx);
            double b = 60 + 120 * fx * fy;
            // A flat disc of radius 30 puts hard edges into the shading. A picture of 60 x 16 lies
            // partly inside it, so its blocks include nearly flat ones.
            if ((x - width / 2) * (x - width / 2) + (y - height / 3) * (y - height / 3) < 900) {
                r = 230;
                g = 200;
                b = 40;
            }
            // Grain can push a value below 0 or above 255, so it is clamped before the conversion;
            // a double outside the range of the byte type has no defined conversion.
            auto cl = [](double d) { return uint8_t(std::max(0.0, std::min(255.0, d))); };
            p[0] = cl(r + grain(rng));
            p[1] = cl(g + grain(rng));
            p[2] = cl(b + grain(rng));
            p[3] = cl(160 + 80 * std::sin(3.0 * fx));
        }
    return v;
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int lanes)
{
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (int(i % 4) >= lanes)
            continue;
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
        ++n;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

}  // namespace

TEST(DxtCompress, MatchesPerPixelFormOnRandomBlocks)
{
    const int w = 64, h = 32;
    const auto img = random_image(w, h, 1);
    for (int type : {kro_dxt_dxt1, kro_dxt_dxt5}) {
        const bool alpha = type == kro_dxt_dxt5;
        // One byte per pixel is the DXT5 size. DXT1 fills half of it, hence the cut to the
        // returned length before comparing.
        std::vector<uint8_t> out(size_t(w) * h, 0xAA);
        const int bytes = dxt_compress(img.data(), out.data(), w, h, type, 1);
        const auto want = reference_image(img, w, h, alpha);
        ASSERT_EQ(size_t(bytes), want.size()) << type;
        out.resize(size_t(bytes));
        EXPECT_EQ(out, want) << "type " << type;
    }
}

// Every instruction set the processor has codes the blocks of the per-pixel
// form: widths whose block counts leave 1 to 3 blocks past the wide
// vectors' groups, a stride wider than the row, random and smooth pictures
// (smooth ones have equal endpoints and ties between the widest lanes).
TEST(DxtCompress, EveryInstructionSetMatchesThePerPixelForm)
{
    struct tcase {
        int width, height, stride_pad;
        bool smooth;
    };
    const tcase cases[] = {{4, 4, 0, false}, {20, 8, 0, false}, {28, 12, 8, false}, {60, 16, 16, true},
                           {256, 32, 0, true}};
    // Counts up through the instruction sets this processor offers, so the coverage depends on the
    // machine running the test. The constants have to stay consecutive and in order of width.
    for (int vectors = kro_dxt_sse2; vectors <= dxt_widest_vectors(); ++vectors)
        for (const auto &c : cases) {
            const int stride = c.width * 4 + c.stride_pad;
            const auto tight = c.smooth ? natural_image(c.width, c.height) : random_image(c.width, c.height, 3);
            // The row padding is filled with 0x77 while the reference reads the tight copy, so a
            // coder that takes padding for pixels gives different blocks.
            std::vector<uint8_t> img(size_t(stride) * c.height, 0x77);
            for (int y = 0; y < c.height; ++y)
                std::memcpy(&img[size_t(y) * stride], &tight[size_t(y) * c.width * 4], size_t(c.width) * 4);
            for (bool alpha : {false, true}) {
                const auto want = reference_image(tight, c.width, c.height, alpha);
                // The 16 spare bytes give a store that runs past the last block somewhere to land;
                // the first of them is checked below.
                std::vector<uint8_t> out(want.size() + 16, 0xAA);
                EXPECT_EQ(compress_slice_on(vectors, alpha, img.data(), out.data(), c.width, c.height, stride),
                          int(want.size()));
                EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(want.size())), want)
                    << "instruction set " << vectors << ", " << c.width << "x" << c.height << ", alpha " << alpha;
                EXPECT_EQ(out[want.size()], 0xAA) << "written past the end";
            }
        }
    // A set wider than the processor has must be refused before either buffer is touched, since
    // both pointers are null here.
    EXPECT_EQ(compress_slice_on(dxt_widest_vectors() + 1, false, nullptr, nullptr, 4, 4, 16), 0);
}

TEST(DxtCompress, SingleColourBlockHasEqualEndpointsAndZeroIndices)
{
    std::vector<uint8_t> block(64);
    for (int i = 0; i < 16; ++i) {
        block[i * 4 + 0] = 200;
        block[i * 4 + 1] = 100;
        block[i * 4 + 2] = 50;
        block[i * 4 + 3] = 255;
    }
    uint8_t out[16];
    ASSERT_EQ(dxt_compress(block.data(), out, 4, 4, kro_dxt_dxt1, 1), 8);
    // 565 of (200, 100, 50) = 25 << 11 | 25 << 5 | 6 = 0xCB26
    const uint8_t want[8] = {0x26, 0xCB, 0x26, 0xCB, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, want, 8));

    uint8_t decoded[64];
    squish::DecompressImage(decoded, 4, 4, out, squish::kDxt1);
    // The decoder repeats the top bits into the low ones, so 200 comes back as 206 and 100 as 101.
    EXPECT_EQ(decoded[0], (200 & 0xF8) | (200 >> 5));
    EXPECT_EQ(decoded[1], (100 & 0xFC) | (100 >> 6));
}

TEST(DxtCompress, ConstantAlphaBlockHasEqualAlphaEndpointsAndIndexOne)
{
    auto block = random_image(4, 4, 3);
    for (int i = 0; i < 16; ++i)
        block[i * 4 + 3] = 77;
    uint8_t out[16];
    ASSERT_EQ(dxt_compress(block.data(), out, 4, 4, kro_dxt_dxt5, 1), 16);
    // With both endpoints 77, every threshold is 77 too and each pixel counts all seven, which
    // ends as code 1. The pattern 001 repeated over 48 bits reads 0x49, 0x92, 0x24, twice.
    const uint8_t want[8] = {77, 77, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
    EXPECT_EQ(0, std::memcmp(out, want, 8));
    uint8_t decoded[64];
    squish::DecompressImage(decoded, 4, 4, out, squish::kDxt5);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(decoded[i * 4 + 3], 77);
}

TEST(DxtCompress, YcocgConversionKeepsEveryFullRangeColour)
{
    // (200, 100, 50): Co = 150, t = 125, Cg = -25, Y = 113, stored halved
    // around 128: (203, 116, 0, 113).
    std::vector<uint8_t> block(64);
    for (int i = 0; i < 16; ++i) {
        block[i * 4 + 0] = 200;
        block[i * 4 + 1] = 100;
        block[i * 4 + 2] = 50;
        // The conversion puts luma in the alpha lane, so this input alpha of 9 must not turn up in
        // the result.
        block[i * 4 + 3] = 9;
    }
    uint8_t converted[4];
    ycocg_convert(block.data(), converted);
    EXPECT_EQ(std::vector<int>(converted, converted + 4), (std::vector<int>{203, 116, 0, 113}));
    uint8_t out[16];
    ASSERT_EQ(dxt_compress(block.data(), out, 4, 4, kro_dxt_ycocg_dxt5, 1), 16);
    // Alpha endpoints 113; colour 565 of (203, 116, 0) = 25 << 11 | 29 << 5.
    EXPECT_EQ(out[0], 113);
    EXPECT_EQ(out[1], 113);
    EXPECT_EQ(out[8], 0xA0);
    EXPECT_EQ(out[9], 0xCB);
    EXPECT_EQ(out[10], 0xA0);
    EXPECT_EQ(out[11], 0xCB);

    // The corners of the colour cube reach the extremes of Co and Cg; all
    // come back exactly from the stored form.
    for (int c = 0; c < 8; ++c) {
        const uint8_t rgb[4] = {uint8_t(c & 1 ? 255 : 0), uint8_t(c & 2 ? 255 : 0), uint8_t(c & 4 ? 255 : 0), 255};
        uint8_t y[4];
        ycocg_convert(rgb, y);
        // Undoes the conversion in integers. Halving loses the lowest bit of Co and Cg, which is
        // why one level of difference is allowed: the stored (203, 116, 0, 113) above gives back
        // (200, 101, 50) for (200, 100, 50).
        const int co = 2 * (y[0] - 128), cg = 2 * (y[1] - 128), luma = y[3];
        const int g = luma + cg / 2, b = luma - cg / 2 - co / 2, r = b + co;
        EXPECT_NEAR(r, rgb[0], 1) << c;
        EXPECT_NEAR(g, rgb[1], 1) << c;
        EXPECT_NEAR(b, rgb[2], 1) << c;
    }
}

// Colours that rise in one channel as they fall in another lie on a box
// diagonal other than the one from the minimum to the maximum corner.
TEST(DxtCompress, OpposedChannelsCodeAlongTheirDiagonal)
{
    const struct {
        const char *name;
        int r0, r1, g0, g1, b0, b1;
    } cases[] = {
        {"red up, blue down", 0, 240, 128, 128, 240, 0},
        {"green up, red down", 200, 40, 20, 220, 90, 90},
        {"red and green up, blue down", 30, 230, 40, 200, 250, 10},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> block(64);
        for (int i = 0; i < 16; ++i) {
            const double f = i / 15.0;
            block[i * 4 + 0] = uint8_t(c.r0 + (c.r1 - c.r0) * f);
            block[i * 4 + 1] = uint8_t(c.g0 + (c.g1 - c.g0) * f);
            block[i * 4 + 2] = uint8_t(c.b0 + (c.b1 - c.b0) * f);
            block[i * 4 + 3] = 255;
        }
        uint8_t out[8];
        ASSERT_EQ(dxt_compress(block.data(), out, 4, 4, kro_dxt_dxt1, 1), 8);
        // Endpoints are stored low byte first, so they are put together before being compared as
        // numbers.
        const uint16_t colour0 = uint16_t(out[0] | out[1] << 8), colour1 = uint16_t(out[2] | out[3] << 8);
        EXPECT_GT(colour0, colour1) << c.name << ": four-colour blocks";
        uint8_t decoded[64];
        squish::DecompressImage(decoded, 4, 4, out, squish::kDxt1);
        int worst = 0;
        for (int i = 0; i < 64; ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(int(decoded[i]) - int(block[i])));
        // A ramp of 16 steps over four palette entries: at most about a
        // sixth of the ramp away; the min-max corner puts pixels 200 away.
        EXPECT_LE(worst, 48) << c.name;
    }
}

TEST(DxtCompress, RefinedCoderIsCloserThanTheRealTimeOne)
{
    const int w = 256, h = 128;
    const auto img = natural_image(w, h);
    std::vector<uint8_t> fast(size_t(w) * h / 2), refined(fast.size()), decoded(img.size());
    ASSERT_EQ(dxt_compress(img.data(), fast.data(), w, h, kro_dxt_dxt1, 1), w * h / 2);
    ASSERT_EQ(compress_dxt1_image(img.data(), w, h, refined.data()), w * h / 2);
    squish::DecompressImage(decoded.data(), w, h, fast.data(), squish::kDxt1);
    // The decode buffer is used again for the refined blocks, so this figure has to be taken
    // first.
    const double fast_psnr = psnr(img, decoded, 3);
    squish::DecompressImage(decoded.data(), w, h, refined.data(), squish::kDxt1);
    EXPECT_GT(psnr(img, decoded, 3), fast_psnr + 0.2);
}

TEST(DxtCompress, RefinedCoderGivesTheSameBytesOnEveryInstructionSet)
{
    // 252 pixels make 63 blocks a row, an odd number, so vector groups of two, four or eight
    // blocks leave a remainder.
    const int w = 252, h = 64;
    // Blocks of one colour, and of two colours a step apart or far apart:
    // the cases that refit nothing or refit to a single step.
    std::vector<uint8_t> few(size_t(w) * h * 4);
    std::mt19937 rng(4);
    for (int by = 0; by < h / 4; ++by)
        for (int bx = 0; bx < w / 4; ++bx) {
            uint8_t a[4], b[4];
            for (int l = 0; l < 4; ++l) {
                a[l] = uint8_t(rng());
                // The block column picks the kind of block: remainder 0 makes both colours equal,
                // 1 sets lanes up to 39 apart and 2 up to 78 apart, capped at 255.
                b[l] = uint8_t(std::min(255, a[l] + int((bx % 3) * (rng() % 40))));
            }
            for (int p = 0; p < 16; ++p)
                std::memcpy(&few[((size_t(by) * 4 + p / 4) * w + bx * 4 + p % 4) * 4], (rng() & 1) ? a : b, 4);
        }
    for (const auto &img : {natural_image(w, h), random_image(w, h, 9), few}) {
        std::vector<uint8_t> baseline(size_t(w) * h / 2), other(baseline.size());
        ASSERT_EQ(compress_dxt1_refined_on(kro_dxt_sse2, img.data(), baseline.data(), w, h, w * 4), w * h / 2);
        for (int vectors = kro_dxt_avx2; vectors <= dxt_widest_vectors(); ++vectors) {
            // Clearing the buffer keeps the blocks of the previous instruction set from passing
            // for this one's.
            std::fill(other.begin(), other.end(), 0);
            EXPECT_EQ(compress_dxt1_refined_on(vectors, img.data(), other.data(), w, h, w * 4), w * h / 2);
            EXPECT_EQ(other, baseline) << "instruction set " << vectors;
        }
    }
}

TEST(DxtCompress, WorkerCountsGiveTheSameBytes)
{
    struct tcase {
        int width, height, workers;
    };
    // 484 rows over 4 workers leave a block row past 4 x 120 rows; 0 and 3
    // workers are out of range.
    const tcase cases[] = {{640, 480, 4}, {640, 480, 2}, {64, 484, 4}, {64, 44, 3}, {64, 44, 0}, {8, 4, 4}};
    for (const auto &c : cases) {
        const auto img = random_image(c.width, c.height, 11);
        std::vector<uint8_t> one(size_t(c.width) * c.height, 0x55), many(size_t(c.width) * c.height, 0x55);
        const int a = dxt_compress(img.data(), one.data(), c.width, c.height, kro_dxt_dxt5, 1);
        // Only the second call is captured, as the first uses one worker and the message is looked
        // for on behalf of the varied count.
        testing::internal::CaptureStderr();
        const int b = dxt_compress(img.data(), many.data(), c.width, c.height, kro_dxt_dxt5, c.workers);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a, c.width * c.height) << c.width << "x" << c.height << " workers " << c.workers;
        EXPECT_EQ(a, b);
        EXPECT_EQ(one, many) << c.width << "x" << c.height << " workers " << c.workers;
        const bool odd = c.workers != 1 && c.workers != 2 && c.workers != 4;
        EXPECT_EQ(odd, err.find("DXT> Errror, number of thread should be 1, 2 or 4") != std::string::npos);
    }
}

// The worker threads are shared by every caller: callers at the same time
// each get their own picture's blocks.
TEST(DxtCompress, CallersAtOnceShareTheWorkers)
{
    const int w = 256, h = 64;
    std::vector<std::vector<uint8_t>> pictures, alone, together;
    for (unsigned k = 0; k < 6; ++k) {
        pictures.push_back(random_image(w, h, 20 + k));
        alone.emplace_back(size_t(w) * h);
        together.emplace_back(size_t(w) * h);
        // The expected blocks are made with one worker before any caller starts, so they do not
        // depend on the sharing under test.
        dxt_compress(pictures[k].data(), alone[k].data(), w, h, kro_dxt_dxt5, 1);
    }
    std::vector<std::thread> callers;
    for (size_t k = 0; k < pictures.size(); ++k)
        callers.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round)
                dxt_compress(pictures[k].data(), together[k].data(), w, h, kro_dxt_dxt5, 4);
        });
    for (auto &t : callers)
        t.join();
    for (size_t k = 0; k < pictures.size(); ++k)
        EXPECT_EQ(together[k], alone[k]) << k;
}

TEST(DxtCompress, WidthNotMultipleOfFourCodesTheLeftColumns)
{
    // 642 leaves two columns past the 160 whole blocks. The coder must skip them but still step by
    // the full 642-pixel row; stepping by 640 would shift each later row by two pixels and break
    // the match with the cropped copy.
    const int w = 642, h = 8;
    const auto img = random_image(w, h, 5);
    std::vector<uint8_t> cropped(size_t(640) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(&cropped[size_t(y) * 640 * 4], &img[size_t(y) * w * 4], 640 * 4);
    std::vector<uint8_t> a(640 * h / 2), b(640 * h / 2);
    EXPECT_EQ(dxt_compress(img.data(), a.data(), w, h, kro_dxt_dxt1, 2), 640 * h / 2);
    EXPECT_EQ(dxt_compress(cropped.data(), b.data(), 640, h, kro_dxt_dxt1, 1), 640 * h / 2);
    EXPECT_EQ(a, b);
}

TEST(DxtCompress, UnknownTypeWritesNothing)
{
    const auto img = random_image(8, 8, 2);
    std::vector<uint8_t> out(64, 0x33);
    EXPECT_EQ(dxt_compress(img.data(), out.data(), 8, 8, 7, 1), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x33));
}

TEST(DxtCompress, NaturalPictureDecodesWithinErrorBound)
{
    const int w = 256, h = 128;
    const auto img = natural_image(w, h);
    std::vector<uint8_t> dxt1(size_t(w) * h / 2), dxt5(size_t(w) * h), decoded(img.size());

    ASSERT_EQ(dxt_compress(img.data(), dxt1.data(), w, h, kro_dxt_dxt1, 2), w * h / 2);
    squish::DecompressImage(decoded.data(), w, h, dxt1.data(), squish::kDxt1);
    const double ours1 = psnr(img, decoded, 3);

    ASSERT_EQ(dxt_compress(img.data(), dxt5.data(), w, h, kro_dxt_dxt5, 4), w * h);
    squish::DecompressImage(decoded.data(), w, h, dxt5.data(), squish::kDxt5);
    // Four lanes are compared here, so the alpha coding counts towards the bound as well.
    const double ours5 = psnr(img, decoded, 4);

    std::vector<uint8_t> ref(dxt1.size());
    // Range fit also picks its endpoints from the extent of the colours, which makes it a fair
    // yardstick; the fast coder may fall at most 1.5 dB behind it.
    squish::CompressImage(img.data(), w, h, ref.data(), squish::kDxt1 | squish::kColourRangeFit);
    squish::DecompressImage(decoded.data(), w, h, ref.data(), squish::kDxt1);
    const double squish1 = psnr(img, decoded, 3);

    EXPECT_GT(ours1, 32.0);
    EXPECT_GT(ours5, 32.0);
    EXPECT_GT(ours1, squish1 - 1.5) << "range-fit reference " << squish1;
}

TEST(DxtCompress, SizeRule)
{
    // Sizes are rounded up to whole blocks: 100 x 60 is 25 x 15 = 375 blocks, at 8 bytes for the
    // first format and 16 for the second. 5 x 5 needs 2 x 2 blocks, so 32 bytes, and a format that
    // is not block-compressed gives 0.
    EXPECT_EQ(s3tc_compressed_size(100, 60, 0x83F0), 3000);
    EXPECT_EQ(s3tc_compressed_size(100, 60, 0x83F3), 6000);
    EXPECT_EQ(s3tc_compressed_size(2, 2, 0x83F0), 8);
    EXPECT_EQ(s3tc_compressed_size(2, 2, 0x83F3), 16);
    EXPECT_EQ(s3tc_compressed_size(5, 5, 0x83F0), 32);
    EXPECT_EQ(s3tc_compressed_size(64, 64, 0x1908), 0);
}

// YCoCg-DXT5 blocks uploaded as a DXT5 texture and drawn through the decoding
// function come back as the picture, saturated colours included.
TEST(GlYcocgDxt5, RoundTripThroughTheGlDecode)
{
    const int w = 64, h = 32;
    // The context has to exist before the first GL call and stay alive to the end of the test.
    kro_test::gl_context gl(w, h);
    // Cube-corner bars over the top half, a hue ramp over the bottom.
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = &picture[(size_t(y) * w + x) * 4];
            if (y < h / 2) {
                const int c = x / 8;
                p[0] = c & 1 ? 255 : 0;
                p[1] = c & 2 ? 255 : 0;
                p[2] = c & 4 ? 255 : 0;
            } else {
                p[0] = uint8_t(255 - x * 4);
                p[1] = uint8_t(x * 4);
                p[2] = uint8_t((y - h / 2) * 16);
            }
            p[3] = 255;
        }
    std::vector<uint8_t> blocks(size_t(w) * h);
    ASSERT_EQ(dxt_compress(picture.data(), blocks.data(), w, h, kro_dxt_ycocg_dxt5, 1), w * h);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 is uploaded, and the default minifying filter needs mipmaps, without which the
    // texture would be incomplete. Nearest sampling also keeps neighbouring texels from blending.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, w, h, 0, GLsizei(blocks.size()),
                           blocks.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The sampler and the decoding function are joined ahead of main, since GLSL needs both
    // declared before they are used.
    const std::string fragment = std::string("uniform sampler2D picture;\n") + kro_ycocg_decode_glsl +
                                 "void main()\n{\n\tgl_FragColor = kro_ycocg_to_rgba(texture2D(picture, "
                                 "gl_TexCoord[0].st));\n}\n";
    const std::string vertex = "void main()\n{\n\tgl_Position = gl_Vertex;\n\tgl_TexCoord[0] = gl_MultiTexCoord0;\n}\n";
    const GLuint program = kro_glslproxy::link_program("ycocg decode", vertex, fragment);
    ASSERT_NE(program, 0u);

    std::vector<uint8_t> back(picture.size());
    {
        kro_test::gl_target target(w, h);
        // The viewport has the picture's size, so the quad gives one fragment per texel and the
        // result can be compared pixel by pixel.
        glViewport(0, 0, w, h);
        glUseProgram(program);
        // A uniform is set on the program in use, so this has to follow glUseProgram. The value 0
        // is the texture unit made active next.
        glUniform1i(glGetUniformLocation(program, "picture"), 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Texture row 0 (the picture's first row) at the bottom of the target.
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0); glVertex2f(-1, -1);
        glTexCoord2f(1, 0); glVertex2f(1, -1);
        glTexCoord2f(1, 1); glVertex2f(1, 1);
        glTexCoord2f(0, 1); glVertex2f(-1, 1);
        glEnd();
        glUseProgram(0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Rows are read from the bottom up, which matches the way the quad was drawn, so row 0 of
        // the buffer is the picture's first row again.
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    }
    glDeleteProgram(program);
    glDeleteTextures(1, &texture);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    EXPECT_GT(psnr(picture, back, 3), 30.0);
    // Pure red, the first bar: clipped chroma would turn it orange-grey.
    const uint8_t *red = &back[(size_t(2) * w + 10) * 4];
    EXPECT_GE(red[0], 230);
    EXPECT_LE(red[1], 25);
    EXPECT_LE(red[2], 25);
}
