#include "media/kro_cached_swf.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "media/kro_texturepool.h"
#include "platform/kro_swfreader.h"

namespace {

// An SWF file: header of the signature, a frame of w x h pixels (in twips
// of nbits bits each), the rate (8.8) and frame count, then the tags.
struct swf_spec {
    const char *signature = "FWS";
    int version = 10;
    int width = 64, height = 32;
    int nbits = 16;
    uint16_t rate = 25 << 8;
    uint16_t frames = 1;
    bool background = true;
    uint8_t colour[3] = {255, 0, 0};
};

std::string swf_bytes(const swf_spec &s)
{
    std::string body;
    uint32_t bits = 0;
    int count = 0;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            bits = bits << 1 | ((value >> i) & 1);
            if (++count == 8) {
                body += char(bits);
                bits = 0;
                count = 0;
            }
        }
    };
    put(uint32_t(s.nbits), 5);
    for (int v : {0, s.width * 20, 0, s.height * 20})
        put(uint32_t(v), s.nbits);
    if (count)
        put(0, 8 - count);
    auto u16 = [&](uint16_t v) {
        body += char(v & 0xff);
        body += char(v >> 8);
    };
    u16(s.rate);
    u16(s.frames);
    if (s.background) {
        u16(uint16_t(9 << 6 | 3));
        body.append(reinterpret_cast<const char *>(s.colour), 3);
    }
    u16(uint16_t(1 << 6));  // ShowFrame
    u16(0);                 // End
    std::string file(s.signature, 3);
    file += char(s.version);
    const uint32_t length = uint32_t(8 + body.size());
    for (int i = 0; i < 4; ++i)
        file += char(length >> (8 * i));
    if (std::strcmp(s.signature, "CWS") == 0) {
        uLongf packed_size = compressBound(uLong(body.size()));
        std::string packed(packed_size, '\0');
        compress(reinterpret_cast<Bytef *>(&packed[0]), &packed_size, reinterpret_cast<const Bytef *>(body.data()),
                 uLong(body.size()));
        packed.resize(packed_size);
        return file + packed;
    }
    return file + body;
}

class FlashMedium : public ::testing::Test {
protected:
    FlashMedium()
    {
        cfg->set_bool("/media/swf/", "open", true);
        cfg->set_int("/media/swf/", "ASlimit", 10);
        previous = kro_set_log_sink(&capture);
    }
    ~FlashMedium() override { kro_set_log_sink(previous); }
    std::string write(const std::string &name, const swf_spec &spec)
    {
        kro_test::write_file(dir.file(name), swf_bytes(spec));
        return dir.file(name);
    }
    singleton_ref<kro_config> cfg;
    kro_test::temp_dir dir{"kro_swf"};
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
};

}  // namespace

