// The spin control's colours on a real GL canvas.
#include "kro_widget_fixture.h"
#include "widgets/kro_spinctrl.h"

namespace {
using GlSpinCtrl = gl_widget_test<>;

void expect_near(std::array<int, 3> got, std::array<int, 3> want)
{
    // Two levels of slack per channel absorb the rounding of colours to 8 bits.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 2) << "channel " << i;
}
}  // namespace

TEST_F(GlSpinCtrl, GreyWithoutFocusRedWithADarkSelectionWithIt)
{
    kro_spinctrl spin;
    spin.set_bbox(1, 1, 5, 2);  // pixels 100..500, 100..200
    spin.text = "12.5";
    spin.paint();
    expect_near(pixel(150, 180), {89, 89, 89});
    expect_near(pixel(450, 180), {89, 89, 89});

    clear_canvas();
    spinctrl_focus = kro_wptr<kro_spinctrl>(&spin);
    // The highlight runs from 0 to 1 unit, pixels 100 to 200, so x = 150 samples the selection and
    // x = 450 the plain background.
    spin.anchor_x = 0;
    spin.moving_x = 1;  // the first unit highlighted
    spin.paint();
    // The focus is global, so it is dropped before the control goes out of scope.
    spinctrl_focus.reset();
    expect_near(pixel(150, 180), {38, 38, 38});
    expect_near(pixel(450, 180), {153, 0, 0});
    expect_near(pixel(50, 180), {0, 0, 0});
}
