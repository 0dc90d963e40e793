/*
 * Tests reading SWF headers, opening a movie as a medium, mouse and variable access, and the
 * pixels that reach the GL texture. Movies are built in memory, either as minimal files by
 * swf_bytes or with shapes and text by the kro_swf helpers. The fixture writes them to a temporary
 * folder, switches SWF support on and captures the log. The GL tests create a context first, then
 * call load_frame followed by upload_frame and read the texture back. Playback time comes from the
 * global show_clock_ms, which these tests set themselves.
 */
#include "media/kro_cached_swf.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include <FreeImage.h>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "kro_test_gl.h"
#include "kro_swf_writer.h"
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
    // Appends the lowest n bits of a value, highest first. Unfinished bits stay in bits and count
    // between calls, because the fields of the frame rectangle do not end on byte borders.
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
    // The order is left, right, top, bottom, in twips of a twentieth of a pixel: 64 pixels are
    // written as 1280.
    for (int v : {0, s.width * 20, 0, s.height * 20})
        put(uint32_t(v), s.nbits);
    // Fills the last byte with zeros, since the rate starts on a byte border. Five bits plus four
    // fields of 16 are 69, so three zeros complete the ninth byte.
    if (count)
        put(0, 8 - count);
    auto u16 = [&](uint16_t v) {
        body += char(v & 0xff);
        body += char(v >> 8);
    };
    u16(s.rate);
    u16(s.frames);
    if (s.background) {
        // A short tag header holds the code above the low six bits and the length in them: code 9,
        // the background colour, with 3 bytes.
        u16(uint16_t(9 << 6 | 3));
        body.append(reinterpret_cast<const char *>(s.colour), 3);
    }
    u16(uint16_t(1 << 6));  // ShowFrame
    u16(0);                 // End
    std::string file(s.signature, 3);
    file += char(s.version);
    // The length covers the 8 header bytes and the unpacked body, for compressed files too.
    const uint32_t length = uint32_t(8 + body.size());
    for (int i = 0; i < 4; ++i)
        file += char(length >> (8 * i));
    // With CWS everything after the first 8 bytes is a zlib stream. A ZWS body stays as it is,
    // which is enough for tests that expect the signature to be refused.
    if (std::strcmp(s.signature, "CWS") == 0) {
        uLongf packed_size = compressBound(uLong(body.size()));
        std::string packed(packed_size, '\0');
        compress(reinterpret_cast<Bytef *>(&packed[0]), &packed_size, reinterpret_cast<const Bytef *>(body.data()),
                 uLong(body.size()));
        // compress() stores the real size in packed_size; the rest of the bound must not end up in
        // the file.
        packed.resize(packed_size);
        return file + packed;
    }
    return file + body;
}

// Common setup of the movie tests. The log sink is swapped in the constructor and put back in the
// destructor's body, which runs before the capture object is destroyed, so the log is not left
// with a dangling sink.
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
    // Each edge is written in 31 bits, although 100000 * 20 twips would fit in 21.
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
    // A version of 0 marks bytes that must be refused. For those rows just the version and a
    // problem text are checked, and the remaining columns are not compared.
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
    // A header with rate 0 and 0 frames still opens, as a single frame lasting one second, so
    // later divisions and slot lookups have usable values.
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
    // Variable access has to work on a medium without a movie: reading gives an empty text and
    // writing has no effect.
    EXPECT_EQ(refused.get_variable("any"), "");
    refused.set_variable("any", "thing");  // nothing to set, nothing happens

    // With the setting off, open fails without an error text, as that is a choice of the user and
    // not a failure.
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
    // Positions are fractions of the picture with y counted from the bottom, while the movie
    // counts pixels from the top. At 64 x 32, (0.5, 0.25) becomes x = 32 and y = (1 - 0.25) * 32 =
    // 24.
    medium.mouse_event(0.0f, 1.0f, 0);  // press at the top left
    EXPECT_EQ(movie->mouse_x(), 0);
    EXPECT_EQ(movie->mouse_y(), 0);
    EXPECT_EQ(movie->mouse_buttons(), 1);
    medium.mouse_event(0.5f, 0.25f, -1);  // drag: the button is up
    EXPECT_EQ(movie->mouse_x(), 32);
    EXPECT_EQ(movie->mouse_y(), 24);
    EXPECT_EQ(movie->mouse_buttons(), 0);
    // Had the leave event been passed on, x would have moved to about 57.
    medium.mouse_event(0.9f, 0.9f, 3);  // leave: not passed on
    EXPECT_EQ(movie->mouse_x(), 32);
    medium.set_variable("_root.score", "12");
    EXPECT_EQ(medium.get_variable("_root.score"), "12");
    EXPECT_EQ(medium.get_variable("_root.none"), "");
}

