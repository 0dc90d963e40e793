// The skin: the atlas uploaded through the texture pool and its six sprites
// drawn pixel for pixel, a damaged atlas reported, and skin pictures that
// never make the frame wait.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_widgetmedia.h"

// After the toolkit's headers: it defines names they test for.
#include <FreeImage.h>

namespace {

// Scripted media for the picture cache: what state each call reports.
struct scripted_media {
    // One entry per state call, the last repeating once the script runs out: {loading, failed}
    // reads loading, failed, failed and so on. It must be filled before the first state call,
    // since an empty list has no entry to repeat.
    std::vector<kro_widget_media_state> states;
    size_t next = 0;
    int opens = 0;
    bool open_fails = false;
    std::string last_name;
    // The address of a member serves as a distinct non-null handle. It is only passed around and
    // compared, so nothing here reads through it.
    kro_cached_media *medium = reinterpret_cast<kro_cached_media *>(&opens);

    // The open and state hooks capture this object, so it has to stay alive and in place while
    // pictures are being requested.
    void install()
    {
        widget_media.open = [this](const std::string &name) -> kro_cached_media * {
            ++opens;
            last_name = name;
            return open_fails ? nullptr : medium;
        };
        widget_media.state = [this](kro_cached_media *, int &w, int &h) {
            const kro_widget_media_state s = states[std::min(next, states.size() - 1)];
            ++next;
            // The size is written for ready alone; in the other states the caller's w and h stay
            // as they were.
            if (s == kro_widget_media_state::ready) {
                w = 64;
                h = 32;
            }
            return s;
        };
        widget_media.frame = [](kro_cached_media *, float &, float &) { return 77u; };
    }
};

class SkinPictures : public ::testing::Test {
protected:
    // Starts from an empty picture cache, so that opens and error lines are counted from zero
    // whatever ran before.
    void SetUp() override
    {
        saved = widget_media;
        skin::forget_pictures();
        previous_sink = kro_set_log_sink(&errors);
    }
    // The sink goes back first because the capture is a member and dies with the fixture. Pictures
    // are forgotten before the saved hooks return, so no scripted handle is left for the real
    // ones.
    void TearDown() override
    {
        kro_set_log_sink(previous_sink);
        skin::forget_pictures();
        widget_media = saved;
    }
    kro_widget_media_hooks saved;
    kro_test::error_capture errors;
    kro_log_sink *previous_sink = nullptr;
};

// Counts lines, not occurrences: a line holding the part twice adds one.
size_t lines_with(const std::vector<std::string> &lines, const std::string &part)
{
    size_t n = 0;
    for (const std::string &line : lines)
        n += line.find(part) != std::string::npos;
    return n;
}

}  // namespace

