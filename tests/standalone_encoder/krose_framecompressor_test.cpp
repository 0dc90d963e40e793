/*
 * Checks the compression of single frames by undoing it: noise or flat pictures go in, the record
 * is unpacked with unpack_frame, and the payload is compared with the source rows or decoded with
 * squish. A compressor works either in the calling thread through compress(), or as a thread
 * through Create, Run and Wait, and its results are read only after one of these has finished.
 * Lossless payloads hold four bytes per pixel, the other qualities 8 bytes per 4 × 4 block. The
 * source vectors outlive the work done on them.
 */
#include "standalone_encoder/krose_framecompressor.h"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <squish.h>

#include "media/kro_cachechunk.h"
#include "standalone_encoder/krose_compressiontask.h"

namespace {

// The generator yields the same numbers for the same seed on every platform, so a failure can be
// repeated. Alpha is noise as well, which the lossless test relies on.
std::vector<uint8_t> noise_picture(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint8_t &byte : pixels)
        byte = uint8_t(random());
    return pixels;
}

// The size is both the room offered and the length expected. The vector keeps that size even if
// unpacking fails, so it is the check inside that reports a failure.
std::vector<uint8_t> unpacked(const krose_framecompressor &compressor, size_t size)
{
    std::vector<uint8_t> out(size);
    EXPECT_EQ(unpack_frame(compressor.packed_data(), unsigned(compressor.packed_size()), out.data(),
                           unsigned(out.size())),
              size);
    return out;
}

}  // namespace

TEST(FrameCompressor, LosslessKeepsBytesAndAlphaAndPutsTheBottomRowFirst)
{
    // Widths that are no multiple of 4 only ever reach the lossless quality.
    const int sizes[][2] = {{6, 3}, {642, 2}, {1, 1}};
    for (const auto &size : sizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(width);
        std::vector<uint8_t> source = noise_picture(width, height, 7);
        krose_framecompressor compressor(width, height, krose_quality_lossless, source.data());
        // This is the payload size before packing and is known before compress() runs: 642 × 2
        // pixels make 5136 bytes.
        EXPECT_EQ(compressor.compressed_size(), width * height * 4);
        compressor.compress();
        ASSERT_TRUE(compressor.succeeded());
        std::vector<uint8_t> payload = unpacked(compressor, source.size());
        const size_t row = size_t(width) * 4;
        // Payload row r must equal source row height - 1 - r, so with three rows 0 pairs with 2, 1
        // with itself and 2 with 0.
        for (int r = 0; r < height; ++r)
            EXPECT_EQ(std::memcmp(payload.data() + r * row, source.data() + (height - 1 - r) * row, row), 0);
    }
}

TEST(FrameCompressor, TinyIncompressibleFramesStillPackIntoARecord)
{
    // 8 bytes of DXT1 or 64 bytes of noise grow under LZF.
    for (int quality = 0; quality < krose_quality_count; ++quality) {
        SCOPED_TRACE(quality);
        std::vector<uint8_t> source = noise_picture(4, 4, unsigned(quality));
        krose_framecompressor compressor(4, 4, quality, source.data());
        compressor.compress();
        ASSERT_TRUE(compressor.succeeded());
        EXPECT_GT(compressor.packed_size(), 0);
        // Sixteen pixels of four bytes make 64 bytes, and a single DXT1 block takes 8.
        const size_t size = quality == krose_quality_lossless ? 64 : 8;
        EXPECT_EQ(unpacked(compressor, size).size(), size);
    }
}

TEST(FrameCompressor, ClusterFitQualitiesCodeAlphaAsOpaque)
{
    // A 4 × 4 picture gives one 8-byte block; zero alpha must not turn the
    // block into DXT1's transparent mode.
    std::vector<uint8_t> opaque = noise_picture(4, 4, 3);
    // Alpha is the fourth byte of a pixel, so it sits at 3, 7, 11 and so on.
    for (size_t k = 3; k < opaque.size(); k += 4)
        opaque[k] = 255;
    // The copy has the same colours and differs in alpha alone, so any difference between the two
    // blocks must come from alpha.
    std::vector<uint8_t> clear = opaque;
    for (size_t k = 3; k < clear.size(); k += 4)
        clear[k] = 0;
    for (int quality : {krose_quality_quality, krose_quality_high, krose_quality_ultra}) {
        SCOPED_TRACE(quality);
        krose_framecompressor a(4, 4, quality, opaque.data());
        krose_framecompressor b(4, 4, quality, clear.data());
        a.compress();
        b.compress();
        // A block starts with its two 16-bit end colours, low byte first, so the bytes 1F F8 read
        // as F81F. Their order selects the block's mode, which is why they are compared below.
        std::vector<uint8_t> block_a = unpacked(a, 8), block_b = unpacked(b, 8);
        EXPECT_EQ(block_a, block_b);
        // Four-colour mode: the first end colour is above the second.
        EXPECT_GE(block_a[0] | block_a[1] << 8, block_a[2] | block_a[3] << 8);
    }
}

