#pragma once
// Turns the pixels of one frame into the payload of one cache chunk record:
// rows bottom first, DXT1 at the job's quality (or raw pixels for lossless),
// packed with LZF. One short-lived joinable thread per frame; several run at
// once and share nothing.
#include <cstdint>
#include <memory>
#include <string>

#include <wx/thread.h>

class krose_framecompressor : public wxThread {
public:
    // Copies width × height 4-byte pixels (blue, green, red, alpha; rows top
    // to bottom) from source; the caller may release it right afterwards.
    krose_framecompressor(int width, int height, int quality, const uint8_t *source);
    ~krose_framecompressor() override;

    // Runs the whole coding on the calling thread. Throws on failure.
    void compress();

    void flip_rows();
    void swap_red_blue();
    void fill_alpha();

    // After Wait (or compress): the record payload. Never empty when
    // succeeded() is true.
    const uint8_t *packed_data() const { return packed.get(); }
    int packed_size() const { return packed_bytes; }
    // False when the coding threw or packing failed; the payload is then
    // not to be written.
    bool succeeded() const { return done && failure.empty(); }
    const std::string &failure_text() const { return failure; }

    const uint8_t *pixel_data() const { return pixels.get(); }
    int compressed_size() const { return compressed_bytes; }

protected:
    ExitCode Entry() override;

private:
    int quality;
    int width;
    int height;
    std::unique_ptr<uint8_t[]> pixels;
    int pixel_bytes;
    std::unique_ptr<uint8_t[]> compressed;
    int compressed_bytes;
    std::unique_ptr<uint8_t[]> packed;
    int packed_bytes;  // capacity until the run, then the packed length
    bool done = false;
    std::string failure;
};