// --- rendering

namespace {
// Adds nothing to the fixture, but gives the tests that need a GL context a suite name of their
// own.
class GlFlashMedium : public FlashMedium {};
}  // namespace

TEST_F(GlFlashMedium, LongMoviesFollowTheFrameAndShortOnesRunFreely)
{
    kro_test::gl_context gl;
    // Whether the requested frame counts depends on the movie's length: with 300 frames it does,
    // with 8 or 1 the movie runs on its own from frame 0.
    const struct {
        uint16_t frames;
        bool follows;
    } cases[] = {{8, false}, {300, true}, {1, false}};
    for (const auto &c : cases) {
        swf_spec spec;
        spec.frames = c.frames;
        kro_cached_swf medium;
        ASSERT_TRUE(medium.open(write("f" + std::to_string(c.frames) + ".swf", spec)));
        // The first load at time 0 is the starting point; the second sees 130 ms go by, which is
        // 3.25 frames at 25 a second. The long movie goes from 5 to 8, the free one from 0 to 3.
        show_clock_ms = 0;
        medium.load_frame(5, 0);
        show_clock_ms = 130;  // three frames and a bit at 25 a second
        medium.load_frame(5, 0);
        if (c.follows)
            EXPECT_EQ(medium.movie()->current_frame(), 8) << c.frames;  // 5, then three on
        else
            EXPECT_EQ(medium.movie()->current_frame(), c.frames == 1 ? 0 : 3) << c.frames;
    }
    // The clock is global, so it goes back to 0 for the tests that follow.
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
    // An unusual clear colour, so that code which resets it to GL's default instead of leaving it
    // alone is noticed.
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glGetIntegerv(GL_VIEWPORT, viewport_before);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_before);
    glGetIntegerv(GL_SCISSOR_TEST, &scissor_before);
    GLfloat projection_before[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection_before);

    // Counting starts here so that calls made while creating the context or opening the movie are
    // not included.
    gl_reset_counts();
    ASSERT_TRUE(medium.load_frame(0, 0));
    unsigned texture = 0;
    const unsigned shown = medium.upload_frame(texture, nullptr, 0);
    ASSERT_NE(shown, 0u);
    // The movie draws into pixels that are uploaded: nothing is cleared or
    // drawn in GL.
    EXPECT_EQ(gl_counts().clears, 0);
    // Compares the state tracker's view of the scissor test with what GL reported before, as the
    // two must not drift apart.
    EXPECT_EQ(gl_capability_state(GL_SCISSOR_TEST), scissor_before != 0);
    EXPECT_EQ(texture, shown);
    std::vector<uint8_t> rgba(64 * 32 * 4);
    glBindTexture(GL_TEXTURE_2D, shown);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // The first pixel, one in row 16 and the last one: a partly filled or wrongly sized upload
    // would miss at least one of them.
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

namespace {

// A picture of one colour as a JPEG stream.
std::string jpeg_of(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    FIBITMAP *bitmap = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE *row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            // The channel constants give the byte order of FreeImage bitmaps, which differs
            // between platforms, so fixed indexes could swap red and blue.
            row[x * 3 + FI_RGBA_RED] = r;
            row[x * 3 + FI_RGBA_GREEN] = g;
            row[x * 3 + FI_RGBA_BLUE] = b;
        }
    }
    FIMEMORY *memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, JPEG_QUALITYSUPERB);
    BYTE *data = nullptr;
    DWORD size = 0;
    // The data pointer belongs to the memory stream, so the bytes are copied into the string
    // before the stream is closed.
    FreeImage_AcquireMemory(memory, &data, &size);
    std::string bytes(reinterpret_cast<const char *>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

// The pixel at x, y from the top of rows kept bottom first.
std::vector<int> pixel(const std::vector<uint8_t> &rgba, int w, int h, int x, int y)
{
    // Rows are stored bottom first, so y is turned round: in a picture 40 high, y = 18 is read
    // from row 21. The alpha byte is left out.
    const uint8_t *p = &rgba[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4];
    return {p[0], p[1], p[2]};
}

// JPEG does not keep colours exactly, so each channel may be off by up to 12.
bool near(const std::vector<int> &got, int r, int g, int b)
{
    return std::abs(got[0] - r) <= 12 && std::abs(got[1] - g) <= 12 && std::abs(got[2] - b) <= 12;
}

}  // namespace

