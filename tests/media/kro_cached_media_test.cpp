/*
 * Tests the base class of cached media: frame numbering and sizes, its defaults, and where the
 * cache folder of a source file goes. The folder tests change the configuration through
 * cache_settings, and the static folder functions read the same configuration, so a change takes
 * effect at the next call. They also use the replaceable ask_for_folder callback and environment
 * variables, which are shared by the process and have to be put back. Temporary folders keep the
 * created directories out of the user's own cache.
 */
#include "media/kro_cached_media.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>

#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "kro_test_support.h"
#include "media/kro_cachedmediaframe.h"

namespace {

// Sets the three cache keys that folder placement reads. The reference is a member so that a test
// can change single keys later through settings.cfg.
struct cache_settings {
    cache_settings(int usecache, const std::string &abspath)
    {
        cfg->set_int("/filecache/", "usecache", usecache);
        cfg->set_string("/filecache/", "abspath", abspath);
        cfg->set_string("/filecache/", "relpath", "cache");
    }
    singleton_ref<kro_config> cfg;
};

}  // namespace

TEST(MediaBase, WrapFrameIndex)
{
    kro_test_medium m;
    EXPECT_EQ(m.wrap_frame_index(5.0), 0u) << "no frames";
    ASSERT_TRUE(m.set_format(100, 60, 100, 40.0f, false, false));
    const struct {
        // Positions wrap round at both ends: 250.7 loses two lengths of 100 and its fraction and
        // gives 50, while -0.5 lies before frame 0 and gives 99.
        double position;
        unsigned frame;
    } cases[] = {{-1.0, 99}, {250.7, 50}, {0.0, 0}, {99.99, 99}, {-100.0, 0}, {-0.5, 99}};
    for (auto &c : cases)
        EXPECT_EQ(m.wrap_frame_index(c.position), c.frame) << c.position;
    EXPECT_EQ(m.wrap_frame_index(std::nan("")), 0u);
    // The value is far beyond the range of an integer, so the exact frame does not matter, but it
    // must stay a valid index.
    EXPECT_LT(m.wrap_frame_index(1e300), 100u);
}

TEST(MediaBase, FrameSlotsAndGeometry)
{
    kro_test_medium m;
    EXPECT_FALSE(m.set_format(10, 10, 0, 40.0f, false, false));
    EXPECT_EQ(m.frame_count, 0u);
    ASSERT_TRUE(m.set_format(100, 60, 40, 40.0f, false, false));
    // Unlike wrap_frame_index, frame() clamps: 1000 gives the last of 40 slots and -3 the first.
    EXPECT_EQ(m.frame(1000)->get_frame_number(), 39);
    EXPECT_EQ(m.frame(-3)->get_frame_number(), 0);
    EXPECT_EQ(m.frame(7)->get_medium(), &m);

    // DXT sizes count blocks of 4 x 4 pixels, 8 bytes each without alpha and 16 with it. 100 x 60
    // is 25 * 15 = 375 blocks, or 3000 bytes; 2 x 2 is rounded up to one block.
    const struct {
        int w, h;
        bool alpha;
        unsigned bytes;
    } sizes[] = {{100, 60, false, 3000}, {100, 60, true, 6000}, {2, 2, false, 8}, {2, 2, true, 16}};
    for (auto &s : sizes) {
        kro_test_medium g;
        ASSERT_TRUE(g.set_format(s.w, s.h, 1, 40.0f, s.alpha, false));
        EXPECT_EQ(g.dxt_frame_bytes, s.bytes) << s.w << "x" << s.h << " alpha " << s.alpha;
        EXPECT_EQ(g.texture_scale_x, 1.0f);
        EXPECT_EQ(g.rgba_frame_bytes(), s.w * s.h * 4);
        EXPECT_EQ(g.rgb_frame_bytes(), s.w * s.h * 3);
    }
}

TEST(MediaBase, DefaultsOfTheOperations)
{
    kro_test_medium m;
    EXPECT_EQ(m.kind_number, kro_kind_quicktime);
    EXPECT_EQ(m.conversion_shader_name(), "0-No-Effect");
    EXPECT_EQ(m.slow_motion_shader_name(), "sys_SlowMotion");
    EXPECT_TRUE(m.frame_ready(nullptr, 0));
    EXPECT_FALSE(m.has_audio());
    EXPECT_EQ(m.user_count(), 0);
    m.set_source_file("/nowhere/show/clip.mov");
    EXPECT_EQ(m.display_name(), "clip.mov");
}

TEST(MediaBase, CacheFolderPlacement)
{
    kro_test::temp_dir root;
    // Setting 2 places the folder under the absolute root, setting 1 under relpath beside the
    // movie. The root does not exist yet at this point.
    cache_settings settings(2, root.path() + "/data/cache/");
    const std::string common = kro_cached_media::cache_folder_for("/movies/show/clip.mov", 1);
    EXPECT_EQ(common, root.path() + "/data/cache/clipmov/");
    EXPECT_TRUE(kro_test::file_exists(root.path() + "/data/cache")) << "root created with its parents";

    settings.cfg->set_int("/filecache/", "usecache", 1);
    EXPECT_EQ(kro_cached_media::cache_folder_for("/movies/show/clip.mov", 1), "/movies/show/cache/clipmov/");
    settings.cfg->set_int("/filecache/", "usecache", 0);
    EXPECT_EQ(kro_cached_media::cache_folder_for("/pics/a/shot001.png", 2), "/pics/a/cache/shot001png/")
        << "picture folders always beside the pictures";
    // Kind 4 gets the absolute root itself, with no folder for the single file.
    EXPECT_EQ(kro_cached_media::cache_folder_for("/movies/show/clip.mov", 4), root.path() + "/data/cache/");
    settings.cfg->set_int("/filecache/", "usecache", 7);
    // An unknown setting gives an empty path, not a fallback folder.
    EXPECT_EQ(kro_cached_media::cache_folder_for("/movies/show/clip.mov", 1), "");
}

