#include "show/kro_editor.h"

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "kro_widget_fixture.h"
#include "clips/kro_clip.h"
#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "media/kro_compressthread.h"
#include "media/kro_globalmediacache.h"
#include "kro_show_fixture.h"
#include "widgets/kro_oscvalue.h"

namespace {

class Editor : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        install_upward_hooks();  // the registry opens its clips in the live editor
        global_mediacache = new kro_globalmediacache;
        editor.reset(new kro_editor);
    }
    void TearDown() override
    {
        editor.reset();
        widget_test::TearDown();
        delete global_mediacache;
        global_mediacache = nullptr;
    }
    std::unique_ptr<kro_editor> editor;
};

// New clips never stack: a dropped one hangs from its drop point inside the
// editor, any other takes the first place of the grid no clip covers.
TEST_F(Editor, NewClipsLandWhereDroppedOrAtTheNextFreePlace)
{
    editor->set_bbox(0, 1.5f, 8.5f, 11.3f);
    struct place {
        float x, y;
    };
    auto at = [](const kro_wptr<kro_clip> &c) { return place{c->current_x(), c->current_y()}; };
    auto expect_at = [&](const kro_wptr<kro_clip> &c, float x, float y) {
        EXPECT_NEAR(at(c).x, x, 1e-4) << "x";
        EXPECT_NEAR(at(c).y, y, 1e-4) << "y";
    };
    // The grid: 0.2 and 4.4 across, 2.0 and 6.2 up.
    const kro_wptr<kro_clip> first = editor->create_clip_for_media(nullptr);
    expect_at(first, 0.2f, 2.0f);
    const kro_wptr<kro_clip> second = editor->create_clip_for_media(nullptr);
    expect_at(second, 4.4f, 2.0f);
    const kro_wptr<kro_clip> third = editor->create_clip_copy(first);
    expect_at(third, 0.2f, 6.2f);

    const struct {
        float drop_x, drop_y, x, y;
    } drops[] = {
        {2.0f, 7.0f, 2.0f, 3.0f},    // the top-left corner on the point
        {-0.5f, 3.0f, 0.0f, 1.5f},   // kept inside at the bottom left
        {8.4f, 12.0f, 4.5f, 7.3f},   // and at the top right
    };
    for (const auto &d : drops) {
        SCOPED_TRACE(d.drop_x);
        const float point[2] = {d.drop_x, d.drop_y};
        expect_at(editor->create_clip_for_media(nullptr, point), d.x, d.y);
    }
    // A clip moved away frees its place; with every place covered the first is taken.
    second->set_target_position(2.0f, 9.0f);
    expect_at(editor->create_clip_for_media(nullptr), 4.4f, 2.0f);
    expect_at(editor->create_clip_for_media(nullptr), 0.2f, 2.0f);  // (4.4, 6.2) lies under the last drop
}

TEST_F(Editor, ListsRaisesAndRemovesItsClips)
{
    EXPECT_EQ(global_editor, editor.get());
    kro_wptr<kro_clip> a = editor->create_clip_for_media(nullptr);
    kro_wptr<kro_clip> b = editor->create_clip_for_media(nullptr);
    EXPECT_EQ(editor->clips, (std::vector<kro_wptr<kro_clip>>{a, b}));
    EXPECT_EQ(a->current_x(), 0.2f);
    EXPECT_EQ(a->current_y(), 2.0f);

    editor->raise_clip(a);
    EXPECT_EQ(editor->clips, (std::vector<kro_wptr<kro_clip>>{b, a}));

    // A clip the editor does not list is left alone; an empty pointer throws.
    kro_wptr<kro_clip> unlisted = editor->create_clip();
    editor->raise_clip(unlisted);
    EXPECT_FALSE(editor->remove_clip(unlisted));
    EXPECT_EQ(editor->clips.size(), 2u);
    EXPECT_THROW(editor->remove_clip(kro_wptr<kro_clip>()), const char *);
    delete unlisted.get();

    // While the program runs a removed clip is deleted by the next frame
    // pass (here: with the registry), never under its own caller.
    EXPECT_TRUE(editor->remove_clip(b));
    EXPECT_EQ(editor->clips, (std::vector<kro_wptr<kro_clip>>{a}));
    EXPECT_TRUE(b);

    // The editor hands its remaining clips over in the same way; the
    // registry deletes whatever it was handed, at the latest when it goes.
    editor.reset();
    EXPECT_EQ(global_editor, nullptr);
    delete widget_registry;
    widget_registry = new kro_widgetregistry();
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
}

