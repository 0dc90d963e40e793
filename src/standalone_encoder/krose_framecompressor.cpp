/*
 * Turns one frame into an LZF-packed record: run() wraps compress(), which obtains the pixels,
 * codes them as DXT1 unless the quality is lossless, and packs the result. The pixels come either
 * from a copy made in the constructor, then flipped and swapped here, or from a slot's image,
 * packet or decoded picture through make_picture(). Both constructors size the buffers through
 * allocate() before anything is written. Results are read once the run is over, and
 * release_buffers() then passes the memory on.
 */
#include "standalone_encoder/krose_framecompressor.h"

#include <cstring>
#include <stdexcept>

#include <squish.h>
#include <wx/defs.h>
// After the toolkit's headers: FreeImage.h defines _WINDOWS_ for its own
// types, which the toolkit would take for a Windows build.
#include <FreeImage.h>

#include "media/kro_cachechunk.h"
#include "media/kro_dxt.h"
#include "standalone_encoder/krose_compressiontask.h"
#include "standalone_encoder/krose_freeimage.h"

namespace {

// Rounds both sides up to whole blocks of 4 by 4 pixels, at half a byte per pixel: 5 by 5 counts
// as 8 by 8 and takes 32 bytes.
int dxt1_bytes(int width, int height)
{
    return ((width + 3) / 4 * 4) * ((height + 3) / 4 * 4) / 2;
}

void ensure_capacity(std::unique_ptr<uint8_t[]> &buffer, size_t &capacity, size_t bytes)
{
    // The pointer needs its own test: moving a krose_framebuffers empties its pointers but leaves
    // the old capacity numbers behind. Growing a buffer drops its contents.
    if (buffer && capacity >= bytes)
        return;
    buffer.reset(new uint8_t[bytes]);
    capacity = bytes;
}


}  // namespace

bool krose_load_sequence_frame(const std::string &path, int image_format, int width, int height,
                               bool bottom_row_first, uint8_t *pixels)
{
    freeimage_picture picture(FreeImage_Load(FREE_IMAGE_FORMAT(image_format), path.c_str(), 0));
    if (!picture.dib)
        return false;
    // The conversion finishes before reset() frees the loaded picture, so its source is still
    // alive while it is read.
    picture.reset(FreeImage_ConvertTo32Bits(picture.dib));
    if (!picture.dib)
        return false;
    if (int(FreeImage_GetWidth(picture.dib)) != width || int(FreeImage_GetHeight(picture.dib)) != height) {
        picture.reset(FreeImage_Rescale(picture.dib, width, height, FILTER_BILINEAR));
        if (!picture.dib)
            return false;
    }
    const size_t row = size_t(width) * 4;
    // The pitch may exceed the row length, so rows are copied singly, with a separate step for
    // each side. With height 3 and the top row wanted first, y 0 lands in row 2.
    const unsigned pitch = FreeImage_GetPitch(picture.dib);
    const uint8_t *bits = FreeImage_GetBits(picture.dib);
    if (!bits || pitch < row)
        return false;
    // FreeImage keeps the bottom row first.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + size_t(bottom_row_first ? y : height - 1 - y) * row, bits + size_t(y) * pitch, row);
    return true;
}

void krose_framecompressor::allocate(krose_framebuffers &into)
{
    // The 64-bit product keeps the check itself from overflowing. At the limit of 2^28 pixels,
    // pixel_bytes is 2^30 and still fits an int. A throw here comes before the buffers are moved.
    if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28))
        throw std::invalid_argument("frame size out of range");
    buffers = std::move(into);
    pixel_bytes = width * height * 4;
    compressed_bytes = quality == krose_quality_lossless ? pixel_bytes : dxt1_bytes(width, height);
    // Room for LZF's worst case, so that a tiny or noisy frame still packs.
    packed_bytes = int(lzf_pack_bound(unsigned(compressed_bytes)));
    ensure_capacity(buffers.pixels, buffers.pixel_capacity, size_t(pixel_bytes));
    ensure_capacity(buffers.compressed, buffers.compressed_capacity, size_t(compressed_bytes));
    ensure_capacity(buffers.packed, buffers.packed_capacity, size_t(packed_bytes));
}

krose_framecompressor::krose_framecompressor(int width, int height, int quality, const uint8_t *source,
                                             krose_framebuffers reused)
    : wxThread(wxTHREAD_JOINABLE), quality(quality), width(width), height(height)
{
    allocate(reused);
    std::memcpy(buffers.pixels.get(), source, size_t(pixel_bytes));
}

// The slot's buffers move out here, so the slot holds none until the caller puts back what
// release_buffers() returns. The pixels stay unset until the run.
krose_framecompressor::krose_framecompressor(int width, int height, int quality, krose_compressorslot &slot)
    : wxThread(wxTHREAD_JOINABLE), quality(quality), width(width), height(height), slot(&slot)
{
    allocate(slot.buffers);
}

