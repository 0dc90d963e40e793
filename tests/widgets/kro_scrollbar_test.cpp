// Scroll bars: thumb length from the extents, the thumb following the pointer
// relative to the press point, and the wheel acting only on the wheel target.
#include <algorithm>
#include <array>
#include <memory>

#include <wx/event.h>

#include "core/kro_singleton.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_scrollbar.h"

namespace {

using Scrollbar = widget_test;

// A mouse record on a painted rectangle 10 pixels wide and 1000 high.
t_widget_mouse_event along(int code, float fraction)
{
    t_widget_mouse_event e;
    e.x2 = 10;
    e.y2 = 1000;
    e.x = 5;
    e.y = static_cast<int>(fraction * 1000);
    e.code = code;
    return e;
}

void wheel(int rotation)
{
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.m_wheelRotation = rotation;
    event.m_wheelDelta = 120;
    Singleton<kro_eventdispatcher>::peek()->dispatch(event);
}

}  // namespace

TEST_F(Scrollbar, ThumbFractionFollowsTheExtents)
{
    struct {
        int visible, total;
        float fraction;
    } cases[] = {
        {10, 100, 0.1f}, {5, 100, 0.1f}, {50, 100, 0.5f}, {150, 100, 1.0f},
        {0, 100, 0.5f},   // ignored: the previous case's fraction stays
        {10, 0, 0.5f}, {-5, 100, 0.5f},
    };
    kro_scrollbar bar;
    EXPECT_EQ(bar.get_type_code(), 22);
    EXPECT_FLOAT_EQ(bar.thumb_fraction, 1);
    for (const auto &c : cases) {
        if (c.visible == 0)
            bar.set_extent(50, 100);
        bar.set_extent(c.visible, c.total);
        EXPECT_FLOAT_EQ(bar.thumb_fraction, c.fraction) << c.visible << "/" << c.total;
    }
    EXPECT_FLOAT_EQ(bar.visible_extent, 50);  // the refused calls left the extents alone
}

TEST_F(Scrollbar, DragMovesTheThumbRelativeToThePressPoint)
{
    struct {
        int visible;  // of 100
        float press, drag, expected;
    } cases[] = {
        {50, 0.5f, 0.75f, 1.0f},   // 0.5 + 0.25 / 0.5
        {50, 0.5f, 0.25f, 0.0f},
        {50, 0.5f, 0.6f, 0.7f},
        {50, 0.2f, 0.9f, 1.0f},    // clamped
        {100, 0.5f, 0.3f, 0.3f},   // everything visible: the pointer fraction itself
    };
    for (const auto &c : cases) {
        probe_widget receiver;
        kro_scrollbar bar;
        bar.set_extent(c.visible, 100);
        bar.set_command_target(kro_wptr<kro_widget>(&receiver), 5);
        t_widget_mouse_event press = along(mouse_press, c.press);
        bar.handle_mouse(press);
        EXPECT_FLOAT_EQ(bar.press_point, c.press);
        EXPECT_DOUBLE_EQ(bar.value, 0.5);  // a press alone moves nothing
        t_widget_mouse_event drag = along(mouse_drag, c.drag);
        bar.handle_mouse(drag);
        bar.update();  // the next frame applies the drag
        EXPECT_NEAR(bar.value, c.expected, 1e-5) << c.visible << " press " << c.press << " drag " << c.drag;
        ASSERT_EQ(receiver.commands.size(), 3u);
        EXPECT_EQ(receiver.commands[1][3], mouse_drag);
        EXPECT_EQ(receiver.commands[2], (std::array<float, 4>{5, 0, 0, 4}));
    }
}