TEST_F(SkinPictures, PathSkipsNullParts)
{
    // The null sits between two names to show that it is skipped rather than taken as the end of
    // the list.
    const char *parts[8] = {"keystone", nullptr, "x", nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(skin::picture_path(parts), "./skin/keystone/x.png");
}

TEST_F(SkinPictures, NeverWaitsForTheLoaderAndGivesTheTextureOnceSized)
{
    scripted_media media;
    media.states = {kro_widget_media_state::loading, kro_widget_media_state::loading,
                    kro_widget_media_state::ready};
    media.install();

    // These two calls use up the two loading entries, so the third request is the one that meets
    // ready.
    for (int i = 0; i < 2; ++i) {
        const t_skinmedia loading = skin::get_picture("keystone", nullptr, "x");
        EXPECT_EQ(loading.texture, 0u);
        EXPECT_EQ(loading.width, 0);
    }
    const t_skinmedia sized = skin::get_picture("keystone", nullptr, "x");
    EXPECT_EQ(sized.texture, 0u) << "the call that finds the size gives no texture yet";
    EXPECT_EQ(sized.width, 64);
    EXPECT_EQ(sized.height, 32);
    EXPECT_EQ(sized.u_extent, 1.0);
    const t_skinmedia shown = skin::get_picture("keystone", nullptr, "x");
    EXPECT_EQ(shown.texture, 77u);
    EXPECT_EQ(shown.width, 64);
    EXPECT_EQ(shown.media, media.medium);
    EXPECT_EQ(media.opens, 1) << "opened once, then found in the cache";
    // Only the tail is compared, because the name handed to open may carry a directory in front.
    EXPECT_NE(media.last_name.find("/skin/keystone/x.png"), std::string::npos) << media.last_name;
}

TEST_F(SkinPictures, AFailedPictureIsReportedOnceAndGivesTheZeroRecord)
{
    // Two ways to fail: open gives no medium at all, or it gives one whose second state call says
    // failed.
    for (bool open_fails : {true, false}) {
        skin::forget_pictures();
        errors.errors.clear();
        scripted_media media;
        media.open_fails = open_fails;
        media.states = {kro_widget_media_state::loading, kro_widget_media_state::failed};
        const char *name = open_fails ? "not_there" : "not_decodable";
        media.install();
        for (int i = 0; i < 5; ++i) {
            const t_skinmedia r = skin::get_picture(name);
            EXPECT_EQ(r.texture, 0u);
            EXPECT_EQ(r.width, 0);
            if (!open_fails && i == 0) {
                EXPECT_EQ(errors.errors.size(), 0u) << "still loading is no failure";
            }
        }
        EXPECT_EQ(lines_with(errors.errors, std::string("cannot load skin picture ./skin/") + name + ".png"), 1u);
        // A sixth request still opens nothing: the failure is remembered, and in the second round
        // the record no longer carries the handle that open returned.
        EXPECT_EQ(skin::get_picture(name).media, nullptr);
        EXPECT_EQ(media.opens, 1);
    }
}

namespace {

// Runs with the real media hooks on a GL context. The base is set up first and torn down last, so
// the hooks are swapped only while the context exists.
class GlSkin : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        saved = widget_media;
        kro_globalmediacache::install_widget_media();
    }
    void TearDown() override
    {
        widget_media = saved;
        gl_widget_test::TearDown();
    }
    kro_widget_media_hooks saved;
};

// The sprite's rectangle in atlas pixels, upper bounds excluded, y counted from the bottom row: 0,
// 15, 351, 381 is 15 wide and 30 high.
struct sprite_case {
    void (skin::*draw)();
    int x0, x1, y0, y1;
};

// The shipped atlas as 32-bit BGRA rows, bottom row first.
struct atlas_file {
    // Stays null when the file cannot be loaded, which the test checks before calling rgb().
    FIBITMAP *bitmap = nullptr;
    explicit atlas_file(const std::string &path)
    {
        if (FIBITMAP *read = FreeImage_Load(FIF_BMP, path.c_str(), 0)) {
            bitmap = FreeImage_ConvertTo32Bits(read);
            FreeImage_Unload(read);
        }
    }
    ~atlas_file()
    {
        if (bitmap)
            FreeImage_Unload(bitmap);
    }
    // FreeImage numbers scan lines from the bottom, as GL does window rows, so the comparison
    // needs no flip. The FI_RGBA constants pick the channel bytes in the platform's order.
    std::array<int, 3> rgb(int x, int y) const
    {
        const BYTE *p = FreeImage_GetScanLine(bitmap, y) + 4 * x;
        return {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE]};
    }
};

}  // namespace

