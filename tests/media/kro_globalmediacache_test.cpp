/*
 * Checks kro_globalmediacache: which kind a file name maps to, that one medium is handed out per
 * file, what is logged for refused or missing files, how reloads behave, and how pool memory and
 * textures are counted. The MediaRegistry fixture builds a registry and a temporary folder and
 * swaps in a log sink, so tests compare the messages in capture.errors. Much of the behaviour is
 * steered by process-wide state, namely the shared config, static hooks and the log sink, so a
 * changed hook must not outlive the locals it captured. A reloaded picture is decoded first and
 * taken over later by housekeeping, so tests call wait_loaded and then housekeeping before they
 * expect a new size.
 */
#include "media/kro_globalmediacache.h"

#include <GL/glew.h>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/intl.h>

#include <cstdio>
#include <filesystem>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_peeraccess.h"
#include "kro_test_gl.h"
#include "kro_test_support.h"
#include "media/kro_cached_media.h"
#include "media/kro_cached_pic.h"
#include "media/kro_cachedmediaframe.h"
#include "clips/kro_clip.h"
#include "show/kro_editor.h"
#include "widgets/kro_widgetregistry.h"

// After the wx headers: it defines _WINDOWS_, which wx takes for Windows.
#include <FreeImage.h>

namespace {

// A small picture file written with the image library.
void write_png(const std::string &path, int w = 8, int h = 8)
{
    FIBITMAP *bitmap = FreeImage_Allocate(w, h, 24);
    // An ASSERT in a void helper returns from the helper only: the test is marked as failed, but
    // the caller carries on without the file.
    ASSERT_NE(bitmap, nullptr);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

class MediaRegistry : public ::testing::Test {
protected:
    MediaRegistry()
    {
        install_upward_hooks();  // the live editor opens the registry's clips
        // The sink goes in before the registry is built, so messages logged during its
        // construction are captured too.
        previous = kro_set_log_sink(&capture);
        // The built-in live device would be one more medium in every count.
        cfg->set_bool("/media/live/", "open", false);
        // Built in the body and not in the member's initializer, because the live setting above
        // has to be off before the registry exists.
        registry = std::make_unique<kro_globalmediacache>();
    }
    ~MediaRegistry() override
    {
        // Members are destroyed only after this body, so without this reset the registry would go
        // after the settings and the log sink had been put back.
        registry.reset();
        // Tests install lambdas here that hold their locals by reference; a hook left in place
        // would be called with those locals gone.
        kro_globalmediacache::ask_replacement_folder = nullptr;
        cfg->set_bool("/media/general/", "check_and_ask_for_alternative_path", false);
        cfg->set_bool("/media/live/", "open", true);
        kro_set_log_sink(previous);
    }
    // get_media takes the name by reference and may rewrite it, so the helper works on its own
    // copy and callers can pass literals.
    kro_cached_media *open(std::string name) { return registry->get_media(name, false, false); }
    bool listed(const wxArrayString &list, const std::string &name) { return list.Index(wxString::FromUTF8(name)) != wxNOT_FOUND; }

    singleton_ref<kro_config> cfg;
    kro_test::error_capture capture;
    kro_log_sink *previous = nullptr;
    kro_test::temp_dir dir{"kro_registry"};
    std::unique_ptr<kro_globalmediacache> registry;
};

}  // namespace

TEST(MediaRegistryKinds, FileKindOfNames)
{
    // Extensions are compared without case, but the "(kro_text)" prefix is not:
    // "(KRO_TEXT)Hello.txt" falls to 11, the value that the empty name, an unknown extension and a
    // name without one also get.
    const struct {
        const char *name;
        int kind;
    } cases[] = {
        {"", 11},
        {"/pics/a.png", 4},
        {"/pics/A.PNG", 4},
        {"/pics/photo.JpG", 4},
        {"/pics/scan.tiff", 4},
        {"/x/feed.krobridge", 10},
        {"/x/FEED.KROBRIDGE", 10},
        {"/x/note.krotext", 9},
        {"/x/(kro_text)Hello.txt", 9},
        {"/x/(KRO_TEXT)Hello.txt", 11},
        {"/x/intro.swf", 5},
        {"/x/clip.avi", 0},
        {"/x/clip.MPG", 0},
        {"/x/clip.mpeg", 0},
        {"/x/clip.MOV", 1},
        {"/x/clip.xyz", 11},
        {"/x/noextension", 11},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kro_globalmediacache::media_kind_for_file(c.name), c.kind) << c.name;
}

TEST(MediaRegistryKinds, NamesSortByFileNameWithoutCase)
{
    // Neither the folder nor the extension takes part: "/z/clip.png" and "/a/CLIP.jpg" compare as
    // 0, so an equal result does not mean the same file.
    EXPECT_LT(kro_globalmediacache::compare_media_names("/z/Apple.png", "/a/banana.jpg"), 0);
    EXPECT_EQ(kro_globalmediacache::compare_media_names("/z/clip.png", "/a/CLIP.jpg"), 0);
    EXPECT_GT(kro_globalmediacache::compare_media_names("b.png", "/deep/folder/a.png"), 0);
}

TEST(MediaRegistryKinds, LiveDeviceKnownState)
{
    singleton_ref<kro_config> cfg;
    // The built-in device needs no config entry, but its name is matched with case.
    EXPECT_TRUE(kro_globalmediacache::is_live_device_known("Kroventis_01"));
    EXPECT_FALSE(kro_globalmediacache::is_live_device_known("kroventis_01"));
    EXPECT_FALSE(kro_globalmediacache::is_live_device_known("USB Cam 2"));
    // The section is derived from the device name: "USB Cam 2" becomes "usb_cam_2", in lower case
    // with underscores for blanks. Having an entry is not enough, since the value "fail" below
    // leaves the device unknown.
    cfg->set_string("/media/live/usb_cam_2/", "opening_state", "known");
    EXPECT_TRUE(kro_globalmediacache::is_live_device_known("USB Cam 2"));
    cfg->set_string("/media/live/usb_cam_2/", "opening_state", "fail");
    EXPECT_FALSE(kro_globalmediacache::is_live_device_known("USB Cam 2"));
}

TEST_F(MediaRegistry, NullInAnyCaseIsNoMediumAndNoMessage)
{
    // A nullptr alone does not tell this case from a refused file; the empty error list does, as a
    // refused file leaves a message.
    for (const char *name : {"null", "NULL", "Null"})
        EXPECT_EQ(open(name), nullptr);
    EXPECT_EQ(registry->media_count(), 0u);
    EXPECT_TRUE(capture.errors.empty());
}

TEST_F(MediaRegistry, OneMediumPerFileWhateverItIsCalled)
{
    write_png(dir.file("a.png"));
    write_png(dir.file("b.png"));
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end of the test.
    const std::string cwd = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    kro_cached_media *a = open("a.png");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->kind(), kro_kind_picture);
    EXPECT_EQ(open("a.png"), a);
    EXPECT_EQ(open(dir.file("a.png")), a);  // absolute after relative
    // No folder "sub" exists, so the system could not open this path as written. It matches only
    // if the dots are resolved in the text of the name before the lookup.
    EXPECT_EQ(open("./sub/../a.png"), a);