TEST_F(Scrollbar, WheelStepsOnlyTheScrollBarTheMouseWasLastOver)
{
    probe_widget receiver;
    kro_scrollbar a, b;
    a.set_command_target(kro_wptr<kro_widget>(&receiver), 8);
    b.set_value(0.2f);
    EXPECT_EQ(kro_scrollbar::wheel_target(), nullptr);
    wheel(120);
    EXPECT_DOUBLE_EQ(a.value, 0.5);

    t_widget_mouse_event move = along(mouse_move, 0.5f);
    a.handle_mouse(move);
    EXPECT_EQ(kro_scrollbar::wheel_target(), &a);
    receiver.commands.clear();
    wheel(120);
    EXPECT_NEAR(a.value, 0.6, 1e-6);
    EXPECT_NEAR(b.value, 0.2, 1e-6);
    ASSERT_EQ(receiver.commands.size(), 1u);
    EXPECT_EQ(receiver.commands[0], (std::array<float, 4>{8, 0, 0, 4}));
    wheel(-240);
    EXPECT_NEAR(a.value, 0.5, 1e-6);
    for (int i = 0; i < 8; ++i)
        wheel(120);
    EXPECT_DOUBLE_EQ(a.value, 1.0);  // clamped
    wheel(0);
    EXPECT_DOUBLE_EQ(a.value, 1.0);

    // A release on the other one moves the target; a press elsewhere clears
    // it only for the target itself.
    t_widget_mouse_event release = along(mouse_release, 0.5f);
    b.handle_mouse(release);
    EXPECT_EQ(kro_scrollbar::wheel_target(), &b);
    t_widget_mouse_event elsewhere = along(mouse_pressed_elsewhere, 0);
    a.handle_mouse(elsewhere);
    EXPECT_EQ(kro_scrollbar::wheel_target(), &b);
    b.handle_mouse(elsewhere);
    EXPECT_EQ(kro_scrollbar::wheel_target(), nullptr);

    // Destroying any scroll bar leaves no target behind.
    b.handle_mouse(move);
    {
        kro_scrollbar c;
    }
    EXPECT_EQ(kro_scrollbar::wheel_target(), nullptr);
}

TEST_F(Scrollbar, ScrollBarsLeaveTheDispatcherWhenDestroyed)
{
    auto bar = std::make_unique<kro_scrollbar>();
    kro_eventdispatcher *dispatcher = Singleton<kro_eventdispatcher>::peek();
    ASSERT_NE(dispatcher, nullptr);
    const size_t with = dispatcher->receiver_count(kro_eventdispatcher::mouse_events);
    kro_scrollbar other;
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek()->receiver_count(kro_eventdispatcher::mouse_events), with + 1);
    bar.reset();
    EXPECT_EQ(Singleton<kro_eventdispatcher>::peek()->receiver_count(kro_eventdispatcher::mouse_events), with);
    wheel(120);  // reaches only the living one
}

// --- painting, read back from a headless context

namespace {

// The track is painted in the fixture's white.
class GlScrollbarPaint : public gl_widget_test<> {
protected:
    // The run of pixels brighter than black along row y.
    static int lit_width(int y, int x0, int x1, int min_red = 100)
    {
        int count = 0;
        for (int x = x0; x < x1; ++x)
            count += pixel(x, y)[0] >= min_red;
        return count;
    }
};

}  // namespace

TEST_F(GlScrollbarPaint, TrackIsTwelvePixelsThickAtAnyZoom)
{
    for (double zoom : {1.0, 2.0}) {
        glClear(GL_COLOR_BUFFER_BIT);
        gl_push_matrix();
        gl_scale(zoom, zoom, 1);
        kro_scrollbar bar;
        bar.set_bbox(1 / zoom, 1 / zoom, 1.5 / zoom, 5 / zoom);  // pixels 100..150 x 100..500
        bar.set_extent(10, 100);
        bar.paint();
        gl_pop_matrix();
        gl_set_color(1, 1, 1, 1);
        EXPECT_NEAR(lit_width(150, 90, 160), 12, 1) << "zoom " << zoom;  // the track
        // The thumb at value 0.5 spans 0.45..0.55 of the track, one pixel
        // inside it and darker.
        const auto thumb = pixel(125, 300), track = pixel(125, 150);
        EXPECT_EQ(track, (std::array<int, 3>{255, 255, 255}));
        EXPECT_NEAR(thumb[0], 178, 2);
        EXPECT_NEAR(lit_width(300, 90, 160, 170) - lit_width(300, 90, 160, 250), 10, 1);
    }
}

TEST_F(GlScrollbarPaint, WithoutExtentAMarkerLineShowsTheValue)
{
    gl_set_color(0.5f, 0.5f, 0.5f, 1);
    kro_scrollbar bar;
    bar.set_bbox(1, 1, 1.5f, 5);
    bar.paint();
    // At 3 units (pixel row 300) for value 0.5: redder than the grey track there.
    int reddest = 0;
    for (int y = 297; y <= 303; ++y) {
        const auto p = pixel(125, y);
        reddest = std::max(reddest, p[0] - p[1]);
    }
    EXPECT_GT(reddest, 20);
    const auto away = pixel(125, 200);
    EXPECT_EQ(away[0], away[1]);  // no marker elsewhere
}
