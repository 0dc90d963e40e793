// Draggable areas: the rubber band in window pixels, fractions and UI units
// through press, drag and release, and its drawing only while dragging.
#include <cmath>

#include "core/kro_glstate.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_draggeablearea.h"

namespace {

using DraggeableArea = widget_test;

struct area : kro_draggeablearea {
    int get_type_code() override { return 99; }
};

// Painted at window pixels (100, 200)..(300, 400), box 4 by 2 units.
void place(area &a)
{
    a.bbox = {1, 1, 5, 3};
    a.window_rect = {100, 200, 300, 400};
}

void send(area &a, int code, int x, int y)
{
    t_widget_mouse_event e;
    e.code = code;
    e.x = x;
    e.y = y;
    a.handle_mouse(e);
}

}  // namespace

TEST_F(DraggeableArea, RectangleInThreeForms)
{
    struct {
        int x0, y0, x1, y1;  // press, then drag to (x1, y1); -1 for no drag
        float f[4];
        t_rect ui;
    } cases[] = {
        // A press alone: one pixel by one pixel.
        {150, 250, -1, -1, {0.25f, 0.25f, 0.255f, 0.255f}, {1, 0.5f, 1.02f, 0.51f}},
        // Left and down from the start: corners stay unsorted.
        {200, 300, 120, 220, {0.5f, 0.5f, 0.1f, 0.1f}, {2, 1, 0.4f, 0.2f}},
        // Out of the area: nothing clips.
        {200, 300, 500, 100, {0.5f, 0.5f, 2, -0.5f}, {2, 1, 8, -1}},
    };
    for (const auto &c : cases) {
        area a;
        place(a);
        send(a, mouse_press, c.x0, c.y0);
        if (c.x1 >= 0)
            send(a, mouse_drag, c.x1, c.y1);
        EXPECT_TRUE(a.drag_active);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(a.drag_fraction[i], c.f[i]) << c.x0 << ", " << c.x1 << " field " << i;
        EXPECT_FLOAT_EQ(a.drag_rect.x0, c.ui.x0);
        EXPECT_FLOAT_EQ(a.drag_rect.y0, c.ui.y0);
        EXPECT_FLOAT_EQ(a.drag_rect.x1, c.ui.x1);
        EXPECT_FLOAT_EQ(a.drag_rect.y1, c.ui.y1);
    }
}

TEST_F(DraggeableArea, ReleaseKeepsTheLastRectangleAndTheNextPressStartsOver)
{
    area a;
    place(a);
    send(a, mouse_press, 200, 300);
    send(a, mouse_drag, 250, 350);
    send(a, mouse_release, 260, 360);
    EXPECT_FALSE(a.drag_active);
    EXPECT_EQ(a.drag_window[2], 250) << "a release does not move the corner";
    EXPECT_FLOAT_EQ(a.drag_rect.x1, 3);
    EXPECT_FLOAT_EQ(a.drag_rect.y1, 1.5f);

    send(a, mouse_move, 10, 10);
    send(a, mouse_double_click, 10, 10);
    EXPECT_EQ(a.drag_window[0], 200);
    EXPECT_FALSE(a.drag_active);

    send(a, mouse_press, 100, 200);
    EXPECT_EQ(a.drag_window[2], 101);
    EXPECT_FLOAT_EQ(a.drag_rect.x0, 0);
}

TEST_F(DraggeableArea, UnpaintedOrEmptyAreaKeepsItsRectangle)
{
    area a;  // never painted: window rectangle empty
    send(a, mouse_press, 150, 250);
    send(a, mouse_drag, 180, 290);
    EXPECT_EQ(a.drag_window[2], 180);
    for (float f : a.drag_fraction)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(a.drag_rect.x1, 0);

    place(a);
    send(a, mouse_drag, 200, 300);
    a.bbox = {1, 1, 1, 3};  // no width
    send(a, mouse_drag, 250, 350);
    EXPECT_FLOAT_EQ(a.drag_rect.x1, 2);
    EXPECT_TRUE(std::isfinite(a.drag_fraction[2]));
    EXPECT_FLOAT_EQ(a.drag_fraction[2], 0.5f);
}

namespace {
using GlDraggeableArea = gl_widget_test<>;
}

TEST_F(GlDraggeableArea, RubberBandIsDrawnOnlyWhileDragging)
{
    area a;
    place(a);
    send(a, mouse_press, 300, 400);
    send(a, mouse_drag, 100, 200);  // second corner left of and below the first
    // drag_rect (4, 2)..(0, 0), drawn from the box's corner as a subclass would.
    clear_canvas();
    gl_matrix_mode_modelview();
    gl_translate(1, 1, 0);
    a.draw_rubber_band();
    gl_translate(-1, -1, 0);
    const std::array<int, 3> fill = pixel(300, 200);
    EXPECT_GT(fill[0], 15);
    EXPECT_LT(fill[0], 35) << "translucent grey";
    EXPECT_EQ(pixel(50, 50), (std::array<int, 3>{0, 0, 0}));
    double m[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, m);
    EXPECT_NEAR(m[14], 0, 1e-9);

    send(a, mouse_release, 100, 200);
    clear_canvas();
    gl_translate(1, 1, 0);
    a.draw_rubber_band();
    gl_translate(-1, -1, 0);
    EXPECT_EQ(pixel(300, 200), (std::array<int, 3>{0, 0, 0}));
}
