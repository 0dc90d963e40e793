// The compression list of the Capture page: its rows follow the compressor's
// task map, show the frames written and suspend or resume a task.
#include "media/kro_compressionprogress.h"

#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "kro_media_test_support.h"
#include "kro_test_toolkit.h"
#include "kro_widget_fixture.h"

namespace {

// A press and release of the button, as the mouse gives them.
void press(kro_textbutton &button)
{
    t_widget_mouse_event down = event_of(mouse_press), up = event_of(mouse_release);
    button.handle_mouse(down);
    button.handle_mouse(up);
}

// Gives the list a compressor thread that is never started, so queued tasks stay as they are and
// each change seen comes from the test. The global compress_thread points at it, which is how the
// buttons' presses reach it.
class CompressionProgress : public widget_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit_or_console());
        widget_test::SetUp();
        previous = compress_thread;
        compress_thread = &thread;
        for (kro_test_medium *m : {&first, &second}) {
            ASSERT_TRUE(m->set_format(8, 8, 120, 40.0f, false, false));
            // One queued chunk gives each medium a task, and so a row, and leaves next_job()
            // something to hand out unless the task is suspended.
            thread.queue_chunk(m, 0);
        }
        first.set_source_file("/shows/a/first.mov");
        second.set_source_file("/shows/b/second.mov");
        list = new kro_compressionprogress;  // held by the registry
    }
    void TearDown() override
    {
        delete list;
        compress_thread = previous;
        widget_test::TearDown();
    }
    kro_compressionprogress::compressiontask &row_of(kro_cached_media *medium)
    {
        // at() throws for a medium without a row instead of adding an empty one. The tests call
        // this again after set_tasks() rather than keep a reference across a rebuild.
        return *list->rows_by_medium.at(medium);
    }

    // Declared before the thread and so destroyed after it: the thread's tasks are keyed by
    // pointers to these media.
    kro_test_medium first, second;
    kro_compressthread thread;  // not started
    kro_compressthread *previous = nullptr;
    kro_compressionprogress *list = nullptr;
};

}  // namespace

TEST_F(CompressionProgress, RowsShowTheFramesWrittenAndDone)
{
    list->set_tasks(thread.tasks_copy());
    ASSERT_EQ(list->rows.size(), 2u);
    kro_compressionprogress::compressiontask &row = row_of(&first);
    EXPECT_EQ(row.path_text.get_text(), "/shows/a/first.mov");
    EXPECT_EQ(row.action_button.get_text(), "Suspend");
    EXPECT_EQ(row.status_text.get_text(), "");

    // The count turns into the text " 50/120", and the button keeps offering "Suspend" until the
    // frames written reach the total, when it reads "Done".
    list->update_progress(&first, 120, 50);
    EXPECT_EQ(row.status_text.get_text(), " 50/120");
    EXPECT_EQ(row.action_button.get_text(), "Suspend");
    list->update_progress(&first, 120, 120);
    EXPECT_EQ(row.status_text.get_text(), " 120/120");
    EXPECT_EQ(row.action_button.get_text(), "Done");

    // A medium without a row changes nothing.
    kro_test_medium stranger;
    list->update_progress(&stranger, 10, 10);
    EXPECT_EQ(row_of(&second).status_text.get_text(), "");
    EXPECT_EQ(list->rows.size(), 2u);
}

TEST_F(CompressionProgress, PressesSuspendAndResumeAndARebuildKeepsTheSuspension)
{
    list->set_tasks(thread.tasks_copy());
    kro_textbutton &button = row_of(&second).action_button;
    // Each press toggles the task in the thread and relabels the button: "Suspend" becomes
    // "(Suspended)", and the next press makes it "Running".
    press(button);
    EXPECT_EQ(button.get_text(), "(Suspended)");
    EXPECT_TRUE(thread.tasks_copy()[&second].suspended);
    EXPECT_FALSE(thread.tasks_copy()[&first].suspended);
    kro_cached_media *medium = nullptr;
    long frame = -1;
    press(row_of(&first).action_button);
    EXPECT_FALSE(thread.next_job(medium, frame));  // both suspended: no work
    press(row_of(&first).action_button);
    EXPECT_EQ(row_of(&first).action_button.get_text(), "Running");

    // The rebuilt rows take their state from the task map, so the second stays suspended. The
    // first, resumed before, reads "Suspend" again and not "Running", which only a press sets.
    list->set_tasks(thread.tasks_copy());
    EXPECT_EQ(row_of(&second).action_button.get_text(), "(Suspended)");
    EXPECT_TRUE(row_of(&second).suspended);
    EXPECT_EQ(row_of(&first).action_button.get_text(), "Suspend");
    press(row_of(&second).action_button);
    EXPECT_EQ(row_of(&second).action_button.get_text(), "Running");
    EXPECT_FALSE(thread.tasks_copy()[&second].suspended);

    // A press (origin 0) alone and an unknown code do nothing.
    list->command(100, 0, 0, 0);
    // The origin is 1 here, as for a real command, so only the unknown code can be the reason
    // nothing happens.
    list->command(999, 0, 0, 1);
    EXPECT_FALSE(thread.tasks_copy()[&first].suspended);
}

