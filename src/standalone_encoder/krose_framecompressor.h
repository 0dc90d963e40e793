#pragma once
// Turns the pixels of one frame into the payload of one cache chunk record:
// rows bottom first, DXT1 at the job's quality (or raw pixels for lossless),
// packed with LZF. One short-lived joinable thread per frame; several run at
// once and share nothing.
#include <cstdint>
#include <memory>
#include <string>

#include <wx/thread.h>

// The three buffers of a frame. A job hands the buffers of each finished
// compressor to the next one: fresh pages for every picture-sized buffer cost
// the job's thread more than decoding the frame.
struct krose_framebuffers {
    std::unique_ptr<uint8_t[]> pixels, compressed, packed;
    size_t pixel_capacity = 0, compressed_capacity = 0, packed_capacity = 0;
};

class krose_framecompressor : public wxThread {
public:
    // Copies width × height 4-byte pixels (blue, green, red, alpha; rows top
    // to bottom) from source; the caller may release it right afterwards.
    // Buffers given are reused where they are large enough.
    krose_framecompressor(int width, int height, int quality, const uint8_t *source,
                          krose_framebuffers buffers = {});
    ~krose_framecompressor() override;

    // Hands the buffers on once the thread has finished; the payload goes with them.
    krose_framebuffers release_buffers() { return std::move(buffers); }

    // Runs the whole coding on the calling thread. Throws on failure.
    void compress();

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

    const uint8_t *pixel_data() const { return buffers.pixels.get(); }
    int compressed_size() const { return compressed_bytes; }

protected:
    ExitCode Entry() override;

private:
    int quality;
    int width;
    int height;
    krose_framebuffers buffers;
    int pixel_bytes;
    int compressed_bytes;
    int packed_bytes;  // capacity until the run, then the packed length
    bool done = false;
    std::string failure;
};
