// Panels: the grip's limits, the locks, the double click back to the
// designed size, and clipping of the owner's content.
#include <cmath>
#include <limits>
#include <memory>

#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_panel.h"

namespace {

using Panel = widget_test;

// Places the grip and sends the panel the command for a moved grip directly, so the limits are
// tested without mouse events or a conversion from pixels.
void drag_grip(kro_panel &panel, double x, double y)
{
    panel.grip.transX = x;
    panel.grip.transY = y;
    panel.command(0, 0, 0, -1);
}

}  // namespace

TEST_F(Panel, StartsAtTheTopWithNoDesignedSize)
{
    kro_panel panel;
    EXPECT_FLOAT_EQ(panel.get_scroll_position(), 0);
    EXPECT_FALSE(panel.scrollbar.get_command_target());
    EXPECT_EQ(panel.get_type_code(), 23);
    // -1 marks a designed size that has not been set yet.
    EXPECT_EQ(panel.saved_x2, -1);
    EXPECT_EQ(panel.minimum_x2, -1);
}

// The grip sits at the lower right corner, (x2, y1), so a box of 1, 1, 5, 4 puts it at (5, 1).
// Setting x2 later also moves the designed edge, while setting y2 leaves the designed y1 alone.
TEST_F(Panel, SettingTheBoxTakesTheDesignedSize)
{
    kro_panel panel;
    panel.set_bbox(1, 1, 5, 4);
    EXPECT_EQ(panel.grip.transX, 5);
    EXPECT_EQ(panel.grip.transY, 1);
    EXPECT_EQ(panel.minimum_x2, 5);
    panel.set_x2(6);
    EXPECT_EQ(panel.saved_x2, 6);
    panel.set_y2(7);
    EXPECT_EQ(panel.bbox.y2, 7);
    EXPECT_EQ(panel.saved_y1, 1);
}

// The corner's x is held between the designed edge, 5, and 100, and its y between -100 and one
// unit below the top, 4 - 1 = 3. The limited corner goes to both the box and the grip, so the two
// agree afterwards.
TEST_F(Panel, GripIsLimitedAndWrittenBack)
{
    struct {
        double x, y;
        float want_x2, want_y1;
    } cases[] = {
        {3, 2, 5, 2},        // left of the designed edge: designed width
        {7, -150, 7, -100},  // below -100
        {6, 9, 6, 3},        // above top - 1
        {150, 0, 100, 0},    // right of 100
    };
    for (const auto &c : cases) {
        // A new panel for each case keeps one case's box from affecting the next.
        kro_panel panel;
        panel.set_bbox(1, 1, 5, 4);
        drag_grip(panel, c.x, c.y);
        EXPECT_EQ(panel.bbox.x2, c.want_x2) << c.x << ", " << c.y;
        EXPECT_EQ(panel.bbox.y1, c.want_y1) << c.x << ", " << c.y;
        EXPECT_EQ(panel.grip.transX, c.want_x2);
        EXPECT_EQ(panel.grip.transY, c.want_y1);
        EXPECT_EQ(panel.saved_x2, 5) << "the grip leaves the designed size";
    }
}

