// The pixel copy of the read-back and the grab size.
#include "grabbers/kro_framebuffer_grabber.h"

#include <vector>

#include <gtest/gtest.h>

#include "kro_test_support.h"

namespace {

// A read-back of n pixels, byte k = k * 7 + 1 (as B, G, R, A per pixel).
void fill(kro_framebuffer_grabber &g, int w, int h)
{
    ASSERT_TRUE(g.set_size(w, h));
    for (std::size_t k = 0; k < g.read_back().size(); ++k)
        g.read_back()[k] = uint8_t(k * 7 + 1);
}

}  // namespace

TEST(FramebufferGrabber, CopiesRgbaOrRgbFromTheBgraReadBack)
{
    kro_framebuffer_grabber g;
    fill(g, 2, 1);
    std::vector<uint8_t> four(8), three(6);
    g.copy_pixels(four.data());
    EXPECT_EQ(four, (std::vector<uint8_t>{15, 8, 1, 22, 43, 36, 29, 50}));
    g.four_channels = false;
    EXPECT_EQ(g.copy_size(), 6u);
    g.copy_pixels(three.data());
    EXPECT_EQ(three, (std::vector<uint8_t>{15, 8, 1, 43, 36, 29}));

    // Every count around the four- and eight-pixel steps matches a plain
    // loop, and nothing past the copy is written.
    for (const int channels : {4, 3}) {
        g.four_channels = channels == 4;
        for (int n = 1; n <= 17; ++n) {
            fill(g, n, 1);
            std::vector<uint8_t> got(std::size_t(n) * 4 + 4, 0xAA), want(std::size_t(n) * 4 + 4, 0xAA);
            const std::vector<uint8_t> &from = g.read_back();
            for (int i = 0; i < n; ++i) {
                want[channels * i] = from[4 * i + 2];
                want[channels * i + 1] = from[4 * i + 1];
                want[channels * i + 2] = from[4 * i];
                if (channels == 4)
                    want[4 * i + 3] = from[4 * i + 3];
            }
            g.copy_pixels(got.data());
            EXPECT_EQ(got, want) << n << " pixels of " << channels << " channels";
        }
    }
}

TEST(FramebufferGrabber, SizeZeroMeansNoBufferAndRefusedSizesKeepTheOld)
{
    kro_test::error_capture errors;
    kro_log_sink *previous = kro_set_log_sink(&errors);
    kro_framebuffer_grabber g;
    EXPECT_EQ(g.width, 0);
    EXPECT_TRUE(g.set_size(0, 5));
    EXPECT_EQ(g.width, 0);
    EXPECT_EQ(g.height, 5);
    EXPECT_TRUE(g.read_back().empty());
    EXPECT_EQ(g.copy_size(), 0u);
    uint8_t untouched = 9;
    g.copy_pixels(&untouched);
    EXPECT_EQ(untouched, 9);

    EXPECT_TRUE(g.set_size(4, 4));
    for (auto size : {std::pair<int, int>{4097, 1}, {1, -1}, {70000, 70000}}) {
        EXPECT_FALSE(g.set_size(size.first, size.second));
        EXPECT_EQ(g.width, 4);
        EXPECT_EQ(g.height, 4);
        EXPECT_EQ(g.read_back().size(), 64u);
    }
    EXPECT_EQ(errors.errors.size(), 3u);
    kro_set_log_sink(previous);
}