TEST_F(Editor, NewClipButtonReleaseOpensTheDefaultClip)
{
    singleton_ref<kro_config> cfg;
    cfg->set_string("/windows/misc/", "defaultclip", "no/such/default.avi");
    editor->command(0, 0, 0, 0);  // the press
    EXPECT_TRUE(editor->clips.empty());
    editor->command(0, 0, 0, 1);  // the release: an empty clip for the missing default
    ASSERT_EQ(editor->clips.size(), 1u);
    EXPECT_EQ(editor->clips[0]->get_media(), nullptr);
    editor->command(5, 1, 0, 1);  // the active-track toggle changes nothing here
    EXPECT_EQ(editor->clips.size(), 1u);
}

TEST_F(Editor, TabButtonsSwitchBetweenTheSixPages)
{
    singleton_ref<kro_config> cfg;  // held, as the program holds it, across the editors
    ASSERT_EQ(editor->tab_buttons.size(), 6u);
    const char *labels[] = {"Preload", "Playlist", "Keystone 2", "Live Editor", "Capture", "Sequencer"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(editor->tab_buttons[i]->get_text(), labels[i]);
    EXPECT_EQ(editor->active_tab, 3);  // a first start shows the clips

    editor->tab_buttons[4]->set_value(0);  // a release: origin 1
    EXPECT_EQ(editor->active_tab, 4);
    EXPECT_EQ(editor->get_tooltip(), "capture - lock capturing at the capture progress bars");
    editor->switch_tab(6);  // outside the list
    editor->command(106, 0, 0, 1);
    editor->command(103, 0, 0, 0);  // a press: only releases act
    EXPECT_EQ(editor->active_tab, 4);
    editor->command(103, 0, 0, 1);
    EXPECT_TRUE(editor->is_live_editor_tab_active());
    editor->command(105, 0, 0, 1);
    EXPECT_EQ(editor->active_tab, 5);
    EXPECT_EQ(editor->get_tooltip(), "sequencer - move layer values along curves");
    editor->command(104, 0, 0, 1);

    // The tab shown last is shown again by the next editor; one outside the
    // list gives the first, and kiosk mode Capture.
    editor.reset();
    editor.reset(new kro_editor);
    EXPECT_EQ(editor->active_tab, 4);
    editor->show_live_editor_tab();
    EXPECT_TRUE(editor->is_live_editor_tab_active());
    editor.reset();
    cfg->set_int("/windows/misc/editor", "last_active_tab", 7);
    editor.reset(new kro_editor);
    EXPECT_EQ(editor->active_tab, 0);
    EXPECT_EQ(editor->get_tooltip(), "editor - doubleclick to open file dialog");
    editor.reset();
    cfg->set_int("/windows/misc/", "kiosk_mode", 1);
    editor.reset(new kro_editor);
    cfg->set_int("/windows/misc/", "kiosk_mode", 0);
    EXPECT_EQ(editor->active_tab, 4);
    EXPECT_TRUE(editor->is_kiosk_mode());
}

TEST_F(Editor, ThePreloadGridIsClampedAndWrittenBack)
{
    singleton_ref<kro_config> cfg;
    struct {
        int rows, cols;
        int want_rows, want_cols;
    } cases[] = {{100000, 100000, 32, 32}, {0, -3, 1, 1}, {5, 3, 5, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        cfg->set_int("/windows/misc/preload", "rows", c.rows);
        cfg->set_int("/windows/misc/preload", "cols", c.cols);
        editor.reset();
        editor.reset(new kro_editor);
        EXPECT_EQ(editor->preload_bank.places.size(), size_t(c.want_rows * c.want_cols));
        EXPECT_EQ(cfg->get_int("/windows/misc/preload", "rows", 0), c.want_rows);
        EXPECT_EQ(cfg->get_int("/windows/misc/preload", "cols", 0), c.want_cols);
    }
}

TEST_F(Editor, BrandingLogoComesWithItsSettingAndUndoChangesNothing)
{
    EXPECT_FALSE(editor->branding);
    EXPECT_EQ(editor->branding_logo, nullptr);
    singleton_ref<kro_config> cfg;
    cfg->set_int("/windows/branding", "ar_quell_branding", 1);
    editor.reset();
    editor.reset(new kro_editor);
    cfg->set_int("/windows/branding", "ar_quell_branding", 0);
    EXPECT_TRUE(editor->branding);
    EXPECT_NE(editor->branding_logo, nullptr);

    // Snapshots are empty documents; stepping through them keeps the tab
    // and the clips.
    editor->switch_tab(4);
    kro_wptr<kro_clip> clip = editor->create_clip_for_media(nullptr);
    editor->record(kro_wptr<kro_widget>(editor.get()));
    editor->switch_tab(1);
    editor->record(kro_wptr<kro_widget>(editor.get()));
    ASSERT_EQ(editor->history().size(), 2u);
    EXPECT_EQ(editor->history().front().FirstChild(), nullptr);
    editor->undo_step();
    editor->undo_step();
    editor->redo_step();
    EXPECT_EQ(editor->active_tab, 1);
    EXPECT_EQ(editor->clips, std::vector<kro_wptr<kro_clip>>{clip});
}

TEST_F(Editor, KeystoneTabNeedsTheKeyboardAndWarnsOnceAboutTimesync)
{
    const kro_editor_hooks saved = editor_hooks;
    singleton_ref<kro_config> cfg;
    cfg->set_int("/osc/broadcast/", "timesync", 1);
    editor_hooks.keyboard_present = nullptr;
    editor->switch_tab(2);
    EXPECT_EQ(editor->active_tab, 0);  // no keyboard device: the first tab instead
    editor_hooks.keyboard_present = [] { return true; };
    {
        capture_log log;
        editor->switch_tab(2);
        editor->switch_tab(0);
        editor->switch_tab(2);
        EXPECT_TRUE(editor->is_keystone_tab_active());
        int warnings = 0;
        for (const std::string &line : log.lines)
            warnings += line.find("OSC timesync activated and Keystone Tab active") != std::string::npos;
        EXPECT_EQ(warnings, 1);
    }
    cfg->set_int("/osc/broadcast/", "timesync", 0);
    editor_hooks = saved;
}

TEST_F(Editor, SetValueSpreadsOverTheTabsAndStaysInside)
{
    struct value_case {
        float v;
        int tab;
    } cases[] = {{1.0f, 4}, {0.5f, 2}, {0.0f, 0}, {2.0f, 4}, {-3.0f, 0}, {1e30f, 4},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const value_case &c : cases) {
        editor->set_value(c.v);
        EXPECT_EQ(editor->active_tab, c.tab) << c.v;
    }
    // Set by value, the tooltip of the page before stays.
    editor->switch_tab(3);
    editor->set_value(0.5f);
    EXPECT_EQ(editor->get_tooltip(), "editor - doubleclick to open file dialog");
}

TEST_F(Editor, UnplacedClipsFillThreeStaggeredRows)
{
    editor->set_bbox(0.5f, 1.0f, 8.5f, 10.0f);
    double x = 0, y = 0;
    std::vector<std::pair<double, double>> places;
    for (int i = 0; i < 16; ++i) {
        editor->clip_position(kro_wptr<kro_layer>(), kro_wptr<kro_track>(), x, y);
        places.emplace_back(x, y);
    }
    EXPECT_DOUBLE_EQ(places[0].first, 1.5);
    EXPECT_DOUBLE_EQ(places[0].second, 7.0);
    EXPECT_DOUBLE_EQ(places[5].first, 1.5 + 0.75);
    EXPECT_DOUBLE_EQ(places[5].second, 6.4);
    EXPECT_DOUBLE_EQ(places[4].first, 1.5 + 4 * 1.3);
    EXPECT_EQ(places[15], places[0]);
}

TEST_F(Editor, ReceiversAreChildrenAndCopiesNeedASource)
{
    EXPECT_EQ(editor->find_child("add").get_or_null(), &editor->add_receiver);
    EXPECT_EQ(editor->find_child("swap").get_or_null(), &editor->swap_receiver);
    EXPECT_EQ(editor->find_child("flipflop").get_or_null(), &editor->flipflop_receiver);
    // Without preload places every place number lies beyond them.
    for (float place : {0.0f, 1.0f, 3.9f, 1e30f, std::numeric_limits<float>::quiet_NaN()})
        editor->command(2, place, 0, 4);
    EXPECT_THROW(editor->create_clip_copy(kro_wptr<kro_clip>()), const char *);
}

TEST_F(Editor, LoadKeystoneIsTakenInAnyCaseAndChecksRemotePaths)
{
    singleton_ref<kro_config> cfg;
    cfg->set_string_array("/osc/", "load_folders", {"/shows"});
    {
        capture_log log;
        EXPECT_TRUE(send_osc(*editor, "LOADKEYSTONE", "/shows/wall.krokeystone2"));
        EXPECT_TRUE(log.contains("Keystone file /shows/wall.krokeystone2"));
    }
    {
        capture_log log;
        EXPECT_TRUE(send_osc(*editor, "loadKeystone", "/etc/passwd"));
        EXPECT_TRUE(log.contains("Keystone file /etc/passwd not loaded: it lies outside the folders"));
    }
    EXPECT_THROW(send_osc(*editor, "loadkeystone"), osc::MissingArgumentException);
    EXPECT_THROW(send_osc(*editor, "loadkeystone", 3), osc::WrongArgumentTypeException);
    // A number is the widget's value: the tab.
    send_osc(*editor, 1.0f);
    EXPECT_EQ(editor->active_tab, 4);
}

TEST_F(Editor, TheCompressorsReportsReachTheCaptureList)
{
    kro_test_medium movie;
    ASSERT_TRUE(movie.set_format(8, 8, 120, 40.0f, false, false));
    movie.set_source_file("/shows/clip.mov");
    kro_compressthread thread;  // not started
    kro_compressthread *previous = compress_thread;
    compress_thread = &thread;
    thread.queue_chunk(&movie, 0);
    EXPECT_TRUE(editor->compression_list.rows.empty());  // handed over by the GUI thread's upkeep
    // The compressor may write the chunk and drop the emptied task before
    // the upkeep runs: the list still gets the task as it was queued.
    kro_cached_media *taken = nullptr;
    long first = -1;
    ASSERT_TRUE(thread.next_job(taken, first));
    for (int i = 0; i < 50; ++i)
        thread.report_progress(&movie);
    EXPECT_FALSE(thread.next_job(taken, first));
    EXPECT_TRUE(thread.tasks_copy().empty());
    thread.apply_pending_reports();
    ASSERT_EQ(editor->compression_list.rows.size(), 1u);
    kro_compressionprogress::compressiontask &row = *editor->compression_list.rows[0];
    EXPECT_EQ(row.path_text.get_text(), "/shows/clip.mov");
    EXPECT_EQ(row.status_text.get_text(), " 50/50");
    EXPECT_EQ(row.action_button.get_text(), "Done");

    editor->toggle_compression_suspend(&movie);
    EXPECT_TRUE(thread.tasks_copy()[&movie].suspended);
    thread.remove_medium(&movie);
    thread.apply_pending_reports();
    EXPECT_TRUE(editor->compression_list.rows.empty());
    compress_thread = previous;
}

}  // namespace
