/*
 * Checks movie pictures converted on the GPU against the frames that the ffmpeg program extracts
 * from the same file. The fixture generates short test movies, copies two conversion effects into
 * a temporary folder and builds an effect registry there. Its helpers upload a numbered frame,
 * draw it through the movie's effect and read the texture back as RGB, so it can be compared with
 * ffmpeg's raw output by signal-to-noise ratio. Decoding runs on other threads, so a picture is
 * polled for until the decoder's ring holds it. The last test skips the effects, uploads the three
 * planes and converts them with kro_planeconverter.
 */
#include "media/kro_ffmpegmedia.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/kro_config.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "effects/kro_effectregistry.h"
#include "kro_decoder_fakes.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_planepicture.h"
#include "media/kro_texturepool.h"

namespace {

double psnr_rgb(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    // Equal buffers would divide by zero, so they get a finite value well above the threshold.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

class GlFfmpegMedia : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        // The base goes first: the placeholder textures made below need the GL context.
        with_gl_context<widget_test>::SetUp();
        reset_canvas_state();
        texture_pool().create_placeholders();
        for (const char *pack : {"sys_yuv420bgra", "sys_FFMpegBGRA"}) {
            const std::string shipped = resource_path(std::string("./effects/") + pack + ".fxpack");
            // A failed copy ends SetUp before the registry exists; the test body is then skipped,
            // and TearDown's reset of a null registry does nothing.
            ASSERT_EQ(kro_test::run_shell("cp '" + shipped + "' '" + effects.file("") + "'"), 0);
        }
        // Built after the copies, so the packs are already in the folder when the registry is
        // given it.
        registry = std::make_unique<kro_effectregistry>(effects.file(""));
    }
    void TearDown() override
    {
        // Registry, decoders and free textures go while the GL context still exists; the base
        // class ends last.
        registry.reset();
        clear_orphaned_decoders(true);
        fbo_reset_bind_stack();
        texture_pool().purge_free_textures();
        with_gl_context<widget_test>::TearDown();
    }
    // Ten 96x64 frames at 25 per second, 0.4 seconds in all. The low crf keeps the coding loss
    // small, and -nostdin keeps ffmpeg from reading the test runner's input. A failure is only
    // recorded here, so the caller still has to check that the movie opens.
    std::string make_movie(const std::string &name, const std::string &pix_fmt)
    {
        const std::string path = dir.file(name);
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=96x64:rate=25 "
                                    "-frames:v 10 -c:v libx264 -crf 12 -pix_fmt " + pix_fmt + " '" + path + "'";
        EXPECT_EQ(kro_test::run_shell(command), 0) << command;
        return path;
    }
    // ffmpeg's own frame n as RGB, top row first.
    std::vector<uint8_t> ffmpeg_frame(const std::string &movie, int n)
    {
        const std::string raw = dir.file("frame.rgb");
        // In a filter string a bare comma starts the next filter, so it is escaped: for n = 3
        // ffmpeg sees select=eq(n\,3). The single quotes keep the shell from removing the
        // backslash. Frames count from 0, so this is the fourth picture.
        const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + movie +
                                    "' -vf 'select=eq(n\\," + std::to_string(n) +
                                    ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw + "'";
        EXPECT_EQ(kro_test::run_shell(command), 0) << command;
        const std::string bytes = kro_test::read_file(raw);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // The user's picture of frame n through the movie's conversion effect,
    // RGB, top row first.
    std::vector<uint8_t> drawn(kro_ffmpegmedia &movie, fake_master &user, int n)
    {
        probe_widget clip(kro_effect_clip);
        kro_effectuser effect_user;
        effect_user.widget = &clip;
        effect_user.media_user = &user;
        effect_user.current_frame = float(n);
        const int w = movie.get_width(), h = movie.get_height();
        // Without blending the target holds the shader's own output, not a mix with what was there
        // before.
        gl_capability_guard no_blend(GL_BLEND, false);
        gl_viewport_guard viewport;
        gl_push_identity_matrices();
        const int output = registry->apply(&movie, 0, movie.conversion_shader_name(), effect_user, w, h);
        fbo_reset_bind_stack();
        gl_pop_identity_matrices();
        // Four bytes a pixel make each row a multiple of four, so GL's default pack alignment adds
        // no padding.
        std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
        glBindTexture(GL_TEXTURE_2D, unsigned(output));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint8_t> rgb;
        // Row 0 of the texture is the bottom of the picture, while ffmpeg writes the top row
        // first, so the rows are walked downwards from h - 1. Alpha is dropped.
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb.push_back(rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)]);
        return rgb;
    }
    // The movie's picture n through its conversion effect, RGB top row first.
    std::vector<uint8_t> converted(kro_ffmpegmedia &movie, int n)
    {
        fake_master user;
        user.frame = n - 1;  // the decoder writes the picture after the reported frame
        unsigned texture = 0;
        // The first upload only gives the user a decoder; the wanted picture comes from the later
        // ones.
        movie.upload_frame(texture, &user, 1);
        // A picture before n may come first, should n not be decoded yet.
        auto holds_n = [&] {
            t_decoder *d = movie.decoder_of(&user);
            return d && d->ring().has_frame(n);
        };
        // Gives up after 2000 rounds of at least 5 ms, ten seconds or more.
        for (int i = 0; i < 2000 && !holds_n(); ++i) {
            // The frame number goes in through the texture argument, so it is set anew before each
            // call.
            texture = unsigned(n);
            movie.upload_frame(texture, &user, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // EXPECT, because ASSERT can only be used in functions that return nothing.
        EXPECT_TRUE(holds_n());
        std::vector<uint8_t> rgb = drawn(movie, user, n);
        // Only after drawing, which still needs this user's picture.
        movie.release_user(&user);
        return rgb;
    }

    kro_test::temp_dir dir{"kro_ffmpegmedia_gl"};
    kro_test::temp_dir effects{"kro_ffmpegmedia_fx"};
    std::unique_ptr<kro_effectregistry> registry;
    singleton_ref<kro_heapmanager> heap;
};

}  // namespace

