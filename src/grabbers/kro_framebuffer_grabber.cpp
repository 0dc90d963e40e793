#include "grabbers/kro_framebuffer_grabber.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <GL/glew.h>

#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "media/kro_globalmediacache.h"

kro_framebuffer_grabber::kro_framebuffer_grabber() = default;

kro_framebuffer_grabber::~kro_framebuffer_grabber() = default;

bool kro_framebuffer_grabber::set_size(int w, int h)
{
    if (w < 0 || h < 0 || w > max_edge || h > max_edge) {
        report_error("Grab size " + std::to_string(w) + " x " + std::to_string(h) + " refused: each side 0 to " +
                     std::to_string(max_edge) + " pixels");
        return false;
    }
    width = w;
    height = h;
    std::vector<uint8_t>().swap(pixels);
    const int64_t bytes = int64_t(w) * int64_t(h) * 4;
    if (bytes <= 0)
        return true;
    try {
        pixels.resize(std::size_t(bytes));
    } catch (const std::bad_alloc &) {
        // No buffer, no read-back; a later size may try again.
        report_error("Grab size " + std::to_string(w) + " x " + std::to_string(h) + ": no memory for the read-back");
    }
    return true;
}

namespace {

// How far, in texels, an edge of the rectangle may lie from a texel edge and
// still count as on it. The coordinates come from single-precision sums, so
// an edge meant to lie on a texel edge misses it by a few rounding steps;
// the drawn pass samples each pixel at most this far from its texel's
// centre, where linear filtering moves no value by half a step (255 steps x
// 2 axes / 4096 < 0.5): the texel comes out as it is.
constexpr double texel_slack = 1.0 / 4096;

// The first texel of one axis when from .. to covers exactly pixels whole
// texels of a texture texels wide, in order; false otherwise.
bool whole_texels(double from, double to, int texels, int pixels, int &first)
{
    const double start = std::round(from * texels);
    if (std::abs(from * texels - start) > texel_slack || std::abs(to * texels - (start + pixels)) > texel_slack)
        return false;
    if (start < 0 || start + pixels > texels)
        return false;
    first = int(start);
    return true;
}

// Formats whose texels read back as the drawn pass writes them: eight bits
// a channel, alpha 1 where there is none.
bool reads_as_drawn(GLint internal_format)
{
    return internal_format == GL_RGBA8 || internal_format == GL_RGBA || internal_format == GL_RGB8 ||
           internal_format == GL_RGB || internal_format == 4 || internal_format == 3;
}

}  // namespace

void kro_framebuffer_grabber::grab(double x0, double y0, double x1, double y1)
{
    if (width <= 0 || height <= 0 || pixels.empty())
        return;
    GLint source = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &source);
    if (!fbo)
        fbo = std::make_unique<FramebufferObject>();
    // With texturing off the pass draws white, not the picture.
    if (direct_read && source != 0 && glIsEnabled(GL_TEXTURE_2D) && read_texels(GLuint(source), x0, y0, x1, y1))
        return;
    draw_and_read(GLuint(source), x0, y0, x1, y1);
}

bool kro_framebuffer_grabber::read_texels(unsigned source, double x0, double y0, double x1, double y1)
{
    GLint texels_x = 0, texels_y = 0, format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &texels_x);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &texels_y);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    int left = 0, bottom = 0;
    if (!reads_as_drawn(format) || !whole_texels(x0, x1, texels_x, width, left) ||
        !whole_texels(y0, y1, texels_y, height, bottom))
        return false;
    // The rows of the source are the rows the drawn pass would write: read
    // them where they lie.
    fbo->bind();
    fbo->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, source);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    const bool readable = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    if (readable) {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(left, bottom, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    }
    // The object keeps no reference to the caller's picture.
    fbo->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0);
    fbo_reset_bind_stack();
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    return readable;
}