TEST(MediaBase, CacheFolderNameIsTheFileNameAndExtensionWithoutTheDot)
{
    struct tcase {
        const char *file, *folder;
    };
    // The last dot is dropped, so show.v2.avi keeps its first one; a single leading dot does not
    // start an extension. If just dots or nothing remain, an underscore is added: "..." loses one
    // dot and becomes ".._".
    const tcase cases[] = {
        {"/m/clip.mov", "clipmov"},
        {"/m/show.v2.avi", "show.v2avi"},
        {"/m/noextension", "noextension"},
        {"/m/.hidden", ".hidden"},
        // Names that would point at the root or above it stay below it.
        {"/m/...", ".._"},
        {"/m/..", "._"},
        {"/m/", "_"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kro_cached_media::cache_folder_name(c.file), c.folder) << c.file;
}

TEST(MediaBase, SetSourceFileCreatesTheCacheFolderOfCachedKindsOnly)
{
    kro_test::temp_dir root;
    cache_settings settings(2, root.path() + "/c");
    kro_test_medium movie(kro_kind_quicktime);
    movie.set_source_file("/movies/clip.mov");
    ASSERT_FALSE(movie.cache_folder.empty());
    EXPECT_EQ(movie.cache_folder.back(), '/');
    EXPECT_TRUE(kro_test::file_exists(movie.cache_folder));

    kro_test_medium picture(kro_kind_picture);
    picture.set_source_file("/movies/still.png");
    EXPECT_EQ(picture.cache_folder, "");
}

TEST(MediaBase, MissingCacheRootAsksOrFallsBack)
{
    kro_test::temp_dir root;
    // A root that is merely missing would be created with its parents. A plain file in the path
    // makes creation fail, which leads to the question.
    kro_test::write_file(root.file("blocker"), "x");  // a file where the root's parent should be
    cache_settings settings(2, root.file("blocker") + "/cache/");
    // The callback is shared by the media, and the replacement below refers to local variables, so
    // the saved one is put back at the end.
    auto saved = kro_cached_media::ask_for_folder;

    std::string asked;
    kro_cached_media::ask_for_folder = [&](const std::string &message, std::string &chosen) {
        asked = message;
        chosen = root.path() + "/chosen";
        return 1;
    };
    const std::string folder = kro_cached_media::cache_folder_for("/m/clip.mov", 1);
    EXPECT_NE(asked.find("The previous cachepath '"), std::string::npos);
    EXPECT_NE(asked.find("' does not exist anymore. Please Choose another one."), std::string::npos);
    EXPECT_EQ(folder, root.path() + "/chosen/clipmov/");
    // The chosen folder is stored with a final slash, so later calls use it without asking again.
    EXPECT_EQ(settings.cfg->get_string("/filecache/", "abspath", ""), root.path() + "/chosen/");

    // The first half stored a usable folder, so the blocked one must be set again before the
    // refusal is tried.
    settings.cfg->set_string("/filecache/", "abspath", root.file("blocker") + "/cache/");
    kro_cached_media::ask_for_folder = [](const std::string &, std::string &) { return -1; };
    kro_test::env_scope cache_home("XDG_CACHE_HOME", root.path() + "/xdg");
    const std::string fallback = kro_cached_media::cache_folder_for("/m/clip.mov", 1);
    EXPECT_EQ(fallback, root.path() + "/xdg/Kroventis/cache/clipmov/") << "the default absolute folder";
    EXPECT_TRUE(kro_test::file_exists(root.path() + "/xdg/Kroventis/cache"));
    kro_cached_media::ask_for_folder = saved;
}

// One default for the absolute folder, whoever reads it first.
TEST(MediaBase, DefaultAbsoluteCacheFolderFollowsTheUsersCacheHome)
{
    kro_test::env_scope home("HOME", "/home/stage");
    // The loop below unsets the variable directly; this object's destructor still brings back the
    // value from before the test.
    kro_test::env_scope restored("XDG_CACHE_HOME", "");  // brings the caller's back at the end
    struct row {
        const char *xdg;  // null: unset
        const char *expected;
    };
    const row rows[] = {
        {"/var/cache/show", "/var/cache/show/Kroventis/cache/"},
        {nullptr, "/home/stage/.cache/Kroventis/cache/"},
        {"relative/cache", "/home/stage/.cache/Kroventis/cache/"},  // not absolute: ignored
        {"", "/home/stage/.cache/Kroventis/cache/"},
    };
    for (const row &r : rows) {
        // Lives for one pass, so each row's value is withdrawn before the next row starts.
        std::unique_ptr<kro_test::env_scope> xdg;
        if (r.xdg)
            xdg = std::make_unique<kro_test::env_scope>("XDG_CACHE_HOME", r.xdg);
        else
            unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(default_absolute_cache_folder(), r.expected) << (r.xdg ? r.xdg : "(unset)");
    }
    kro_test::temp_dir dir;
    kro_test::env_scope xdg("XDG_CACHE_HOME", dir.path());
    cache_settings settings(2, "");
    // The constructor has just stored an empty abspath. Removing the section makes the key absent,
    // which is the state of a first start.
    settings.cfg->remove_section("/filecache/");
    EXPECT_EQ(kro_cached_media::stored_absolute_cache_folder(*settings.cfg), dir.path() + "/Kroventis/cache/");
    EXPECT_EQ(settings.cfg->get_string("/filecache/", "abspath", "x"), dir.path() + "/Kroventis/cache/")
        << "the first read stores the default";
}