    kro_cached_media *b = open(dir.file("b.png"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(open("b.png"), b);  // relative after absolute
    // Six successful opens under different spellings still leave two media, and the lists hold one
    // entry for each file, not for each call.
    EXPECT_EQ(registry->media_count(), 2u);
    EXPECT_EQ(registry->picture_list.size(), 2u);
    EXPECT_EQ(registry->all_media.size(), 2u);
    EXPECT_TRUE(listed(registry->picture_list, "a.png"));
    EXPECT_TRUE(registry->movie_list.empty());
    EXPECT_TRUE(capture.errors.empty());
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(MediaRegistry, NoReductionKeepsMediaOutOfTheLists)
{
    write_png(dir.file("skin.png"));
    std::string name = dir.file("skin.png");
    // The second argument asks for a medium without reduction. It is handed out like any other but
    // does not appear in the lists.
    kro_cached_media *m = registry->get_media(name, true, false);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->no_reduction);
    EXPECT_TRUE(registry->all_media.empty());
    EXPECT_TRUE(registry->picture_list.empty());
    // The text list is not empty even now: it holds the "New Text" entry, compared through the
    // translation so that the check holds in any language.
    ASSERT_EQ(registry->text_list.size(), 1u);
    EXPECT_EQ(registry->text_list[0], wxGetTranslation("New Text"));
}

TEST_F(MediaRegistry, RefusedMediaSayWhy)
{
    // None of these three files is written, so each message shows which check comes first for its
    // kind: the .mov is reported as missing, while the .xyz is turned down for its type.
    EXPECT_EQ(open(dir.file("clip.mov")), nullptr);
    EXPECT_EQ(open(dir.file("intro.swf")), nullptr);
    EXPECT_EQ(open(dir.file("letter.xyz")), nullptr);
    EXPECT_EQ(registry->media_count(), 0u);
    // The texts are compared exactly, including case: a missing movie says "File does not exist",
    // a missing picture says "file does not exist" with a small f.
    ASSERT_EQ(capture.errors.size(), 3u);
    EXPECT_EQ(capture.errors[0], "not opening " + dir.file("clip.mov") + " -- File does not exist");
    EXPECT_EQ(capture.errors[1], "not opening " + dir.file("intro.swf") + " -- flash error: can't get info");
    EXPECT_EQ(capture.errors[2], "Cannot open this media type: " + dir.file("letter.xyz"));
}

TEST_F(MediaRegistry, AFileThatIsNoMovieSaysWhyInFfmpegsWordsAndLeavesNoCacheFolder)
{
    // The config is shared by the tests of this process, so both values are read first and written
    // back at the end.
    const int usecache = cfg->get_int("/filecache/", "usecache", 2);
    const std::string abspath = cfg->get_string("/filecache/", "abspath", "");
    cfg->set_int("/filecache/", "usecache", 2);
    // Moves the file cache into the test's own folder, so that a leftover folder would be found
    // there and nothing outside is touched.
    cfg->set_string("/filecache/", "abspath", dir.file("cache") + "/");
    kro_test::write_file(dir.file("notes.avi"), "the notes of the show, not a movie\n");
    EXPECT_EQ(open(dir.file("notes.avi")), nullptr);
    ASSERT_EQ(capture.errors.size(), 1u);
    // The part after the dashes is FFmpeg's own text for AVERROR_INVALIDDATA.
    EXPECT_EQ(capture.errors[0],
              "not opening " + dir.file("notes.avi") + " -- Invalid data found when processing input");
    // Has to run before the settings are put back, because the folder asked for depends on the
    // cache path set above.
    EXPECT_FALSE(std::filesystem::exists(
        kro_cached_media::cache_folder_for(dir.file("notes.avi"), kro_kind_quicktime)));
    cfg->set_int("/filecache/", "usecache", usecache);
    cfg->set_string("/filecache/", "abspath", abspath);
}

TEST_F(MediaRegistry, MissingFileFailsWithItsReasonWhenNotAsked)
{
    EXPECT_EQ(open(dir.file("gone.png")), nullptr);
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_EQ(capture.errors[0], "not opening " + dir.file("gone.png") + " -- file does not exist");
    // A failed open leaves nothing behind: neither a registered medium nor a list entry that would
    // point to none.
    EXPECT_EQ(registry->media_count(), 0u);
    EXPECT_TRUE(registry->all_media.empty());
}

TEST_F(MediaRegistry, MissingFilesOfOneFolderAskOnce)
{
    kro_test::temp_dir moved("kro_moved");
    write_png(moved.file("one.png"));
    write_png(moved.file("two.png"));
    cfg->set_bool("/media/general/", "check_and_ask_for_alternative_path", true);
    int asked = 0;
    std::string message;
    // The hook gets the question as text, writes the folder into its last argument and returns 1;
    // a return of 0 means the user cancelled.
    kro_globalmediacache::ask_replacement_folder = [&](const std::string &text, const std::string &,
                                                       std::string &chosen) {
        ++asked;
        message = text;
        chosen = moved.path();
        return 1;
    };
    // Named variables and not temporaries, since get_media writes the path it really opened back
    // into them, as checked below.
    std::string one = dir.file("one.png"), two = dir.file("two.png");
    kro_cached_media *m1 = registry->get_media(one);
    kro_cached_media *m2 = registry->get_media(two);
    ASSERT_NE(m1, nullptr);
    ASSERT_NE(m2, nullptr);
    EXPECT_NE(m1, m2);
    // The answer for one.png is remembered for its folder, so two.png is found through it without
    // a second question.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(message, "Replacement path for one.png");
    EXPECT_EQ(one, moved.file("one.png"));
    EXPECT_EQ(two, moved.file("two.png"));
    EXPECT_EQ(m2->source_file, moved.file("two.png"));

    // Not in the new folder either, or cancelled: the name stays as it was.
    std::string three = dir.file("three.png");
    // The folder told before holds no three.png, so this asks again, gets the same answer and
    // still finds nothing. It is the second of the three questions counted below.
    EXPECT_FALSE(registry->missing_file_replacement(three));
    EXPECT_EQ(three, dir.file("three.png"));
    kro_globalmediacache::ask_replacement_folder = [&](const std::string &, const std::string &, std::string &) {
        ++asked;
        return 0;
    };
    std::string other = "/nowhere/else/x.png";
    EXPECT_FALSE(registry->missing_file_replacement(other));
    EXPECT_EQ(asked, 3);

    // A peer's request asks nothing, and still finds the folder told before.
    {
        kro_peer_scope peer;
        std::string elsewhere = "/nowhere/at/all.png";
        EXPECT_FALSE(registry->missing_file_replacement(elsewhere));
        write_png(moved.file("four.png"));
        // This file was never asked about, but its folder was, and that is enough to map it to the
        // new place.
        std::string four = dir.file("four.png");
        EXPECT_TRUE(registry->missing_file_replacement(four));
        EXPECT_EQ(four, moved.file("four.png"));
    }
    // Still three: neither of the peer's requests reached the hook, not even the one that failed.
    EXPECT_EQ(asked, 3);
}

TEST_F(MediaRegistry, WhatCountsAsMissing)
{
    cfg->set_bool("/media/general/", "check_and_ask_for_alternative_path", true);
    int asked = 0;
    // This hook cancels each time, so missing_file_replacement returns false for every row; only
    // the counter tells a name that is not missing from one that was asked about and cancelled.
    kro_globalmediacache::ask_replacement_folder = [&](const std::string &, const std::string &, std::string &) {
        ++asked;
        return 0;
    };
    write_png(dir.file("here.png"));
    const struct {
        std::string name;
        int asks;
    } cases[] = {
        {dir.file("here.png"), 0},   // exists
        {dir.file("noext"), 0},      // no extension never counts
        {"", 0},
        {dir.file("gone.png"), 1},
        {"../../../up.txt", 1},      // climbs above its start
    };
    for (const auto &c : cases) {
        asked = 0;
        std::string name = c.name;
        EXPECT_FALSE(registry->missing_file_replacement(name));
        EXPECT_EQ(asked, c.asks) << c.name;
    }
    cfg->set_bool("/media/general/", "check_and_ask_for_alternative_path", false);
    asked = 0;
    // The same name asked once in the table above; with the setting off it must not ask at all.
    std::string gone = dir.file("gone.png");
    EXPECT_FALSE(registry->missing_file_replacement(gone));
    EXPECT_EQ(asked, 0);
}

// The media of the live editor's clips, in list order.
std::vector<kro_cached_media *> clip_media(const kro_editor &editor)
{
    std::vector<kro_cached_media *> media;
    // A clip without a medium adds a nullptr, so positions in the result match positions in the
    // editor's list.
    for (const kro_wptr<kro_clip> &clip : editor.clips)
        media.push_back(clip->get_media());
    return media;
}

TEST_F(MediaRegistry, OpenFilesMakesClips)
{
    kro_widgetregistry widgets;
    widget_registry = &widgets;
    // open_files is given no editor; the hooks installed by the fixture lead it to this live one.
    auto editor = std::make_unique<kro_editor>();
    write_png(dir.file("drop.png"));
    registry->open_files({dir.file("drop.png"), dir.file("gone.png")}, -1, -1);
    // The files open on workers; the frame's upkeep hands them over.
    EXPECT_TRUE(editor->clips.empty());
    // The loop is bounded: after 2000 rounds of at least 2 ms, some four seconds, the check below
    // fails instead of the test hanging.
    for (int i = 0; i < 2000 && registry->background_open_count() > 0; ++i) {
        registry->housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // gone.png makes no clip at all. Opening drop.png again returns the registered medium, so the
    // comparison shows that the clip uses that very object.
    EXPECT_EQ(clip_media(*editor), std::vector<kro_cached_media *>{open(dir.file("drop.png"))});

    // An empty list still makes a clip, one that has no medium.
    registry->open_files({}, 10, 10);
    EXPECT_EQ(clip_media(*editor).back(), nullptr);

    cfg->set_string("/windows/misc/", "defaultclip", dir.file("missing.avi"));
    registry->open_default_clip();
    // One clip each from drop.png, the empty list and the default clip. A default clip whose file
    // is missing is still made, without a medium, unlike a missing file passed to open_files.
    ASSERT_EQ(editor->clips.size(), 3u);
    EXPECT_EQ(clip_media(*editor).back(), nullptr);
    editor.reset();
}

TEST_F(MediaRegistry, ReloadKeepsTheObjectEvenWhenTheFileWentAway)
{
    // The widths tell the versions of the file apart: 8 for the first, 12 for the later ones.
    write_png(dir.file("r.png"), 8, 4);
    kro_cached_media *m = open(dir.file("r.png"));
    ASSERT_NE(m, nullptr);
    // Reloading works on registered names only and does not open new ones.
    EXPECT_EQ(registry->reload_media("/not/registered.png"), nullptr);

    auto *picture = static_cast<kro_cached_pic *>(m);
    // The first load must be over before the file is overwritten, or it could read the 12 pixel
    // version and spoil the check for the old width.
    picture->wait_loaded();
    write_png(dir.file("r.png"), 12, 4);
    EXPECT_EQ(registry->reload_media(dir.file("r.png")), m);
    picture->wait_loaded();
    EXPECT_EQ(m->get_width(), 8) << "the old picture shows until the new one is taken";
    m->housekeeping();
    EXPECT_EQ(m->get_width(), 12);

    // A file that no longer decodes: the picture it showed stays (its pixels
    // wait for their upload), reported once.
    ASSERT_TRUE(picture->frame_ready(nullptr, 0));
    kro_test::write_file(dir.file("r.png"), "no picture any more");
    EXPECT_EQ(registry->reload_media(dir.file("r.png")), m);
    picture->wait_loaded();
    m->housekeeping();
    // A second round on purpose: the failed reload must not be reported again, which the count of
    // one below checks.
    m->housekeeping();
    EXPECT_TRUE(picture->frame_ready(nullptr, 0));
    EXPECT_EQ(m->get_width(), 12);
    EXPECT_FALSE(picture->load_failed());
    ASSERT_EQ(capture.errors.size(), 1u);
    // rfind with position 0 tests for a beginning. The decoder's reason in the middle is left
    // open; only the text around it is fixed.
    EXPECT_EQ(capture.errors[0].rfind("not reloading " + dir.file("r.png") + " -- ", 0), 0u) << capture.errors[0];
    EXPECT_NE(capture.errors[0].find("; it keeps its picture"), std::string::npos) << capture.errors[0];
    // Emptied so that the count after the next step covers that step alone.
    capture.errors.clear();
    write_png(dir.file("r.png"), 12, 4);

    // The file gone: the reload is refused before the medium is reset, so
    // it keeps its picture.
    std::filesystem::remove(dir.file("r.png"));
    // The medium comes back although the reload was refused, so the return value says that the
    // name is registered, not that the reload worked. The logged error is what tells the
    // difference.
    EXPECT_EQ(registry->reload_media(dir.file("r.png")), m);
    EXPECT_EQ(open(dir.file("r.png")), m);  // still registered, still alive
    EXPECT_EQ(m->kind(), kro_kind_picture);
    EXPECT_EQ(m->get_width(), 12);
    EXPECT_FALSE(static_cast<kro_cached_pic *>(m)->load_failed());
    EXPECT_EQ(registry->media_count(), 1u);
    EXPECT_EQ(registry->picture_list.size(), 1u);
    ASSERT_EQ(capture.errors.size(), 1u);
    EXPECT_EQ(capture.errors[0], "not opening " + dir.file("r.png") + " -- file does not exist");
}

TEST_F(MediaRegistry, ReloadWithoutMemoryLeavesTheMediumAsItWas)
{
    write_png(dir.file("m.png"), 8, 4);
    kro_cached_media *m = open(dir.file("m.png"));
    ASSERT_NE(m, nullptr);
    static_cast<kro_cached_pic *>(m)->wait_loaded();
    write_png(dir.file("m.png"), 12, 4);

    // The hook has a working default, so the old value is kept and put back, not replaced by null.
    const kro_globalmediacache::memory_check saved = kro_globalmediacache::has_memory_left;
    kro_globalmediacache::has_memory_left = [] { return false; };
    kro_cached_media *reloaded = registry->reload_media(dir.file("m.png"));
    std::string name = dir.file("m.png");
    // Without memory get_media gives nullptr even for a name that is already registered, whereas
    // reload_media returns the medium it left alone.
    kro_cached_media *asked_again = registry->get_media(name, false, true);
    // Put back before the first check, because a failing ASSERT leaves the test at once and later
    // tests would then find no memory.
    kro_globalmediacache::has_memory_left = saved;

    EXPECT_EQ(reloaded, m);
    EXPECT_EQ(asked_again, nullptr);
    static_cast<kro_cached_pic *>(m)->wait_loaded();
    // Still 8 while the file is 12 wide, which shows that the refused reload did not read it.
    EXPECT_EQ(m->get_width(), 8);
    EXPECT_FALSE(static_cast<kro_cached_pic *>(m)->load_failed());
    EXPECT_EQ(open(dir.file("m.png")), m);
    ASSERT_EQ(capture.errors.size(), 2u);
    EXPECT_EQ(capture.errors[0], "P001 Performance error: no memory left");
    EXPECT_EQ(capture.errors[1], "P001 Performance error: no memory left");

    // With memory again the same reload goes through (taken by the upkeep).
    EXPECT_EQ(registry->reload_media(dir.file("m.png")), m);
    static_cast<kro_cached_pic *>(m)->wait_loaded();
    m->housekeeping();
    EXPECT_EQ(m->get_width(), 12);
}

// The memory pool lives while the registry or any frame block needs it and
// is released after the last of them.
TEST(MediaRegistryPool, MemoryPoolIsReleasedAfterItsLastUser)
{
    // The counts are compared with this starting value, since the pool may already have other
    // users in this process.
    const int before = Singleton<kro_heapmanager>::reference_count();
    auto registry = std::make_unique<kro_globalmediacache>();
    EXPECT_EQ(Singleton<kro_heapmanager>::reference_count(), before + 1);

    kro_cachedmediaframe slot(nullptr, 0);
    const uint8_t pixels[64] = {};
    // Storing pixels takes a block from the pool, and the block holds a reference of its own next
    // to the registry's.
    slot.set_data(pixels, sizeof pixels, kro_frame_bgra);
    ASSERT_EQ(slot.get_format(), kro_frame_bgra);
    EXPECT_EQ(Singleton<kro_heapmanager>::reference_count(), before + 2);

    registry.reset();
    EXPECT_EQ(Singleton<kro_heapmanager>::reference_count(), before + 1);  // the slot's block is still out
    slot.clear();
    EXPECT_EQ(Singleton<kro_heapmanager>::reference_count(), before);
    EXPECT_EQ(media_blocks_out(), 0u);
}

TEST(GlMediaRegistry, PrewarmingAddsOneRenderSizeTextureForEachTrack)
{
    // Declared first and so destroyed last: the registry and the texture clean-up below still have
    // a context when they go.
    kro_test::gl_context gl(64, 64);
    // A local guard object: its destructor restores the hook, sizes and config even when an ASSERT
    // further down leaves the test early.
    struct settings {
        settings()
        {
            texture_pool().clear_texture_pool();
            cfg->set_bool("/media/live/", "open", false);
            render_width = 320;
            render_height = 180;
        }
        ~settings()
        {
            kro_globalmediacache::track_count = nullptr;
            render_width = old_width;
            render_height = old_height;
            texture_pool().clear_texture_pool();
            cfg->set_bool("/media/live/", "open", true);
        }
        singleton_ref<kro_config> cfg;
        // Member initializers run before the constructor's body, so these hold the sizes from
        // before 320 by 180 is set.
        int old_width = render_width, old_height = render_height;
    } settings;
    auto registry = std::make_unique<kro_globalmediacache>();
    const auto page_entry = kro_globalmediacache::t_texture{64, 32, GL_BGRA, kro_texture_kind::uncompressed};

    // Without a track manager only the page's own entries are warmed.
    kro_globalmediacache::track_count = nullptr;
    std::vector<kro_globalmediacache::t_texture> list{page_entry};
    registry->prewarm_textures(list);
    EXPECT_EQ(list.size(), 1u);
    // A prewarmed texture is not kept in use; it goes back to the pool as free.
    EXPECT_EQ(texture_pool().free_texture_count(), 1u);

    kro_globalmediacache::track_count = [] { return 3u; };
    list = {page_entry};
    registry->prewarm_textures(list);
    // The list is extended in place: the page's entry stays first and one entry for each of the
    // three tracks follows, 1 + 3 = 4.
    ASSERT_EQ(list.size(), 4u);
    for (size_t i = 1; i < list.size(); ++i) {
        EXPECT_EQ(list[i].width, 320);
        EXPECT_EQ(list[i].height, 180);
        EXPECT_EQ(list[i].gl_format, GL_RGBA);
        EXPECT_EQ(list[i].kind, kro_texture_kind::uncompressed);
    }
    EXPECT_EQ(texture_pool().free_texture_count(), 4u) << "the page's texture is taken again, three are new";
    // The tracks' first frame finds their textures in the pool.
    const long created = texture_pool().created_texture_count();
    // Size, format and kind equal those of the warmed entries, so the pool can serve all three:
    // four free textures become one, and none is created.
    for (int i = 0; i < 3; ++i)
        kro_globalmediacache::acquire_texture(320, 180, kro_texture_lifetime::per_frame,
                                              kro_texture_kind::uncompressed, GL_RGBA);
    EXPECT_EQ(texture_pool().created_texture_count(), created);
    EXPECT_EQ(texture_pool().free_texture_count(), 1u);
}