krose_framecompressor::~krose_framecompressor() = default;

// The exit code carries no result; after Wait the outcome is read from succeeded() and
// failure_text().
wxThread::ExitCode krose_framecompressor::Entry()
{
    run();
    return nullptr;
}

void krose_framecompressor::run()
{
    try {
        compress();
    } catch (const std::exception &e) {
        // An exception with an empty message gets a fixed text, so that failure_text() is not
        // blank after a failure.
        failure = *e.what() ? e.what() : "frame compression failed";
    } catch (...) {
        failure = "frame compression failed";
    }
    // The decoder's planes and the demuxer's data go back whatever happened.
    if (slot) {
        slot->input.picture.release();
        slot->input.packet.release();
    }
}

void krose_framecompressor::make_picture()
{
    const bool lossless = quality == krose_quality_lossless;
    krose_frameinput &input = slot->input;
    // The image path wins over the packet, and the packet over a ready picture. run() empties the
    // picture and packet but not the path, so a slot going over to packets needs its path cleared.
    if (!input.image_path.empty()) {
        if (!krose_load_sequence_frame(input.image_path, input.image_format, width, height, true,
                                       buffers.pixels.get())) {
            image_load_failed = true;
            throw std::runtime_error("cannot load " + input.image_path);
        }
        if (!lossless)
            swap_red_blue();
        return;
    }
    if (!input.packet.empty()) {
        if (!slot->decoder)
            throw std::logic_error("no decoder for the packet");
        decode_result = slot->decoder->decode(input.packet, input.picture);
        if (decode_result != 0)
            throw std::runtime_error(kro_moviereader::error_text(decode_result));
    }
    // The scaler is built for the first frame and stays in the slot, so later frames there must
    // keep the same size and the same choice between lossless and DXT.
    if (slot->scaler == nullptr)
        slot->scaler.reset(new kro_picturescaler(width, height, !lossless, true));
    decode_result = slot->scaler->convert(input.picture, buffers.pixels.get());
    if (decode_result != 0)
        throw std::runtime_error(kro_moviereader::error_text(decode_result));
    input.picture.release();  // the decoder's planes go back to its pool at once
}

void krose_framecompressor::compress()
{
    // Set again only after packing, so a throw at any step in between leaves succeeded() false.
    done = false;
    uint8_t *pixels = buffers.pixels.get();
    uint8_t *compressed = buffers.compressed.get();
    if (slot) {
        make_picture();
    } else {
        flip_rows();
        if (quality != krose_quality_lossless)
            swap_red_blue();
    }
    switch (quality) {
    case krose_quality_fast:
        compress_dxt1_image(pixels, width, height, compressed);
        break;
    case krose_quality_quality:
        // The range fit codes alpha below 128 as transparent blocks; the
        // colour-only DXT1 of this quality ignores alpha.
        fill_alpha();
        squish_compress_picture(pixels, width, height, compressed, squish::kDxt1 | squish::kColourRangeFit);
        break;
    case krose_quality_high:
        fill_alpha();
        squish_compress_picture(pixels, width, height, compressed, squish::kDxt1 | squish::kColourClusterFit);
        break;
    case krose_quality_ultra:
        fill_alpha();
        squish_compress_picture(pixels, width, height, compressed, squish::kDxt1 | squish::kColourIterativeClusterFit);
        break;
    case krose_quality_lossless:
        break;
    default:
        throw std::invalid_argument("unknown quality");
    }
    // Lossless never fills the compressed buffer; its raw pixels go straight to the packer.
    const uint8_t *source = quality == krose_quality_lossless ? pixels : compressed;
    const int source_bytes = quality == krose_quality_lossless ? pixel_bytes : compressed_bytes;
    unsigned length =
        pack_frame_into(source, unsigned(source_bytes), buffers.packed.get(), unsigned(packed_bytes));
    if (length == 0)
        throw std::runtime_error("LZF packing failed");
    // From here packed_bytes is the payload length and no longer the room in the buffer, so one
    // compressor codes one frame.
    packed_bytes = int(length);
    done = true;
}

// Rows are swapped in place through one row of scratch: a second picture-sized
// buffer per frame costs more in fresh pages than the copying itself.
void krose_framecompressor::flip_rows()
{
    const size_t row = size_t(width) * 4;
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[row]);
    // The two indexes meet in the middle, so an odd row stays put: with height 5, rows 0 and 4 and
    // rows 1 and 3 change places.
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
    // The loop ends at pixel_bytes, not at the capacity, because a reused buffer may be larger
    // than this frame.
    for (int offset = 0; offset < pixel_bytes; offset += 4)
        std::swap(p[offset], p[offset + 2]);
}

// Overwrites the alpha in place, so pixel_data() shows 255 there afterwards.
void krose_framecompressor::fill_alpha()
{
    uint8_t *p = buffers.pixels.get();
    for (int offset = 3; offset < pixel_bytes; offset += 4)
        p[offset] = 255;
}