// One movie for each of the two effects: 4:2:0 has its own conversion, 4:2:2 takes the general
// one.
TEST_F(GlFfmpegMedia, PicturesThroughTheirConversionMatchFfmpegs)
{
    struct movie_case {
        const char *name, *pix_fmt, *shader;
    };
    const movie_case cases[] = {
        {"planar420.mp4", "yuv420p", "sys_yuv420bgra"},
        {"planar422.mp4", "yuv422p", "sys_FFMpegBGRA"},
    };
    for (const movie_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make_movie(c.name, c.pix_fmt);
        kro_ffmpegmedia movie;
        ASSERT_TRUE(movie.open(path)) << movie.error_text;
        EXPECT_EQ(movie.conversion_shader_name(), c.shader);
        EXPECT_EQ(movie.frame_count, 10u);
        const std::vector<uint8_t> expected = ffmpeg_frame(path, 3);
        // 18432 bytes. A short file would otherwise make the comparison read past its end.
        ASSERT_EQ(expected.size(), 96u * 64 * 3);
        const std::vector<uint8_t> shown = converted(movie, 3);
        ASSERT_EQ(shown.size(), expected.size());
        EXPECT_GT(psnr_rgb(shown, expected), 30.0);
    }
}

TEST_F(GlFfmpegMedia, APlanarMovieIsBlackThroughItsConversionUntilItsFirstPicture)
{
    kro_ffmpegmedia movie;
    ASSERT_TRUE(movie.open(make_movie("planar.mp4", "yuv420p")));
    ASSERT_TRUE(movie.is_yuv420());
    fake_master user;
    // The first draw has no decoder yet: the placeholder goes through the
    // conversion.
    const std::vector<uint8_t> rgb = drawn(movie, user, 0);
    // The brightest byte of any channel, so a tint counts as well: planes of plain zeros would
    // convert to green, not black. The margin of 2 leaves room for rounding.
    const int brightest = *std::max_element(rgb.begin(), rgb.end());
    EXPECT_LE(brightest, 2);
    movie.release_user(&user);
}

// Asked for planes, the decoder uploads the picture as its three planes; drawn
// into colours they show ffmpeg's picture. Asked for the packed picture
// afterwards, the picture still there comes as planes until the next one.
TEST_F(GlFfmpegMedia, APlanarMoviesPlanesShowFfmpegsPicture)
{
    const std::string path = make_movie("planes.mp4", "yuv420p");
    kro_ffmpegmedia movie;
    ASSERT_TRUE(movie.open(path)) << movie.error_text;
    fake_master user;
    user.frame = 2;  // the decoder writes the picture after the reported frame
    kro_plane_textures planes;
    auto holds_3 = [&] {
        t_decoder *d = movie.decoder_of(&user);
        return d && d->ring().has_frame(3);
    };
    // However busy the machine: the picture is waited for, up to a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both conditions are needed: the ring may hold picture 3 before any planes were uploaded, and
    // planes may come from an earlier picture.
    while (std::chrono::steady_clock::now() < deadline && !(holds_3() && planes.y)) {
        // A refused upload clears the names, so planes left from an earlier round cannot end the
        // loop.
        if (!movie.upload_planes(planes, 3, &user, 1, true))
            planes = kro_plane_textures{};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(holds_3());
    // Uploaded once more, now that the ring holds picture 3: the planes from the loop may still
    // show the one before.
    ASSERT_TRUE(movie.upload_planes(planes, 3, &user, 1, true));
    const int w = movie.get_width(), h = movie.get_height();
    int pw = 0, ph = 0;
    texture_pool().texture_size(GL_TEXTURE_2D, planes.u, pw, ph);
    // 4:2:0 halves the chroma both ways: 96x64 pixels have planes of 48x32.
    EXPECT_EQ(pw, w / 2);
    EXPECT_EQ(ph, h / 2);

    unsigned target = texture_pool().acquire_texture(w, h, kro_texture_lifetime::kept,
                                                     kro_texture_kind::uncompressed, GL_RGBA);
    kro_planeconverter converter;
    // Point-sampled, as ffmpeg's own conversion takes the chroma: the planes
    // hold its picture exactly.
    const auto filter = [&](GLint how) {
        for (unsigned t : {planes.y, planes.u, planes.v}) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, how);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, how);
        }
    };
    filter(GL_NEAREST);
    ASSERT_TRUE(converter.convert(planes, target, w, h));
    // Linear filtering is put back because the movie goes on using these textures, as the last
    // upload below shows.
    filter(GL_LINEAR);
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    glBindTexture(GL_TEXTURE_2D, target);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    std::vector<uint8_t> rgb;
    // Bottom row last, as in drawn(), to match ffmpeg's order.
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)]);
    const std::vector<uint8_t> expected = ffmpeg_frame(path, 3);
    ASSERT_EQ(rgb.size(), expected.size());
    EXPECT_GT(psnr_rgb(rgb, expected), 30.0);

    // Starts empty, so the matching name below must have been filled in by this call.
    kro_plane_textures again;
    EXPECT_TRUE(movie.upload_planes(again, 3, &user, 1, false));
    EXPECT_EQ(again.y, planes.y);
    // The test acquired the target itself and gives it back; the planes are left to the movie.
    texture_pool().release_texture(target);
    movie.release_user(&user);
}