TEST_F(FlashMedium, HeadersAreReadWithinTheirBounds)
{
    swf_spec plain;
    swf_spec packed;
    packed.signature = "CWS";
    packed.colour[0] = 0;
    packed.colour[2] = 200;
    swf_spec lzma;
    lzma.signature = "ZWS";
    swf_spec wide;  // 31-bit fields: a frame far beyond the largest edge
    wide.nbits = 31;
    wide.width = 100000;
    swf_spec still;
    still.rate = 0;
    still.frames = 0;
    still.background = false;
    swf_spec zero_size;
    zero_size.width = 0;
    const std::string whole = swf_bytes(plain);
    const struct {
        const char *what;
        std::string bytes;
        int version, width, height;
        float rate;
        int frames;
        int r, g, b;
    } cases[] = {
        {"FWS", whole, 10, 64, 32, 25.0f, 1, 255, 0, 0},
        {"CWS", swf_bytes(packed), 10, 64, 32, 25.0f, 1, 0, 0, 200},
        {"ZWS", swf_bytes(lzma), 0, 0, 0, 0, 0, 255, 255, 255},
        {"truncated", whole.substr(0, 12), 0, 0, 0, 0, 0, 255, 255, 255},
        {"huge nbits", swf_bytes(wide), 0, 0, 0, 0, 0, 255, 255, 255},
        {"zero size", swf_bytes(zero_size), 0, 0, 0, 0, 0, 255, 255, 255},
        {"rate 0, 0 frames, white", swf_bytes(still), 10, 64, 32, 0.0f, 0, 255, 255, 255},
        {"not a movie", "GIF89a and more bytes", 0, 0, 0, 0, 0, 255, 255, 255},
    };
    for (const auto &c : cases) {
        const kro_swfreader::movie_info info = kro_swfreader::parse_movie_info(c.bytes);
        EXPECT_EQ(info.version, c.version) << c.what;
        if (c.version == 0) {
            EXPECT_FALSE(info.problem.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(info.width, c.width) << c.what;
        EXPECT_EQ(info.height, c.height) << c.what;
        EXPECT_FLOAT_EQ(info.frame_rate, c.rate) << c.what;
        EXPECT_EQ(info.frame_count, c.frames) << c.what;
        EXPECT_EQ(int(info.background[0]), c.r) << c.what;
        EXPECT_EQ(int(info.background[1]), c.g) << c.what;
        EXPECT_EQ(int(info.background[2]), c.b) << c.what;
    }
}

TEST_F(FlashMedium, OpenTakesTheHeadersFormatOrSaysWhy)
{
    swf_spec still;
    still.rate = 0;
    still.frames = 0;
    kro_cached_swf medium;
    ASSERT_TRUE(medium.open(write("still.swf", still)));
    EXPECT_EQ(medium.get_width(), 64);
    EXPECT_EQ(medium.frame_count, 1u);
    EXPECT_FLOAT_EQ(medium.frame_period, 1000.0f);  // rate 0: a frame a second

    swf_spec lzma;
    lzma.signature = "ZWS";
    kro_cached_swf refused;
    EXPECT_FALSE(refused.open(write("lzma.swf", lzma)));
    EXPECT_EQ(refused.error_text, "flash error: can't get info");  // the registry reports it, once
    EXPECT_EQ(refused.get_variable("any"), "");
    refused.set_variable("any", "thing");  // nothing to set, nothing happens

    cfg->set_bool("/media/swf/", "open", false);
    kro_cached_swf off;
    EXPECT_FALSE(off.open(write("off.swf", swf_spec())));
    EXPECT_EQ(off.error_text, "");  // silently
    EXPECT_TRUE(capture.errors.empty());
}

TEST_F(FlashMedium, MouseAndVariablesReachTheMovie)
{
    kro_cached_swf medium;
    ASSERT_TRUE(medium.open(write("mouse.swf", swf_spec())));
    kro_swfreader::movie_interface *movie = medium.movie();
    ASSERT_NE(movie, nullptr);
    medium.mouse_event(0.0f, 1.0f, 0);  // press at the top left
    EXPECT_EQ(movie->mouse_x(), 0);
    EXPECT_EQ(movie->mouse_y(), 0);
    EXPECT_EQ(movie->mouse_buttons(), 1);
    medium.mouse_event(0.5f, 0.25f, -1);  // drag: the button is up
    EXPECT_EQ(movie->mouse_x(), 32);
    EXPECT_EQ(movie->mouse_y(), 24);
    EXPECT_EQ(movie->mouse_buttons(), 0);
    medium.mouse_event(0.9f, 0.9f, 3);  // leave: not passed on
    EXPECT_EQ(movie->mouse_x(), 32);
    medium.set_variable("_root.score", "12");
    EXPECT_EQ(medium.get_variable("_root.score"), "12");
    EXPECT_EQ(medium.get_variable("_root.none"), "");
}

// --- rendering

namespace {
class GlFlashMedium : public FlashMedium {};
}  // namespace

TEST_F(GlFlashMedium, LongMoviesFollowTheFrameAndShortOnesRunFreely)
{
    kro_test::gl_context gl;
    const struct {
        uint16_t frames;
        bool follows;
    } cases[] = {{8, false}, {300, true}, {1, false}};
    for (const auto &c : cases) {
        swf_spec spec;
        spec.frames = c.frames;
        kro_cached_swf medium;
        ASSERT_TRUE(medium.open(write("f" + std::to_string(c.frames) + ".swf", spec)));
        show_clock_ms = 0;
        medium.load_frame(5, 0);
        show_clock_ms = 130;  // three frames and a bit at 25 a second
        medium.load_frame(5, 0);
        if (c.follows)
            EXPECT_EQ(medium.movie()->current_frame(), 8) << c.frames;  // 5, then three on
        else
            EXPECT_EQ(medium.movie()->current_frame(), c.frames == 1 ? 0 : 3) << c.frames;
    }
    show_clock_ms = 0;
}

TEST_F(GlFlashMedium, TheBackgroundFillsTheTextureAndTheStateStays)
{
    kro_test::gl_context gl(128, 128);
    swf_spec spec;
    spec.signature = "CWS";
    spec.colour[0] = 10;
    spec.colour[1] = 200;
    spec.colour[2] = 30;
    kro_cached_swf medium;
    ASSERT_TRUE(medium.open(write("green.swf", spec)));
    GLint viewport_before[4], scissor_before;
    GLfloat clear_before[4];
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glGetIntegerv(GL_VIEWPORT, viewport_before);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_before);
    glGetIntegerv(GL_SCISSOR_TEST, &scissor_before);
    GLfloat projection_before[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection_before);

    gl_reset_counts();
    ASSERT_TRUE(medium.load_frame(0, 0));
    unsigned texture = 0;
    const unsigned shown = medium.upload_frame(texture, nullptr, 0);
    ASSERT_NE(shown, 0u);
    // The frame's clear and the background fill both go through the state
    // layer's counted clear.
    EXPECT_EQ(gl_counts().clears, 2);
    // The scissor the fill set is taken back in the state layer's record too.
    EXPECT_EQ(gl_capability_state(GL_SCISSOR_TEST), scissor_before != 0);
    EXPECT_EQ(texture, shown);
    std::vector<uint8_t> rgba(64 * 32 * 4);
    glBindTexture(GL_TEXTURE_2D, shown);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (size_t i : {size_t(0), size_t(64 * 16 + 40), size_t(64 * 32 - 1)}) {
        EXPECT_EQ(rgba[i * 4], 10) << i;
        EXPECT_EQ(rgba[i * 4 + 1], 200) << i;
        EXPECT_EQ(rgba[i * 4 + 2], 30) << i;
    }

    GLint viewport_after[4], scissor_after, framebuffer = -1;
    GLfloat clear_after[4], projection_after[16];
    glGetIntegerv(GL_VIEWPORT, viewport_after);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_after);
    glGetIntegerv(GL_SCISSOR_TEST, &scissor_after);
    glGetFloatv(GL_PROJECTION_MATRIX, projection_after);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(std::memcmp(viewport_before, viewport_after, sizeof viewport_before), 0);
    EXPECT_EQ(std::memcmp(clear_before, clear_after, sizeof clear_before), 0);
    EXPECT_EQ(std::memcmp(projection_before, projection_after, sizeof projection_before), 0);
    EXPECT_EQ(scissor_before, scissor_after);
    EXPECT_EQ(framebuffer, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
