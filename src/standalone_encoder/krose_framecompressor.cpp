#include "standalone_encoder/krose_framecompressor.h"

#include <cstring>
#include <stdexcept>

#include <squish.h>

#include "media/kro_cachechunk.h"
#include "media/kro_dxt.h"
#include "standalone_encoder/krose_compressiontask.h"

namespace {

int dxt1_bytes(int width, int height)
{
    return ((width + 3) / 4 * 4) * ((height + 3) / 4 * 4) / 2;
}

void ensure_capacity(std::unique_ptr<uint8_t[]> &buffer, size_t &capacity, size_t bytes)
{
    if (buffer && capacity >= bytes)
        return;
    buffer.reset(new uint8_t[bytes]);
    capacity = bytes;
}

}  // namespace

krose_framecompressor::krose_framecompressor(int width, int height, int quality, const uint8_t *source,
                                             krose_framebuffers reused)
    : wxThread(wxTHREAD_JOINABLE), quality(quality), width(width), height(height), buffers(std::move(reused))
{
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28))
        throw std::invalid_argument("frame size out of range");
    pixel_bytes = width * height * 4;
    compressed_bytes = quality == krose_quality_lossless ? pixel_bytes : dxt1_bytes(width, height);
    // Room for LZF's worst case, so that a tiny or noisy frame still packs.
    packed_bytes = int(lzf_pack_bound(unsigned(compressed_bytes)));
    ensure_capacity(buffers.pixels, buffers.pixel_capacity, size_t(pixel_bytes));
    ensure_capacity(buffers.compressed, buffers.compressed_capacity, size_t(compressed_bytes));
    ensure_capacity(buffers.packed, buffers.packed_capacity, size_t(packed_bytes));
    std::memcpy(buffers.pixels.get(), source, size_t(pixel_bytes));
}

krose_framecompressor::~krose_framecompressor() = default;

wxThread::ExitCode krose_framecompressor::Entry()
{
    try {
        compress();
    } catch (const std::exception &e) {
        failure = *e.what() ? e.what() : "frame compression failed";
    } catch (...) {
        failure = "frame compression failed";
    }
    return nullptr;
}

void krose_framecompressor::compress()
{
    done = false;
    uint8_t *pixels = buffers.pixels.get();
    uint8_t *compressed = buffers.compressed.get();
    flip_rows();
    switch (quality) {
    case krose_quality_fast:
        swap_red_blue();
        compress_dxt1_image(pixels, width, height, compressed);
        break;
    case krose_quality_quality:
        // The range fit codes alpha below 128 as transparent blocks; the
        // colour-only DXT1 of this quality ignores alpha.
        fill_alpha();
        swap_red_blue();
        squish::CompressImage(pixels, width, height, compressed,
                              squish::kDxt1 | squish::kColourRangeFit);
        break;
    case krose_quality_high:
        fill_alpha();
        swap_red_blue();
        squish::CompressImage(pixels, width, height, compressed,
                              squish::kDxt1 | squish::kColourClusterFit);
        break;
    case krose_quality_ultra:
        fill_alpha();
        swap_red_blue();
        squish::CompressImage(pixels, width, height, compressed,
                              squish::kDxt1 | squish::kColourIterativeClusterFit);
        break;
    case krose_quality_lossless:
        break;
    default:
        throw std::invalid_argument("unknown quality");
    }
    const uint8_t *source = quality == krose_quality_lossless ? pixels : compressed;
    const int source_bytes = quality == krose_quality_lossless ? pixel_bytes : compressed_bytes;
    unsigned length =
        pack_frame_into(source, unsigned(source_bytes), buffers.packed.get(), unsigned(packed_bytes));
    if (length == 0)
        throw std::runtime_error("LZF packing failed");
    packed_bytes = int(length);
    done = true;
}

// Rows are swapped in place through one row of scratch: a second picture-sized
// buffer per frame costs more in fresh pages than the copying itself.
void krose_framecompressor::flip_rows()
{
    const size_t row = size_t(width) * 4;
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[row]);
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t *a = buffers.pixels.get() + size_t(top) * row;
        uint8_t *b = buffers.pixels.get() + size_t(bottom) * row;
        std::memcpy(scratch.get(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, scratch.get(), row);
    }
}

void krose_framecompressor::swap_red_blue()
{
    uint8_t *p = buffers.pixels.get();
    for (int offset = 0; offset < pixel_bytes; offset += 4)
        std::swap(p[offset], p[offset + 2]);
}

void krose_framecompressor::fill_alpha()
{
    uint8_t *p = buffers.pixels.get();
    for (int offset = 3; offset < pixel_bytes; offset += 4)
        p[offset] = 255;
}
