// The navigator's views: rubber bands zoom, buttons zoom and pan by tenths,
// the history holds bands and pans but no button steps, a double click shows
// everything, and the main menu's Undo passes the navigator by.
#include <gtest/gtest.h>

#include "kro_widget_fixture.h"
#include "mapping/kro_navigator.h"
#include "widgets/kro_pivot.h"

namespace {

class Navigator : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        nav = std::make_unique<kro_navigator>();
        // As painted: 200 x 100 pixels at (100, 100).
        nav->window_rect = t_widget_box{100, 100, 300, 200};
    }
    void TearDown() override
    {
        nav.reset();
        widget_test::TearDown();
    }
    void send(int code, float x, float y)
    {
        t_widget_mouse_event e;
        e.code = code;
        e.x = int(100 + 200 * x);
        e.y = int(100 + 100 * y);
        nav->handle_mouse(e);
    }
    // A rubber band between two points given as fractions of the navigator.
    void band(float x0, float y0, float x1, float y1)
    {
        send(mouse_press, x0, y0);
        send(mouse_drag, x1, y1);
        send(mouse_release, x1, y1);
    }
    void press(int code) { nav->command(float(code), 0, 0, mouse_release); }
    static void expect_view(const t_rect &r, float x0, float y0, float x1, float y1, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(r.x0, x0, tolerance);
        EXPECT_NEAR(r.y0, y0, tolerance);
        EXPECT_NEAR(r.x1, x1, tolerance);
        EXPECT_NEAR(r.y1, y1, tolerance);
    }
    std::unique_ptr<kro_navigator> nav;
};

TEST_F(Navigator, ABandZoomsByItsLargerSideAndCentresIt)
{
    EXPECT_EQ(nav->history().size(), 1u);
    band(0.25f, 0.25f, 0.75f, 0.5f);
    expect_view(nav->view, 0.25f, 0.25f, 0.75f, 0.5f);
    EXPECT_DOUBLE_EQ(nav->zoom, 2.0);
    EXPECT_DOUBLE_EQ(nav->offset_x, -0.375);
    EXPECT_DOUBLE_EQ(nav->offset_y, -0.21875);
    expect_view(nav->view_pixels, 150, 125, 250, 150, 1e-3f);
    EXPECT_EQ(nav->history().size(), 2u);

    // A press inside the rectangle pans it; the release records one step.
    send(mouse_press, 0.5f, 0.4f);
    EXPECT_TRUE(nav->panning);
    send(mouse_drag, 0.6f, 0.5f);
    send(mouse_release, 0.6f, 0.5f);
    expect_view(nav->view, 0.35f, 0.35f, 0.85f, 0.6f, 1e-4f);
    EXPECT_EQ(nav->history().size(), 3u);
}

TEST_F(Navigator, ZoomButtonsChangeTheViewByTenths)
{
    for (int i = 0; i < 5; ++i)
        press(kro_navigator::code_zoom_in);
    expect_view(nav->view, 0.33616f, 0.33616f, 0.66384f, 0.66384f, 1e-4f);
    EXPECT_NEAR(nav->zoom, 1 / 0.32768, 1e-4);

    nav->reset_view();
    press(kro_navigator::code_zoom_out);
    expect_view(nav->view, -0.1f, -0.1f, 1.1f, 1.1f);
    expect_view(nav->clamped_view, 0, 0, 1, 1);
    EXPECT_DOUBLE_EQ(nav->zoom, 1.0);
    press(kro_navigator::code_zoom_in);
    // update_view on the full view centres it: ((0 + 1) x -0.5) x 1.25 + 0.25.
    EXPECT_NEAR(nav->offset_x, -0.375, 1e-6);

    // Other origins than a release do nothing.
    const t_rect before = nav->view;
    nav->command(kro_navigator::code_zoom_in, 0, 0, mouse_press);
    expect_view(nav->view, before.x0, before.y0, before.x1, before.y1, 0);
}

TEST_F(Navigator, ArrowsAddNoStepSoBackSkipsThemAndADoubleClickResets)
{
    band(0.25f, 0.25f, 0.75f, 0.75f);
    band(0.05f, 0.05f, 0.25f, 0.25f);  // begins outside the rectangle: zooms again
    const size_t steps = nav->history().size();
    press(kro_navigator::code_pan_right);
    press(kro_navigator::code_pan_up);
    EXPECT_EQ(nav->history().size(), steps);
    press(kro_navigator::code_back);
    expect_view(nav->view, 0.25f, 0.25f, 0.75f, 0.75f);
    press(kro_navigator::code_forward);
    expect_view(nav->view, 0.05f, 0.05f, 0.25f, 0.25f);

    send(mouse_double_click, 0.1f, 0.1f);
    expect_view(nav->view, 0, 0, 1, 1);
    EXPECT_DOUBLE_EQ(nav->zoom, 1.0);
    EXPECT_DOUBLE_EQ(nav->offset_x, 0.0);
    EXPECT_DOUBLE_EQ(nav->offset_y, 0.0);
    EXPECT_EQ(nav->history().size(), steps + 1);
}

TEST_F(Navigator, MenuUndoAfterAReleaseUndoesTheEditBefore)
{
    kro_pivot point;
    const kro_wptr<kro_widget> owner(&point);
    point.transX = 0.1f;
    point.record(owner);
    point.transX = 0.4f;
    point.record(owner);
    band(0.25f, 0.25f, 0.75f, 0.5f);
    undo_manager_undo();
    EXPECT_FLOAT_EQ(point.transX, 0.1f) << "the pivot's edit is undone, not the navigator's";
    expect_view(nav->view, 0.25f, 0.25f, 0.75f, 0.5f);
}

}  // namespace