TEST_F(Panel, LockedAxesAndOtherCommandsLeaveTheBox)
{
    kro_panel panel;
    panel.set_bbox(1, 1, 5, 4);
    panel.lock_x = true;
    drag_grip(panel, 8, 0);
    EXPECT_EQ(panel.bbox.x2, 5);
    // On a locked axis the grip's position is not written back: it stays at 8 while the box stays
    // at 5.
    EXPECT_EQ(panel.grip.transX, 8);
    EXPECT_EQ(panel.bbox.y1, 0);

    panel.lock_x = false;
    panel.lock_y = true;
    drag_grip(panel, 8, -5);
    EXPECT_EQ(panel.bbox.x2, 8);
    EXPECT_EQ(panel.bbox.y1, 0);

    panel.lock_y = false;
    // The grip now differs from the box, so x2 would become 9 if either command were taken for a
    // grip move.
    panel.grip.transX = 9;
    panel.command(1, 0, 0, -1);
    panel.command(0, 0, 0, 4);
    EXPECT_EQ(panel.bbox.x2, 8);

    // Infinity is ignored like NaN, not limited: y1 stays 0 and does not jump to the upper limit
    // of 3.
    drag_grip(panel, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(panel.bbox.x2, 8);
    EXPECT_EQ(panel.bbox.y1, 0);
}

TEST_F(Panel, DoubleClickRestoresTheDesignedSizeWhateverTheLocks)
{
    t_widget_mouse_event click;
    click.code = mouse_double_click;

    kro_panel fresh;
    fresh.handle_mouse(click);
    EXPECT_EQ(fresh.bbox.x2, 1) << "no designed size yet: the box stays";
    EXPECT_EQ(fresh.bbox.y1, 0);

    kro_panel panel;
    panel.set_bbox(1, 1, 5, 4);
    drag_grip(panel, 9, -3);
    // The locks come after the drag, since a locked axis would not have followed the grip and
    // there would be nothing to restore.
    panel.lock_x = panel.lock_y = true;
    panel.handle_mouse(click);
    EXPECT_EQ(panel.bbox.x2, 5);
    EXPECT_EQ(panel.bbox.y1, 1);
    EXPECT_EQ(panel.grip.transX, 5);
    EXPECT_EQ(panel.grip.transY, 1);
}

namespace {

class GlPanel : public gl_widget_test<> {
protected:
    void SetUp() override
    {
        gl_widget_test::SetUp();
        kro_widget::set_picking_enabled(true);
        owned = std::make_unique<kro_panel>();  // its scroll bar needs the registry
        owned->set_bbox(1, 1, 5, 4);            // pixels 100..500 by 100..400
    }
    void TearDown() override
    {
        // The panel has to go while the base fixture's state still exists.
        owned.reset();
        gl_widget_test::TearDown();
    }
    std::unique_ptr<kro_panel> owned;
};

// The limits on green and blue reject the panel's grey, 64 in each channel, as well as white
// content.
bool is_grip_red(const std::array<int, 3> &p) { return p[0] > 140 && p[1] < 20 && p[2] < 20; }

}  // namespace

TEST_F(GlPanel, GripIsDrawnOnlyWithBothAxesFree)
{
    kro_panel &panel = *owned;
    panel.paint();
    EXPECT_TRUE(is_grip_red(pixel(490, 110)));
    EXPECT_EQ(pixel(300, 300), (std::array<int, 3>{64, 64, 64}));

    // Each pass locks exactly one axis, so either lock alone has to hide the grip.
    for (int axis = 0; axis < 2; ++axis) {
        clear_canvas();
        panel.lock_x = axis == 0;
        panel.lock_y = axis == 1;
        panel.paint();
        EXPECT_FALSE(is_grip_red(pixel(490, 110))) << "axis " << axis;
    }
    // Element 14 of a column-major OpenGL matrix is the z translation; anything left there would
    // shift whatever is drawn next.
    double m[16];
    gl_get_matrix(GL_MODELVIEW_MATRIX, m);
    EXPECT_NEAR(m[14], 0, 1e-9) << "the lifts are taken back";
}

TEST_F(GlPanel, ContentIsClippedAndTheScissorComesBack)
{
    kro_panel &panel = *owned;
    panel.paint();
    ASSERT_TRUE(panel.begin_clip());
    EXPECT_TRUE(gl_scissor_enabled());
    gl_set_color(1, 1, 1, 1);
    gl_translate(0, 0, 0.5);
    // The rectangle reaches beyond the panel on all sides, so white outside it would mean that the
    // clip had failed.
    t_rect(0, 0, 17, 9).fill();
    gl_translate(0, 0, -0.5);
    panel.end_clip();
    EXPECT_FALSE(gl_scissor_enabled());

    EXPECT_EQ(pixel(300, 300), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(pixel(101, 101), (std::array<int, 3>{255, 255, 255}));
    // Two of these points lie on the panel's left and bottom edges, and x 495 is inside its right
    // edge at 500: content must stay off the border and that right-hand strip too.
    for (auto xy : {std::array<int, 2>{50, 300}, {300, 450}, {300, 100}, {100, 300}, {495, 300}, {600, 300}})
        EXPECT_NE(pixel(xy[0], xy[1]), (std::array<int, 3>{255, 255, 255})) << xy[0] << ", " << xy[1];

    // A scissor that was already on has to come back with its own rectangle, not just its enabled
    // flag.
    gl_set_capability(GL_SCISSOR_TEST, true);
    gl_set_scissor(gl_box{10, 20, 30, 40});
    panel.begin_clip();
    panel.end_clip();
    EXPECT_TRUE(gl_scissor_enabled());
    const gl_box back = gl_get_scissor_rect();
    EXPECT_EQ(back.x, 10);
    EXPECT_EQ(back.y, 20);
    EXPECT_EQ(back.width, 30);
    EXPECT_EQ(back.height, 40);
    // The panel hands back an enabled scissor, so the test has to switch it off itself.
    gl_set_capability(GL_SCISSOR_TEST, false);
}
