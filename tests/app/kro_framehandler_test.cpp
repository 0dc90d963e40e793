// The main canvas's frame and mouse handlers, driven by hand on a real canvas
// with its context: which frames run, how the show clock steps, how long a
// time source holds the audio clock off, and what a double click does to the
// drags that follow it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/kro_hooks.h"
#include "app/kro_sharedobjects.h"
#include "app/kro_timer.h"
#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "kro_canvas_fixture.h"
#include "show/kro_trackmanager.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

namespace {

class GuiFrameHandler : public gui_canvas_test {
protected:
    GuiFrameHandler() : gui_canvas_test(wxPoint(1600, 300)) {}

    void SetUp() override
    {
        gui_canvas_test::SetUp();
        if (HasFatalFailure())
            return;
        singleton_ref<kro_config> cfg;
        cfg->set_int("/performance/", "framerate", 25);
        cfg->set_bool("/windows/out/", "showoutwin", false);
        // A frame runs only while the shared objects exist, as in the program.
        ASSERT_EQ(check_gl_extensions().find("Init Error"), std::string::npos);
        install_upward_hooks();
        objects = std::make_unique<kro_shared_objects>(shared_object_table());
        objects->create();
        saved_width = canvas_width;
        canvas_width = 900;
        canvas_height = 600;
        show_clock_ms64 = 0;
        show_clock_ms = 0;
        frame_counter = 0;
    }
    void TearDown() override
    {
        canvas_width = saved_width;
        frames_suspended = false;
        if (objects)
            objects->teardown();
        gui_canvas_test::TearDown();
    }

    void tick()
    {
        wxCommandEvent event(frame_tick_event);
        canvas->OnFrameTick(event);
    }

    int saved_width = 900;
    std::unique_ptr<kro_shared_objects> objects;
};

// Notes the codes of the mouse events it gets.
struct recording_widget : kro_widget {
    std::vector<int> codes;
    int get_type_code() override { return 0; }
    void handle_mouse(t_widget_mouse_event &event) override
    {
        codes.push_back(event.code);
        kro_widget::handle_mouse(event);
    }
};

wxMouseEvent mouse_event(wxEventType type, bool left_down)
{
    wxMouseEvent event(type);
    event.m_x = 50;
    event.m_y = 50;
    event.SetLeftDown(left_down);
    return event;
}

}  // namespace

TEST_F(GuiFrameHandler, FramesRunOnAFixedStepAndAreSkippedWhileSuspendedOrWithoutWidth)
{
    tick();
    tick();
    tick();
    EXPECT_EQ(frame_counter.load(), 3);
    EXPECT_EQ(show_clock_ms.load(), 120);  // 25 frames per second without a real-time clock
    EXPECT_EQ(show_clock_double.load(), 120.0);

    frames_suspended = true;
    tick();
    frames_suspended = false;
    canvas_width = 0;
    tick();
    canvas_width = 900;
    EXPECT_EQ(frame_counter.load(), 3);
    EXPECT_EQ(show_clock_ms.load(), 120);
    EXPECT_FALSE(frame_in_progress.load());

    tick();
    EXPECT_EQ(frame_counter.load(), 4);
    EXPECT_EQ(show_clock_ms.load(), 160);
}

TEST_F(GuiFrameHandler, TheShowClockCountsPastTwentyFourDays)
{
    // 2^31 ms is 24.8 days: the clock, its double and the conditions' millis
    // go on counting; only the 32-bit reading wraps.
    show_clock_ms64 = (int64_t(1) << 31) - 40;
    show_clock_ms = INT32_MAX - 39;
    tick();
    EXPECT_EQ(show_clock_ms64.load(), int64_t(1) << 31);
    EXPECT_EQ(show_clock_double.load(), 2147483648.0);
    EXPECT_EQ(kro_widget::condition_millis, 2147483648.0);
    EXPECT_EQ(show_clock_ms.load(), INT32_MIN);
    tick();
    EXPECT_EQ(show_clock_double.load(), 2147483688.0);
    show_clock_ms64 = 0;
    show_clock_ms = 0;
}