TEST_F(CompressionProgress, OffTheGuiThreadTheRowsStay)
{
    list->set_tasks(thread.tasks_copy());
    std::map<kro_cached_media *, t_cachetask> none;
    // The empty map names neither medium, so two rows left afterwards mean the call was ignored.
    // The join comes first, so the rows are read only after that thread has ended.
    std::thread([&] { list->set_tasks(none); }).join();
    EXPECT_EQ(list->rows.size(), 2u);
}

TEST_F(CompressionProgress, ThirtyRowsScrolledToTheEndMoveUpByTheRowsThatDoNotFit)
{
    std::vector<std::unique_ptr<kro_test_medium>> media;
    std::map<kro_cached_media *, t_cachetask> tasks;
    for (int i = 0; i < 30; ++i) {
        // Each medium is allocated on its own, so its address, which is the key in the task map,
        // stays valid while the vector grows.
        media.push_back(std::make_unique<kro_test_medium>());
        tasks[media.back().get()] = t_cachetask();
    }
    list->set_tasks(tasks);
    EXPECT_FLOAT_EQ(list->list_shift(), 0.0f);  // at the top (value 1)
    list->scroll_bar.set_value(0.0f);
    // The list has room for 23.33 rows of 1.2 units. Of 30 rows 6.67 do not fit, so the end of the
    // scroll shifts the list by about 8 units.
    EXPECT_FLOAT_EQ(list->list_shift(), (30 - 23.333332f) * 1.2f);
    // Takes the first twenty in the map's pointer order, not the order of creation. Twenty is
    // below 23.33, so the shift is 0 although the test leaves the bar at the end.
    list->set_tasks(std::map<kro_cached_media *, t_cachetask>(tasks.begin(), std::next(tasks.begin(), 20)));
    EXPECT_FLOAT_EQ(list->list_shift(), 0.0f);  // all fit
}

namespace {
class GlCompressionProgress : public with_text_renderer<gl_widget_test<>> {};
}  // namespace

TEST_F(GlCompressionProgress, ScrolledToTheEndTheLastOfThirtyRowsComesIntoTheList)
{
    kro_widget::set_picking_enabled(true);
    std::vector<std::unique_ptr<kro_test_medium>> media;
    std::map<kro_cached_media *, t_cachetask> tasks;
    for (int i = 0; i < 30; ++i) {
        media.push_back(std::make_unique<kro_test_medium>());
        tasks[media.back().get()] = t_cachetask();
    }
    auto *list = new kro_compressionprogress;
    list->set_bbox(0, 0, 30, 30);
    list->set_tasks(tasks);
    // One list unit is 25 pixels, so the 30-unit list is 750 pixels high.
    const float pixels_per_unit = 100 * 0.25f;
    // Where the first and the last row's buttons are painted, in window
    // pixels from the list's bottom edge.
    auto paint_rows = [&](float scroll, float &first, float &last) {
        // The scroll value has to be set before painting, since the button extents read below are
        // those of the latest paint. A value of 1 is the top of the list and 0 its end.
        list->scroll_bar.set_value(scroll);
        kro_widget::clear_extents_list();
        gl_load_identity();
        gl_scale(0.25, 0.25, 1);  // the 30-unit list on the canvas
        gl_set_color(col_grey15);
        list->paint();
        first = list->rows.front()->action_button.get_window_extents().y1;
        last = list->rows.back()->action_button.get_window_extents().y1;
    };
    float first_top = 0, last_top = 0, first_end = 0, last_end = 0;
    paint_rows(1.0f, first_top, last_top);
    // 28 units up from the bottom edge, or 700 pixels.
    EXPECT_NEAR(first_top, 28 * pixels_per_unit, 0.5f);
    EXPECT_LT(last_top, 0.0f);  // below the list
    paint_rows(0.0f, first_end, last_end);
    // The same 8-unit shift as without GL, here about 200 pixels upwards.
    EXPECT_NEAR(first_end - first_top, (30 - 23.333332f) * 1.2f * pixels_per_unit, 0.5f);
    EXPECT_GE(last_end, 0.0f);
    delete list;
}