TEST(FrameCompressor, DxtBlocksDecodeToTheFlippedPicture)
{
    // One colour per 4 × 4 block: every coder reproduces it up to 565 rounding.
    const int width = 8, height = 8;
    std::vector<uint8_t> source(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &source[(size_t(y) * width + x) * 4];
            p[0] = y < 4 ? 255 : 0;  // blue in the top band
            p[1] = 0;
            p[2] = y < 4 ? 0 : 255;  // red in the bottom band
            p[3] = 255;
        }
    // The loop stops before lossless, whose payload holds plain pixels that squish could not
    // decode.
    for (int quality = 0; quality < krose_quality_lossless; ++quality) {
        SCOPED_TRACE(quality);
        krose_framecompressor compressor(width, height, quality, source.data());
        compressor.compress();
        // Four bits per pixel give 8 × 8 / 2 = 32 bytes, which is four blocks.
        std::vector<uint8_t> blocks = unpacked(compressor, size_t(width) * height / 2);
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        // The source has blue first, but squish writes red first, so below offset 0 is red and
        // offset 2 is blue.
        squish::DecompressImage(rgba.data(), width, height, blocks.data(), squish::kDxt1);
        // The first decoded row is the bottom of the picture: red.
        EXPECT_GE(rgba[0], 248);
        // The limits allow no error in a five-bit channel: the step next to zero already decodes
        // to 8, and the one below full to 247.
        EXPECT_LE(rgba[2], 7);
        // The last decoded row is the top: blue.
        const size_t last = (size_t(height - 1) * width) * 4;
        EXPECT_LE(rgba[last], 7);
        EXPECT_GE(rgba[last + 2], 248);
    }
}

TEST(FrameCompressor, ThreadsRunningAtOnceGiveTheSameRecordsAsOneAtATime)
{
    const int width = 64, height = 32;
    for (int quality = 0; quality < krose_quality_count; ++quality) {
        SCOPED_TRACE(quality);
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<std::unique_ptr<krose_framecompressor>> threads;
        for (unsigned k = 0; k < 6; ++k) {
            // Growing the outer vector moves the inner ones without moving their pixels, so the
            // pointers given to earlier compressors stay valid.
            pictures.push_back(noise_picture(width, height, k));
            threads.push_back(std::make_unique<krose_framecompressor>(width, height, quality, pictures.back().data()));
            ASSERT_EQ(threads.back()->Create(), wxTHREAD_NO_ERROR);
        }
        // Threads are started in a loop of their own, after all have been created, so that their
        // work can overlap.
        for (auto &thread : threads)
            ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        for (size_t k = 0; k < threads.size(); ++k) {
            // Results may be read only after Wait, which also makes it safe to destroy the thread
            // object.
            threads[k]->Wait();
            ASSERT_TRUE(threads[k]->succeeded());
            krose_framecompressor alone(width, height, quality, pictures[k].data());
            alone.compress();
            // Equal sizes are asserted first, since the comparison below reads that many bytes
            // from both records.
            ASSERT_EQ(threads[k]->packed_size(), alone.packed_size());
            EXPECT_EQ(std::memcmp(threads[k]->packed_data(), alone.packed_data(), size_t(alone.packed_size())), 0);
        }
    }
}

TEST(FrameCompressor, FailureInsideTheThreadIsReportedNotPacked)
{
    std::vector<uint8_t> source = noise_picture(4, 4, 1);
    krose_framecompressor compressor(4, 4, 9, source.data());  // no such quality
    ASSERT_EQ(compressor.Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(compressor.Run(), wxTHREAD_NO_ERROR);
    // A thread that fails still has to be waited for before its outcome is read.
    compressor.Wait();
    EXPECT_FALSE(compressor.succeeded());
    EXPECT_FALSE(compressor.failure_text().empty());
}