void kro_framebuffer_grabber::draw_and_read(unsigned source, double x0, double y0, double x1, double y1)
{
    // Making a new pooled texture binds it: the caller's picture is bound
    // again afterwards.
    const unsigned target = kro_globalmediacache::acquire_texture(width, height, kro_texture_lifetime::per_frame,
                                                                  kro_texture_kind::uncompressed, GL_RGBA);
    glBindTexture(GL_TEXTURE_2D, source);
    fbo->bind();
    fbo->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target);
    glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    {
        gl_viewport_guard viewport;
        gl_set_viewport(0, 0, width, height);
        gl_matrix_mode_modelview();
        gl_push_matrix();
        gl_load_identity();
        gl_matrix_mode_projection();
        gl_push_matrix();
        gl_load_identity();
        {
            gl_capability_guard no_blend(GL_BLEND, false);
            gl_ortho(0, 1, 0, 1, -1, 1);
            gl_clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            gl_set_color(1, 1, 1, 1);
            // Texture 0: whatever the caller bound is sampled.
            gl_draw_textured_quad_uv(0, 0, 1, 1, float(x0), float(y0), float(x1), float(y1), 0);
        }
        gl_matrix_mode_projection();
        gl_pop_matrix();
        gl_matrix_mode_modelview();
        gl_pop_matrix();
    }
    // glReadPixels waits for the pass itself.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    // The pooled texture goes back with the frame; the object keeps no
    // reference to it.
    fbo->attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0);
    fbo_reset_bind_stack();
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step, one shuffle each: 16 bytes B, G, R, A in, 12 bytes
// R, G, B out (the store's last four bytes are overwritten by the next step,
// so the loop stops while a whole store still fits). The pixels it did.
__attribute__((target("ssse3"))) std::size_t rgb_from_bgra_ssse3(const uint8_t *from, std::size_t n, uint8_t *to)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 6 <= n; i += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * i), _mm_shuffle_epi8(pixels, order));
    }
    return i;
}

// Eight pixels a step: each half of 32 bytes in shuffled as above, then the
// two twelve-byte runs moved together (the store's last eight bytes are
// overwritten by the next step).
__attribute__((target("avx2"))) std::size_t rgb_from_bgra_avx2(const uint8_t *from, std::size_t n, uint8_t *to)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t i = 0;
    for (; i + 11 <= n; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 4 * i));
        const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, order), together);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 3 * i), rgb);
    }
    return i;
}

// B, G, R, A to R, G, B, A, eight pixels a step.
__attribute__((target("avx2"))) std::size_t rgba_from_bgra_avx2(const uint8_t *from, std::size_t n, uint8_t *to)
{
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                           10, 9, 8, 11, 14, 13, 12, 15);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 4 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 4 * i), _mm256_shuffle_epi8(pixels, order));
    }
    return i;
}
#endif

// The leading pixels of the four-byte copy done the fast way the processor
// allows; how many. The caller does the rest.
std::size_t rgba_from_bgra_fast(const uint8_t *from, std::size_t n, uint8_t *to)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return rgba_from_bgra_avx2(from, n, to);
#endif
    (void)from;
    (void)n;
    (void)to;
    return 0;
}

// The leading pixels of the three-byte copy done the fast way the processor
// allows; how many. The caller does the rest.
std::size_t rgb_from_bgra_fast(const uint8_t *from, std::size_t n, uint8_t *to)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2"), ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2)
        return rgb_from_bgra_avx2(from, n, to);
    if (ssse3)
        return rgb_from_bgra_ssse3(from, n, to);
#endif
    (void)from;
    (void)n;
    (void)to;
    return 0;
}

}  // namespace

std::size_t kro_framebuffer_grabber::copy_size() const
{
    if (pixels.empty())
        return 0;
    return std::size_t(width) * std::size_t(height) * (four_channels ? 4 : 3);
}

void kro_framebuffer_grabber::rgb_from_bgra(const uint8_t *from, std::size_t n, uint8_t *to)
{
    for (std::size_t i = rgb_from_bgra_fast(from, n, to); i < n; ++i) {
        to[3 * i] = from[4 * i + 2];
        to[3 * i + 1] = from[4 * i + 1];
        to[3 * i + 2] = from[4 * i];
    }
}

void kro_framebuffer_grabber::copy_pixels(uint8_t *destination) const
{
    if (pixels.empty() || !destination)
        return;
    const std::size_t n = std::size_t(width) * std::size_t(height);
    const uint8_t *from = pixels.data();
    if (!four_channels) {
        rgb_from_bgra(from, n, destination);
        return;
    }
    // B, G, R, A becomes R, G, B, A: bytes 0 and 2 of every pixel change
    // places.
    for (std::size_t i = rgba_from_bgra_fast(from, n, destination); i < n; ++i) {
        destination[4 * i] = from[4 * i + 2];
        destination[4 * i + 1] = from[4 * i + 1];
        destination[4 * i + 2] = from[4 * i];
        destination[4 * i + 3] = from[4 * i + 3];
    }
}