// What the frames place is drawn where it is placed: a JPEG picture as a
// shape's fill, and a text of embedded glyphs in its colour.
TEST_F(FlashMedium, PicturesAndTextOfEmbeddedGlyphsShowWhereTheyArePlaced)
{
    // One glyph: a square of the em, standing on the baseline.
    const std::vector<std::pair<int32_t, int32_t>> square = kro_swf::box(0, -1024, 1024, 0);
    // Sizes and places are in twips. The picture is 320 / 20 = 16 pixels wide and placed at 200 /
    // 20 = 10, so it covers 10 to 26. The text's baseline is at (40, 30), and its glyphs are 200 /
    // 20 = 10 high with 300 / 20 = 15 between their starts.
    const std::string bytes = kro_swf::movie(
        80, 40, 25, 1,
        {kro_swf::background(255, 255, 255), kro_swf::jpeg_bits(7, jpeg_of(16, 16, 0, 200, 0)),
         kro_swf::bitmap_rectangle(1, 7, 0, 0, 320, 320, 20), kro_swf::font(2, {square}),
         kro_swf::text(3, 2, 200, 0, 200, 0, 0, 200, {0, 0}, 300), kro_swf::place(1, 1, 200, 200),
         kro_swf::place(2, 3, 800, 600), kro_swf::show_frame()});
    const auto definition = kro_swfreader::parse_movie(bytes);
    ASSERT_TRUE(definition);
    const auto movie = kro_swfreader::create_instance(definition);
    std::vector<uint8_t> rgba;
    // Renders straight into memory, so this test needs no GL context.
    movie->render(rgba, 80, 40);
    ASSERT_EQ(rgba.size(), size_t(80 * 40 * 4));
    // The picture: 16 pixels from (10, 10).
    EXPECT_TRUE(near(pixel(rgba, 80, 40, 18, 18), 0, 200, 0)) << pixel(rgba, 80, 40, 18, 18)[1];
    // x = 8 and x = 27 lie just left and right of the picture, which would show a wrong offset or
    // scale.
    EXPECT_TRUE(near(pixel(rgba, 80, 40, 8, 18), 255, 255, 255));
    EXPECT_TRUE(near(pixel(rgba, 80, 40, 27, 18), 255, 255, 255));
    // The text: two glyphs of 10 pixels from (40, 20) up, 15 pixels apart.
    EXPECT_TRUE(near(pixel(rgba, 80, 40, 45, 25), 200, 0, 200));
    EXPECT_TRUE(near(pixel(rgba, 80, 40, 60, 25), 200, 0, 200));
    // x = 52 is in the gap between the first glyph, 40 to 50, and the second, 55 to 65; y = 35 is
    // below the baseline.
    EXPECT_TRUE(near(pixel(rgba, 80, 40, 52, 25), 255, 255, 255));
    EXPECT_TRUE(near(pixel(rgba, 80, 40, 45, 35), 255, 255, 255));
}

// A red rectangle on the first frame and a blue one in its place on the
// second: the clip's texture shows red, then blue.
TEST_F(GlFlashMedium, TheDisplayListOfEachFrameShowsInTheTexture)
{
    kro_test::gl_context gl(128, 128);
    // Both rectangles use depth 1, so the second frame removes the red one before it places the
    // blue one there.
    const std::string bytes = kro_swf::movie(
        64, 32, 25, 2,
        {kro_swf::background(255, 255, 255), kro_swf::solid_rectangle(1, 0, 0, 640, 320, 255, 0, 0),
         kro_swf::solid_rectangle(2, 0, 0, 640, 320, 0, 0, 255), kro_swf::place(1, 1, 320, 160),
         kro_swf::show_frame(), kro_swf::remove(1), kro_swf::place(1, 2, 320, 160), kro_swf::show_frame()});
    kro_test::write_file(dir.file("frames.swf"), bytes);
    kro_cached_swf medium;
    ASSERT_TRUE(medium.open(dir.file("frames.swf")));
    // Moves the movie to the frame, then loads with the clock at 0 so that no elapsed time
    // advances it further, and reads one pixel of the uploaded texture.
    const auto shown_at = [&](int frame, int x, int y) {
        medium.movie()->goto_frame(frame);
        show_clock_ms = 0;
        medium.load_frame(frame, 0);
        unsigned texture = 0;
        const unsigned t = medium.upload_frame(texture, nullptr, 0);
        std::vector<uint8_t> rgba(64 * 32 * 4);
        glBindTexture(GL_TEXTURE_2D, t);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return pixel(rgba, 64, 32, x, y);
    };
    // Placed at (16, 8): 32 x 16 pixels from there.
    EXPECT_EQ(shown_at(0, 30, 15), (std::vector<int>{255, 0, 0}));
    // The rectangle covers x 16 to 48 and y 8 to 24, so (5, 5) and later (60, 28) must show the
    // white background. Solid fills are compared exactly, without the tolerance of near().
    EXPECT_EQ(shown_at(0, 5, 5), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(shown_at(1, 30, 15), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(shown_at(1, 60, 28), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
