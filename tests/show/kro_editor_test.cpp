#include "show/kro_editor.h"

#include <memory>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "kro_widget_fixture.h"
#include "clips/kro_clip.h"
#include "core/kro_config.h"
#include "kro_media_test_support.h"
#include "media/kro_compressthread.h"
#include "media/kro_globalmediacache.h"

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

TEST_F(Editor, TabButtonsSwitchBetweenTheLiveEditorAndTheCapturePage)
{
    singleton_ref<kro_config> cfg;  // held, as the program holds it, across the two editors
    ASSERT_EQ(editor->tab_buttons.size(), 2u);
    EXPECT_EQ(editor->tab_buttons[0]->get_text(), "Live Editor");
    EXPECT_EQ(editor->tab_buttons[1]->get_text(), "Capture");
    EXPECT_TRUE(editor->is_live_editor_tab_active());

    editor->tab_buttons[1]->set_value(0);  // a release: origin 1
    EXPECT_EQ(editor->active_tab, 1);
    EXPECT_FALSE(editor->is_live_editor_tab_active());
    EXPECT_EQ(editor->get_tooltip(), "capture - lock capturing at the capture progress bars");
    editor->switch_tab(2);  // outside the list
    editor->command(102, 0, 0, 1);
    EXPECT_EQ(editor->active_tab, 1);

    // The tab shown last is shown again by the next editor.
    editor.reset();
    editor.reset(new kro_editor);
    EXPECT_EQ(editor->active_tab, 1);
    editor->show_live_editor_tab();
    EXPECT_TRUE(editor->is_live_editor_tab_active());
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
