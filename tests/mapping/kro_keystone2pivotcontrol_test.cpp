// The control-point inspector: groups of shared values, the fields each
// group enables, pixel edits of position and texture coordinate, the colour.
#include <gtest/gtest.h>

#include "core/kro_framestate.h"
#include "kro_widget_fixture.h"
#include "mapping/kro_keystone2element.h"
#include "mapping/kro_keystone2pivotcontrol.h"

namespace {

// Builds one keystone element with a 2 by 2 grid of points, and the inspector under test, anew for
// each test. The tests pick points by index, hand them to set_selection and check both directions:
// what the inspector shows for the points, and what an edit in it writes back to them. With the
// element moved by 0.5 its corners span 0 to 1, so a position or texture coordinate times the 1000
// by 500 render size gives the expected pixel value.
class PivotInspector : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        render_width = 1000;
        render_height = 500;
        element = std::make_unique<kro_keystone2element>(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 1, 1, 2, 10, 0, 0.1f);
        element->transX = 0.5f;
        element->transY = 0.5f;
        inspector = std::make_unique<kro_keystone2pivotcontrol>();
    }
    void TearDown() override
    {
        // The inspector goes before the element whose points it has selected, and both go before
        // the base fixture is torn down.
        inspector.reset();
        element.reset();
        widget_test::TearDown();
    }
    // Indices run up the columns: 0 and 1 are the left one, 3 is the top right corner. The given
    // order is kept and matters, because the inspector shows the colour of the last point.
    std::vector<kro_wptr<kro_keystone2pivot>> points(std::initializer_list<int> indices)
    {
        std::vector<kro_wptr<kro_keystone2pivot>> out;
        for (int i : indices)
            out.push_back(element->pivots[size_t(i)]);
        return out;
    }
    std::unique_ptr<kro_keystone2element> element;
    std::unique_ptr<kro_keystone2pivotcontrol> inspector;
};

TEST_F(PivotInspector, FourCornersShareNothing)
{
    element->pivots[3]->color = t_rgba{0.2f, 0.4f, 0.6f, 0.5f};
    // Over the four corners u runs 0, 0, 1, 1 and v runs 0, 1, 0, 1, so neither is common to all.
    inspector->set_selection(points({0, 1, 2, 3}));
    EXPECT_EQ(inspector->hor_button.get_text(), "--");
    EXPECT_EQ(inspector->ver_button.get_text(), "--");
    EXPECT_FALSE(inspector->hor_button.enabled);
    EXPECT_FALSE(inspector->ver_button.enabled);
    for (kro_intcontrol *f : {&inspector->pixel_u_field, &inspector->pixel_v_field, &inspector->pixel_x_field,
                              &inspector->pixel_y_field}) {
        EXPECT_FALSE(f->enabled);
        EXPECT_TRUE(f->get_text().StartsWith("---")) << f->get_text();
    }
    EXPECT_FALSE(inspector->spin_control.target);
    EXPECT_FLOAT_EQ(inspector->color.b, 0.6f) << "the last point's colour";
    EXPECT_TRUE(inspector->color_picker.enabled);
}

TEST_F(PivotInspector, OnePointEditsVAndShowsItsPixels)
{
    kro_keystone2pivot &p = *element->pivots[3];  // top right: u 1, v 1 at (1, 1)
    p.transX = 0.25f;                              // absolute 0.75
    inspector->set_selection(points({3}));
    EXPECT_EQ(inspector->edit_mode, 1);
    EXPECT_EQ(inspector->spin_control.target.get_or_null(), &inspector->ver_button);
    EXPECT_EQ(inspector->pixel_u_field.get_value(), 1000);
    EXPECT_EQ(inspector->pixel_v_field.get_value(), 500);
    EXPECT_EQ(inspector->pixel_x_field.get_value(), 750);
    // The field reaches a tenth past the render width, 1000 * 1.1 = 1100. The 1200 set below
    // therefore stops at 1100 and puts the point at x 1.1, while y stays at 1.
    EXPECT_EQ(inspector->pixel_x_field.maximum, 1100);
    EXPECT_EQ(p.transX, 0.25f) << "loading the selection moves nothing";

    inspector->pixel_x_field.set_value(1200);
    EXPECT_EQ(inspector->pixel_x_field.get_value(), 1100);
    double x = 0, y = 0;
    p.get_absolute_position(x, y);
    EXPECT_NEAR(x, 1.1, 1e-6);
    EXPECT_NEAR(y, 1.0, 1e-6);

    // 500 of 1000 pixels is u 0.5, and the button has to follow the field.
    inspector->pixel_u_field.set_value(500);
    EXPECT_DOUBLE_EQ(p.u_coord, 0.5);
    EXPECT_FLOAT_EQ(inspector->hor_button.kro_widget::get_value(), 0.5f);
}

TEST_F(PivotInspector, AColumnEditsUAndTypingKeepsTheColours)
{
    // Points 0 and 1 form the left column: u 0, v 0 and 1.
    element->pivots[0]->color = t_rgba{1, 0, 0, 0.3f};
    element->pivots[1]->color = t_rgba{0, 1, 0, 0.3f};
    inspector->set_selection(points({0, 1}));
    EXPECT_EQ(inspector->edit_mode, 0);
    EXPECT_EQ(inspector->ver_button.get_text(), "--");
    EXPECT_TRUE(inspector->pixel_u_field.enabled);
    EXPECT_FALSE(inspector->pixel_v_field.enabled);
    EXPECT_TRUE(inspector->pixel_x_field.enabled) << "they share x";
    EXPECT_FALSE(inspector->pixel_y_field.enabled);

    // What the spin control does on Return and after each key.
    inspector->hor_button.set_value(0.25f);
    // The command is sent by hand in place of the spin control, once the button holds the new
    // value. It writes 0.25 to both points and refreshes the pixel field to 0.25 * 1000 = 250.
    inspector->command(kro_keystone2pivotcontrol::code_spin, 0, 0, 0);
    for (int i : {0, 1}) {
        EXPECT_DOUBLE_EQ(element->pivots[size_t(i)]->u_coord, 0.25);
        EXPECT_FLOAT_EQ(element->pivots[size_t(i)]->color.a, 0.3f) << "typing keeps the colours";
    }
    EXPECT_FLOAT_EQ(element->pivots[0]->color.r, 1.0f);
    EXPECT_EQ(inspector->pixel_u_field.get_value(), 250);
    EXPECT_DOUBLE_EQ(element->pivots[1]->v_coord, 1.0);

    // Copied before the picker is used, so that the last check compares with the old colour.
    const t_rgba other = element->pivots[2]->color;
    // The alpha of 0.4 given here is deliberately different from the 1 the points must end up
    // with.
    inspector->color_picker.set_rgba(0.1f, 0.2f, 0.3f, 0.4f);
    for (int i : {0, 1}) {
        const t_rgba c = element->pivots[size_t(i)]->color;
        EXPECT_FLOAT_EQ(c.g, 0.2f);
        EXPECT_FLOAT_EQ(c.a, 1.0f) << "the picker's colour with alpha 1";
    }
    EXPECT_FLOAT_EQ(element->pivots[2]->color.g, other.g) << "unselected points keep theirs";
}

}  // namespace
