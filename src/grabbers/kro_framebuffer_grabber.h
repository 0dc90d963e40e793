#pragma once
// Reads a rectangle of the bound GL_TEXTURE_2D back into memory at a pixel
// size of its own: the rectangle is drawn, scaled by the graphics system,
// into a pooled texture of width x height through the grabber's framebuffer
// object, then read back synchronously. A rectangle that covers exactly
// width x height whole texels, in order, is read from the texture itself
// with no drawing: the same bytes. The buffer holds height rows of
// width pixels, first row = the row sampled at y0, 4 bytes per pixel as B, G,
// R, A (GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV). GUI thread only; grab with
// the main context current.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class FramebufferObject;

class kro_framebuffer_grabber {
public:
    // Largest grab edge in pixels.
    static constexpr int max_edge = 4096;

    kro_framebuffer_grabber();
    virtual ~kro_framebuffer_grabber();
    kro_framebuffer_grabber(const kro_framebuffer_grabber &) = delete;
    kro_framebuffer_grabber &operator=(const kro_framebuffer_grabber &) = delete;

    // Stores the size and replaces the buffer (absent while width x height
    // is not positive). An edge outside 0 .. max_edge is refused with a
    // report and the size kept; false then.
    virtual bool set_size(int width, int height);
    // Renders the rectangle (texture coordinates of the bound texture) into
    // width x height pixels and reads them back; nothing while the size is 0.
    void grab(double x0, double y0, double x1, double y1);
    // The pixel copy: R, G, B, A per pixel (four_channels) or R, G, B.
    void copy_pixels(uint8_t *destination) const;
    // Bytes copy_pixels writes.
    std::size_t copy_size() const;
    // n pixels B, G, R, A (as read back) to R, G, B; any thread.
    static void rgb_from_bgra(const uint8_t *from, std::size_t n, uint8_t *to);
    // The read-back as it came from the graphics system; empty while absent.
    std::vector<uint8_t> &read_back() { return pixels; }

    bool four_channels = true;
    // False: every grab is drawn (tests compare the two ways).
    bool direct_read = true;
    int width = 0;
    int height = 0;

private:
    // The texel-for-texel read; false (nothing done) when the rectangle or
    // the texture does not allow it.
    bool read_texels(unsigned source, double x0, double y0, double x1, double y1);
    void draw_and_read(unsigned source, double x0, double y0, double x1, double y1);

    // Made at the first read-back, so that grabbers exist without GL.
    std::unique_ptr<FramebufferObject> fbo;
    std::vector<uint8_t> pixels;
};