TEST_F(GlSkin, TheShippedAtlasComesFromThePoolAndEachSpriteIsDrawnPixelForPixel)
{
    skin atlas;
    ASSERT_TRUE(atlas.loaded);
    EXPECT_EQ(atlas.atlas_width, 512);
    ASSERT_NE(atlas.texture, 0u);
    EXPECT_FALSE(texture_pool().is_free(atlas.texture)) << "the pool hands the atlas texture out";
    int w = 0, h = 0;
    texture_pool().texture_size(GL_TEXTURE_2D, atlas.texture, w, h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);

    const atlas_file file(kro_test::resources_dir() + "/skin/default.bmp");
    ASSERT_TRUE(file.bitmap);
    const sprite_case sprites[] = {
        {&skin::draw_sprite_0_15_351_381, 0, 15, 351, 381},  {&skin::draw_sprite_0_240_437_452, 0, 240, 437, 452},
        {&skin::draw_sprite_0_240_452_467, 0, 240, 452, 467}, {&skin::draw_sprite_0_15_336_351, 0, 15, 336, 351},
        {&skin::draw_sprite_0_15_321_336, 0, 15, 321, 336},  {&skin::draw_sprite_0_15_306_321, 0, 15, 306, 321},
    };
    for (const sprite_case &c : sprites) {
        clear_canvas();
        // At 100 pixels per unit the first sprite gets a translation of (3, 2) and a scale of
        // (0.15, 0.30), so a unit square lands on exactly 15 x 30 pixels.
        const int at_x = 300, at_y = 200, sw = c.x1 - c.x0, sh = c.y1 - c.y0;
        gl_push_matrix();
        gl_translate(at_x / 100.0, at_y / 100.0, 0);
        gl_scale(sw / 100.0, sh / 100.0, 1);
        (atlas.*c.draw)();
        gl_pop_matrix();
        // wrong counts colour channels, up to three per pixel, each allowed to be off by 2. lit
        // counts atlas pixels that are not black.
        int wrong = 0, lit = 0;
        for (int j = 0; j < sh; ++j) {
            for (int i = 0; i < sw; ++i) {
                const auto want = file.rgb(c.x0 + i, c.y0 + j), got = pixel(at_x + i, at_y + j);
                lit += want != std::array<int, 3>{0, 0, 0};
                for (int k = 0; k < 3; ++k)
                    wrong += std::abs(want[k] - got[k]) > 2;
            }
        }
        EXPECT_EQ(wrong, 0) << "sprite at y " << c.y0;
        // Without this a black atlas would match the cleared canvas and pass. The first sprite has
        // 450 pixels, so more than 225 must be lit.
        EXPECT_GT(lit, sw * sh / 2) << "the atlas holds a picture at y " << c.y0;
        EXPECT_EQ(pixel(at_x + sw + 1, at_y + 1), (std::array<int, 3>{0, 0, 0})) << "nothing beside it";
    }
    double m[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, m);
    EXPECT_NEAR(m[14], 0, 1e-9) << "the lift is taken back";
}

TEST_F(GlSkin, AMissingOrDamagedAtlasIsReportedAndDrawsUntextured)
{
    // The run's own copy of the resources: the shipped atlas is set aside
    // and put back.
    const std::string path = kro_test::resources_dir() + "/skin/default.bmp";
    // Kept in memory and checked before the file is touched. The loop below uses EXPECT, not
    // ASSERT, so a failed check still reaches the final write that restores the atlas for other
    // tests.
    const std::string shipped = kro_test::read_file(path);
    ASSERT_FALSE(shipped.empty());
    // Bitmap headers (file header, then the 40-byte information header) that
    // declare far more pixels than the file holds.
    auto bmp_header = [](int32_t w, int32_t h, size_t total) {
        // Two letters and thirteen little-endian words make 54 bytes. The word 1 | 24 << 16 packs
        // two 16-bit fields, one plane and 24 bits per pixel.
        std::string b = "BM";
        for (uint32_t v : {uint32_t(total), 0u, 54u, 40u, uint32_t(w), uint32_t(h), 1u | 24u << 16, 0u, 0u, 0u, 0u, 0u, 0u})
            b += std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        b.resize(total, '\0');
        return b;
    };
    // In turn: no file, text with the right first letters, pixel data without its header, and two
    // oversized headers. The last declares 100000 rows of 4 bytes each, padding included, but only
    // 192 bytes follow its header.
    const std::string damaged[] = {"", "BM but no bitmap follows", shipped.substr(54, 4096), bmp_header(20000, 20000, 70),
                                   bmp_header(1, 100000, 246)};
    for (const std::string &content : damaged) {
        // Removing first makes the empty case a missing file instead of one of zero length.
        std::remove(path.c_str());
        if (!content.empty())
            kro_test::write_file(path, content);
        // A fresh capture each round, installed just around the constructor and taken out before
        // it goes out of scope.
        kro_test::error_capture errors;
        kro_log_sink *previous = kro_set_log_sink(&errors);
        skin atlas;
        kro_set_log_sink(previous);
        EXPECT_FALSE(atlas.loaded);
        EXPECT_EQ(atlas.texture, 0u);
        // Together with the next check this means that the skin message is the only error logged.
        EXPECT_EQ(errors.errors.size(), 1u);
        EXPECT_EQ(lines_with(errors.errors, "cannot load skin texture"), 1u) << content.size() << " bytes";
    }
    kro_test::write_file(path, shipped);
}
