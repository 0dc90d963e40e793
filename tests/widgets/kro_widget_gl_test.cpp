// The frame pass with a real GL context: painting records the extents the
// mouse then hits, and routes carry values every frame.
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "kro_test_support.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_widgetfader.h"

#include <cstdio>

namespace {
class GlWidgetFrame : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        prepare_frame();
    }
    // What the canvas does before the widget pass.
    static void prepare_frame()
    {
        kro_widget::clear_extents_list();
        load_ui_projection();
    }
};

// A top-level panel that paints one child shifted right by two units.
struct panel_widget : probe_widget {
    probe_widget *inner = nullptr;
    void paint() override
    {
        gl_matrix_mode_modelview();
        probe_widget::paint();
        gl_push_matrix();
        gl_translate(2, 0, 0.1);
        inner->paint();
        gl_pop_matrix();
    }
};
}  // namespace

TEST_F(GlWidgetFrame, PaintedWidgetsAreHitWhereTheyWerePainted)
{
    panel_widget panel;
    probe_widget child;
    panel.inner = &child;
    panel.set_bbox(1, 1, 6, 4);
    child.set_bbox(1, 1, 2, 2);  // painted at 3..4 units: pixels 300..400
    panel.add_child("child", &child);
    panel.add_to_overlay();
    widget_frame_update();

    EXPECT_NEAR(child.window_rect.x1, 300, 0.5);
    EXPECT_NEAR(child.window_rect.y2, 200, 0.5);
    mouse(mouse_press, 350, 150);
    mouse(mouse_release, 350, 150);
    EXPECT_EQ(child.codes, (std::vector<int>{code_on_press, 0, 1, code_on_release}));
    EXPECT_EQ(panel.codes, (std::vector<int>{5, 3}));

    mouse(mouse_press, 150, 150);  // the panel only
    EXPECT_EQ(panel.codes.back(), 0);
}

TEST_F(GlWidgetFrame, RoutesCarryTheValueEveryFrame)
{
    probe_widget source(3), target(3);
    source.add_route_to(kro_wptr<kro_widget>(&target));
    source.set_value(0.4f);
    widget_frame_update();
    EXPECT_FLOAT_EQ(target.get_value(), 0.4f);
    source.set_value(0.9f);
    prepare_frame();
    widget_frame_update();
    EXPECT_FLOAT_EQ(target.get_value(), 0.9f);
}

TEST_F(GlWidgetFrame, FaderMovesTheValueWithTheShowClock)
{
    probe_widget w;
    show_clock_ms = 1000;
    widget_fader_start(w.get_fader(), 1000, 0, 0, 1000, 1, 3);
    show_clock_ms = 1500;
    widget_frame_update();
    EXPECT_NEAR(w.get_value(), 0.5, 1e-6);
    show_clock_ms = 2100;
    prepare_frame();
    widget_frame_update();
    EXPECT_FLOAT_EQ(w.get_value(), 1);
    EXPECT_EQ(w.fader->type, 0);
    show_clock_ms = 0;
}