TEST_F(GuiFrameHandler, ATimeSignalSetsTheClockWhichRunsOnAndNeverFallsBack)
{
    canvas->set_show_clock(5000);
    EXPECT_EQ(canvas->get_sync_holdoff(), 250);
    // Following for 250 frame posts, and after them: the clock runs on from
    // the signal's time with the audio clock, never below it and never back.
    int last = canvas->get_realtime_clock();
    EXPECT_GE(last, 5000);
    for (int i = 0; i < 260; ++i) {
        canvas->update_realtime_clock();
        EXPECT_GE(canvas->get_realtime_clock(), last) << "post " << i;
        last = canvas->get_realtime_clock();
    }
    EXPECT_EQ(canvas->get_sync_holdoff(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    canvas->update_realtime_clock();
    EXPECT_GT(canvas->get_realtime_clock(), 5000) << "it stands still";

    // A time-code step holds the clock at what the steps make it.
    canvas->add_to_show_clock(40);
    EXPECT_EQ(canvas->get_sync_holdoff(), 250);
    const int stepped = canvas->get_realtime_clock();
    canvas->update_realtime_clock();
    EXPECT_EQ(canvas->get_realtime_clock(), stepped);
    for (int i = 0; i < 250; ++i)
        canvas->update_realtime_clock();
    canvas->move_show_clock(0);
}

TEST_F(GuiFrameHandler, ADoubleClickSuppressesDragsUntilTheNextPress)
{
    auto *previous = widget_registry;
    widget_registry = new kro_widgetregistry;
    {
        recording_widget widget;
        widget_registry->pressed = kro_wptr<kro_widget>(&widget);
        wxMouseEvent double_click = mouse_event(wxEVT_LEFT_DCLICK, true);
        wxMouseEvent drag = mouse_event(wxEVT_MOTION, true);
        wxMouseEvent press = mouse_event(wxEVT_LEFT_DOWN, true);
        wxMouseEvent release = mouse_event(wxEVT_LEFT_UP, false);
        canvas->OnMouse(double_click);
        canvas->OnMouse(drag);
        canvas->OnMouse(drag);
        EXPECT_EQ(widget.codes, (std::vector<int>{mouse_double_click}));
        canvas->OnMouse(press);
        canvas->OnMouse(drag);
        canvas->OnMouse(release);
        EXPECT_EQ(widget.codes, (std::vector<int>{mouse_double_click, mouse_press, mouse_drag, mouse_release}));

        // A double click as the toolkit sends it: press, release, press,
        // double click, release. The last release reaches no widget, but the
        // canvas lets the mouse go.
        widget.codes.clear();
        for (wxMouseEvent *event : {&press, &release, &press, &double_click, &release}) {
            if (event == &press)
                widget_registry->pressed = kro_wptr<kro_widget>(&widget);  // the widget is under the mouse
            canvas->OnMouse(*event);
        }
        EXPECT_EQ(widget.codes, (std::vector<int>{mouse_press, mouse_release, mouse_press, mouse_double_click}));
        EXPECT_FALSE(canvas->HasCapture());
        widget_registry->pressed = nullptr;
    }
    delete widget_registry;
    widget_registry = previous;
}

// The driver work of one frame of an empty show, read off the state layer's
// counters. The widget pass goes out in batches (fills and one-pixel lines
// share one run of triangles; runs still break per texture and where the
// depth test changes: 13 to 19 calls, from about 170);
// the output stage at its defaults skips the passes that change nothing:
// tracks without layers (a picture made once stands in), the virtual output
// nobody reads, the clear under a mix quad that covers its target, the
// keystone pass of the default element, the clear of the output window. Left:
// the mix into the output picture and back to the window, and the window's
// clear.
TEST_F(GuiFrameHandler, AnEmptyShowsFrameIssuesFewDrawsClearsAndTargetSwitches)
{
    canvas->apply_size();
    // The first frames make the textures and programs; the count starts after.
    for (int i = 0; i < 5; ++i)
        tick();
    gl_reset_counts();
    tick();
    const gl_frame_counts counts = gl_counts();
    const unsigned tracks = global_trackmanager ? global_trackmanager->track_count() : 0;
    ASSERT_GT(tracks, 0u);
    EXPECT_LE(counts.draws, 20) << "draw calls in one frame";
    EXPECT_LE(counts.clears, 2) << "clears in one frame";
    EXPECT_LE(counts.target_switches, 3) << "render target switches with " << tracks << " tracks";
}

// The widget pass draws in the modelview matrix whether or not a track pass
// ran before it (a track pass used to leave that mode behind; without one
// the widgets moved the projection and drew out of place).
TEST_F(GuiFrameHandler, TheWidgetPassStartsInTheModelviewMatrix)
{
    canvas->apply_size();
    gl_matrix_mode_texture();
    canvas->prepare_frame();
    EXPECT_EQ(gl_cached_matrix_mode(), GLenum(GL_MODELVIEW));
}
