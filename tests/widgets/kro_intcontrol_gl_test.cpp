// The integer control's layout on a real GL canvas: label, "-", "+".
#include "kro_widget_fixture.h"
#include "widgets/kro_intcontrol.h"

using GlIntControl = gl_widget_test<>;

TEST_F(GlIntControl, ButtonsArePaintedRightOfTheLabel)
{
    kro_intcontrol c;
    c.set_range(0, 10, 1);
    c.set_bbox(1, 1, 7, 2);  // label pixels 100..700; buttons to 900
    gl_set_color(0.5f, 0.5f, 0.5f, 1);
    c.paint_with_frame();
    for (int x : {150, 750, 850}) {
        const auto p = pixel(x, 180);
        EXPECT_GT(p[0] + p[1] + p[2], 30) << "x " << x;
    }
    const auto beyond = pixel(950, 180);
    EXPECT_EQ(beyond[0] + beyond[1] + beyond[2], 0);
}
