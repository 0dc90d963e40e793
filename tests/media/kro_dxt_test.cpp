#include "media/kro_dxt.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Straight per-pixel form of the block coder, to hold the vector code to.
void reference_block(const uint8_t *src, int stride, bool alpha, std::vector<uint8_t> &out)
{
    uint8_t px[16][4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::memcpy(px[y * 4 + x], src + y * stride + x * 4, 4);
    int lo[4], hi[4];
    for (int l = 0; l < 4; ++l) {
        int mn = 255, mx = 0;
        for (auto &p : px) {
            mn = std::min(mn, int(p[l]));
            mx = std::max(mx, int(p[l]));
        }
        const int inset = (mx - mn) >> 4;
        lo[l] = std::min(255, mn + inset);
        hi[l] = std::max(0, mx - inset);
    }
    if (alpha) {
        const int amax = hi[3], amin = lo[3];
        out.push_back(uint8_t(amax));
        out.push_back(uint8_t(amin));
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
            int n = 1;
            for (int k : t)
                n += px[i][3] <= uint8_t(k);
            n &= 7;
            const int index = n < 2 ? (n ^ 1) : n;
            bits |= uint64_t(index) << (3 * i);
        }
        for (int k = 0; k < 6; ++k)
            out.push_back(uint8_t(bits >> (8 * k)));
    }
    auto c565 = [](const int *c) { return ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3); };
    const int c0 = c565(hi), c1 = c565(lo);
    out.push_back(uint8_t(c0));
    out.push_back(uint8_t(c0 >> 8));
    out.push_back(uint8_t(c1));
    out.push_back(uint8_t(c1 >> 8));
    int pal[4][4] = {};
    for (int l = 0; l < 3; ++l) {
        auto rep = [l](int v) { return l == 1 ? ((v & 0xFC) | (v >> 6)) : ((v & 0xF8) | (v >> 5)); };
        pal[0][l] = rep(hi[l]);
        pal[1][l] = rep(lo[l]);
        pal[2][l] = ((2 * pal[0][l] + pal[1][l]) * 21846) >> 16;
        pal[3][l] = ((pal[0][l] + 2 * pal[1][l]) * 21846) >> 16;
    }
    uint32_t indices = 0;
    for (int i = 0; i < 16; ++i) {
        int d[4];
        for (int k = 0; k < 4; ++k) {
            d[k] = 0;
            for (int l = 0; l < 4; ++l)
                d[k] += std::abs(int(px[i][l]) - pal[k][l]);
        }
        const bool b0 = d[0] > d[3], b1 = d[1] > d[2], b2 = d[0] > d[2], b3 = d[1] > d[3], b4 = d[2] > d[3];
        const int index = int(b0 && b4) | (int((b1 && b2) || (b0 && b3)) << 1);
        indices |= uint32_t(index) << (2 * i);
    }
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(indices >> (8 * k)));
}

std::vector<uint8_t> reference_image(const std::vector<uint8_t> &rgba, int width, int height, bool alpha)
{
    std::vector<uint8_t> out;
    for (int y = 0; y + 4 <= height; y += 4)
        for (int x = 0; x + 4 <= width; x += 4)
            reference_block(rgba.data() + (size_t(y) * width + x) * 4, width * 4, alpha, out);
    return out;
}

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
            if ((x - width / 2) * (x - width / 2) + (y - height / 3) * (y - height / 3) < 900) {
                r = 230;
                g = 200;
                b = 40;
            }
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
        std::vector<uint8_t> out(size_t(w) * h, 0xAA);
        const int bytes = dxt_compress(img.data(), out.data(), w, h, type, 1);
        const auto want = reference_image(img, w, h, alpha);
        ASSERT_EQ(size_t(bytes), want.size()) << type;
        out.resize(size_t(bytes));
        EXPECT_EQ(out, want) << "type " << type;
    }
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
    const uint8_t want[8] = {77, 77, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24};
    EXPECT_EQ(0, std::memcmp(out, want, 8));
    uint8_t decoded[64];
    squish::DecompressImage(decoded, 4, 4, out, squish::kDxt5);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(decoded[i * 4 + 3], 77);
}

TEST(DxtCompress, YcocgConversionOfTheExamplePixel)
{
    std::vector<uint8_t> block(64);
    for (int i = 0; i < 16; ++i) {
        block[i * 4 + 0] = 200;
        block[i * 4 + 1] = 100;
        block[i * 4 + 2] = 50;
        block[i * 4 + 3] = 9;
    }
    uint8_t out[16];
    ASSERT_EQ(dxt_compress(block.data(), out, 4, 4, kro_dxt_ycocg_dxt5, 1), 16);
    // Converted pixel (255, 71, 0, 113): alpha endpoints 113, colour 565 of
    // (255, 71, 0) = 31 << 11 | 17 << 5 = 0xFA20.
    EXPECT_EQ(out[0], 113);
    EXPECT_EQ(out[1], 113);
    EXPECT_EQ(out[8], 0x20);
    EXPECT_EQ(out[9], 0xFA);
    EXPECT_EQ(out[10], 0x20);
    EXPECT_EQ(out[11], 0xFA);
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

TEST(DxtCompress, WidthNotMultipleOfFourCodesTheLeftColumns)
{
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
    const double ours5 = psnr(img, decoded, 4);

    std::vector<uint8_t> ref(dxt1.size());
    squish::CompressImage(img.data(), w, h, ref.data(), squish::kDxt1 | squish::kColourRangeFit);
    squish::DecompressImage(decoded.data(), w, h, ref.data(), squish::kDxt1);
    const double squish1 = psnr(img, decoded, 3);

    EXPECT_GT(ours1, 32.0);
    EXPECT_GT(ours5, 32.0);
    EXPECT_GT(ours1, squish1 - 5.0) << "range-fit reference " << squish1;
}

TEST(DxtCompress, SizeRule)
{
    EXPECT_EQ(s3tc_compressed_size(100, 60, 0x83F0), 3000);
    EXPECT_EQ(s3tc_compressed_size(100, 60, 0x83F3), 6000);
    EXPECT_EQ(s3tc_compressed_size(2, 2, 0x83F0), 8);
    EXPECT_EQ(s3tc_compressed_size(2, 2, 0x83F3), 16);
    EXPECT_EQ(s3tc_compressed_size(5, 5, 0x83F0), 32);
    EXPECT_EQ(s3tc_compressed_size(64, 64, 0x1908), 0);
}
