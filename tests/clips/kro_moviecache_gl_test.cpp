// A movie from the compressor's chunks to a clip's texture: the registry
// caches it, the chunk loader reads the chunks ahead of the clip it is
// attached to, and each frame uploaded to the GL is ffmpeg's frame.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <squish.h>

#include "clips/kro_clip.h"
#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "media/kro_cached_media.h"
#include "media/kro_cachechunk.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_memcachefile.h"
#include "widgets/kro_asker.h"

namespace {

constexpr int width = 128, height = 64, frames = 120;

// Imports with the stored settings, asking nothing else.
struct importing_asker : kro_asker {
    importing_asker() : previous(set_asker(this)) {}
    ~importing_asker() override { set_asker(previous); }
    bool choose_file(const kro_file_request &, kro_file_reply &) override { return false; }
    int message_box(const wxString &, const wxString &, long) override { return wxID_YES; }
    wxSize display_size() override { return wxSize(1920, 1080); }
    kro_asker *previous;
};

template <typename Condition>
bool wait_for(Condition condition, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

double psnr_rgb(const uint8_t *rgba, const uint8_t *bgra, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgba[4 * i + c]) - double(bgra[4 * i + 2 - c]);
            sum += d * d;
        }
    const double mse = sum / double(pixels * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class GlMovieCache : public with_gl_context<widget_test> {};

// A registry of media for a clip, as the main canvas makes them.
class GlClipMedium : public with_gl_context<widget_test> {
protected:
    void SetUp() override
    {
        with_gl_context::SetUp();
        registry = global_mediacache = new kro_globalmediacache;
        clip_widget = std::make_unique<kro_clip>();
    }
    void TearDown() override
    {
        clip_widget.reset();  // clips go before the media they show
        delete registry;
        global_mediacache = nullptr;
        with_gl_context::TearDown();
    }
    kro_test::temp_dir dir{"kro_clipmedium"};
    kro_globalmediacache *registry = nullptr;
    std::unique_ptr<kro_clip> clip_widget;
};

}  // namespace

TEST_F(GlMovieCache, AClipsChunksAreReadAheadAndUploadAsFfmpegsFrames)
{
    kro_test::temp_dir root;
    singleton_ref<kro_config> cfg;
    cfg->set_int("/filecache/", "usecache", 2);
    cfg->set_string("/filecache/", "abspath", root.path() + "/");
    cfg->set_int("/compression/", "quality", 0);
    importing_asker asker;
    // A moving pattern whose edges are softened as a camera's are.
    const std::string movie = root.path() + "/walk.mov";
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=32x16:rate=25 -frames:v " +
                             std::to_string(frames) + " -vf scale=128:64:flags=bilinear -c:v mpeg4 -q:v 2 "
                             "-pix_fmt yuv420p '" + movie + "'";
    ASSERT_EQ(kro_test::run_shell(make), 0) << make;
    // ffmpeg's frames, BGRA, bottom row first as the slots hold them.
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -i '" + movie +
                                  "' -fps_mode passthrough -vf vflip -f rawvideo -pix_fmt bgra '" + movie + ".bgra'"),
              0);
    const std::string expected = kro_test::read_file(movie + ".bgra");
    std::string key = movie;  // played by the program's own cached reader
    cfg->set_string("/media/mediafilesettings/" + kro_config::sanitize_key(key), "internal_externalcodec", "internal");
    const size_t frame_bytes = size_t(width) * height * 4;
    ASSERT_EQ(expected.size(), frame_bytes * frames);

    global_mediacache = new kro_globalmediacache;
    std::string name = movie;
    kro_cached_media *medium = global_mediacache->get_media(name);
    ASSERT_NE(medium, nullptr);
    ASSERT_TRUE(wait_for([&] {
        global_mediacache->housekeeping();
        return medium->cache_complete;
    }));

    // Out of memory again; the loader brings back what the clip plays next.
    delete_chunks_of(medium);
    ASSERT_TRUE(medium->frame(0)->is_empty());
    kro_clip clip;
    clip.set_media(medium);
    ASSERT_TRUE(wait_for([&] { return medium->frame(0)->is_packed(); }, 20)) << "nothing read ahead of the clip";

    std::vector<uint8_t> blocks(size_t(medium->dxt_frame_bytes)), pixels(frame_bytes);
    for (long frame : {0L, 37L, 73L, 119L}) {
        ASSERT_TRUE(wait_for([&] { return medium->frame(frame)->is_packed() || read_chunk(medium, double(frame)); }));
        unsigned texture = unsigned(frame);
        const unsigned uploaded = medium->upload_frame(texture, &clip, 1);
        glBindTexture(GL_TEXTURE_2D, uploaded);
        GLint compressed = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
        ASSERT_TRUE(compressed) << "frame " << frame;
        glGetCompressedTexImage(GL_TEXTURE_2D, 0, blocks.data());
        squish::DecompressImage(pixels.data(), width, height, blocks.data(), squish::kDxt1);
        EXPECT_GT(psnr_rgb(pixels.data(), reinterpret_cast<const uint8_t *>(expected.data()) + frame * frame_bytes,
                           size_t(width) * height),
                  30.0)
            << "frame " << frame;
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    }
    clip.set_media(nullptr);
    delete_chunks_of(medium);
    delete global_mediacache;
    global_mediacache = nullptr;
}

// A set or show names the clip's movie: the movie opens on a worker, the
// clip is read at once (its points, no medium yet), and once the movie
// arrives the clip stands at its stored in point with its stored range.
TEST_F(GlClipMedium, AClipReadWhileItsMovieOpensStandsAtItsStoredPointsOnceTheMovieArrives)
{
    const std::string movie = dir.file("points.mp4");
    ASSERT_EQ(kro_test::run_shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 "
                                  "-frames:v 100 -pix_fmt yuv420p '" + movie + "'"),
              0);
    kro_clip &clip = *clip_widget;
    kro_test_medium stand_in;
    stand_in.set_format(64, 48, 100, 40, false, false);
    kro_clip stored;
    stored.set_media(&stand_in);
    stored.keyin_slider.set_value(0.25f);
    stored.keyout_slider.set_value(0.75f);
    TiXmlElement parent("Track");
    stored.save_xml(&parent);
    stored.set_media(nullptr);
    TiXmlElement *element = parent.FirstChildElement("Clip");
    ASSERT_NE(element, nullptr);
    element->SetAttribute("movie", movie);

    clip.load_xml(element, 0);
    EXPECT_EQ(clip.get_media(), nullptr);
    EXPECT_TRUE(clip.media_opening());
    EXPECT_FLOAT_EQ(clip.keyin_slider.get_value(), 0.25f);
    ASSERT_TRUE(kro_test::finish_background_opens(*registry));
    ASSERT_NE(clip.get_media(), nullptr);
    EXPECT_FALSE(clip.media_opening());
    EXPECT_EQ(clip.get_media()->source_file, movie);
    EXPECT_FLOAT_EQ(clip.keyin_slider.get_value(), 0.25f);
    EXPECT_FLOAT_EQ(clip.keyout_slider.get_value(), 0.75f);
    EXPECT_FLOAT_EQ(clip.position_slider.get_value(), 0.25f);
    EXPECT_NEAR(clip.get_current_frame(), 25, 1);
}
