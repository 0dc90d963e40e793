#pragma once
// Turns the pixels of one frame into the payload of one cache chunk record:
// rows bottom first, DXT1 at the job's quality (or raw pixels for lossless),
// packed with LZF. A compressor is a joinable thread of its own, or is run by
// one of the job's lasting threads (krose_compressorpool); several run at
// once and share nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/thread.h>

#include "platform/kro_moviereader.h"

// The three buffers of a frame. A job hands the buffers of each finished
// compressor to the next one: fresh pages for every picture-sized buffer cost
// the job's thread more than decoding the frame.
struct krose_framebuffers {
    std::unique_ptr<uint8_t[]> pixels, compressed, packed;
    size_t pixel_capacity = 0, compressed_capacity = 0, packed_capacity = 0;
};

// Where a frame's picture comes from when the compressor makes it itself:
// a picture the job decoded, a packet that the slot's decoder decodes, or an
// image file of a sequence (in the image library's format number).
struct krose_frameinput {
    kro_movieframe picture;
    kro_moviepacket packet;
    std::string image_path;
    int image_format = -1;
};

// What one compressor slot of a job keeps from frame to frame: its buffers,
// the decoder and scaler of its own, and the picture and packet the job
// fills for its next frame (emptied, not freed, once the picture is made, so
// the decoder's frame pool takes its planes back).
struct krose_compressorslot {
    krose_framebuffers buffers;
    std::unique_ptr<kro_packetdecoder> decoder;
    std::unique_ptr<kro_picturescaler> scaler;
    krose_frameinput input;
};

// One image of a sequence as 32-bit blue-green-red-alpha pixels at the given
// size, top row first or bottom row first; false when it cannot be loaded.
bool krose_load_sequence_frame(const std::string &path, int image_format, int width, int height,
                               bool bottom_row_first, uint8_t *pixels);

class krose_framecompressor : public wxThread {
public:
    // Copies width × height 4-byte pixels (blue, green, red, alpha; rows top
    // to bottom) from source; the caller may release it right afterwards.
    // Buffers given are reused where they are large enough.
    krose_framecompressor(int width, int height, int quality, const uint8_t *source,
                          krose_framebuffers buffers = {});
    // Makes the picture from the slot's input itself, on its own thread,
    // straight into the layout its coder takes (bottom row first; red first
    // for DXT, blue first for lossless): nothing is copied, flipped or
    // swapped on the job's thread. The slot's buffers are taken over (see
    // release_buffers); the slot stays the caller's and must outlive the
    // compressor.
    krose_framecompressor(int width, int height, int quality, krose_compressorslot &slot);
    ~krose_framecompressor() override;

    // Hands the buffers on once the thread has finished; the payload goes with them.
    krose_framebuffers release_buffers() { return std::move(buffers); }

    // Runs the whole coding on the calling thread. Throws on failure.
    void compress();
    // What the thread runs: compress, with every failure kept for
    // succeeded() and failure_text() instead of thrown.
    void run();

    void flip_rows();
    void swap_red_blue();
    void fill_alpha();

    // After Wait (or compress): the record payload. Never empty when
    // succeeded() is true.
    const uint8_t *packed_data() const { return buffers.packed.get(); }
    int packed_size() const { return packed_bytes; }
    // False when the coding threw or packing failed; the payload is then
    // not to be written.
    bool succeeded() const { return done && failure.empty(); }
    const std::string &failure_text() const { return failure; }
    // The decoder's result code when decoding the picture failed, else 0;
    // true when the image of a sequence could not be loaded.
    int decoding_error() const { return decode_result; }
    bool image_failed() const { return image_load_failed; }

    const uint8_t *pixel_data() const { return buffers.pixels.get(); }
    int compressed_size() const { return compressed_bytes; }

protected:
    ExitCode Entry() override;

private:
    void allocate(krose_framebuffers &into);
    // Fills the pixels from the input, bottom row first in the coder's
    // channel order.
    void make_picture();

    int quality;
    int width;
    int height;
    krose_framebuffers buffers;
    int pixel_bytes;
    int compressed_bytes;
    int packed_bytes;  // capacity until the run, then the packed length
    bool done = false;
    std::string failure;
    krose_compressorslot *slot = nullptr;
    int decode_result = 0;
    bool image_load_failed = false;
};
