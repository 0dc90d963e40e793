/*
 * Checks the number-pool parser, then a pause button and a spin control. The parser draws at
 * random from its expression, so its tests hold results to ranges and proportions. The widget
 * tests send events either straight to a handler or through the fixture's mouse function, and then
 * read the widget's public state.
 */
#include <wx/event.h>

#include "kro_widget_fixture.h"
#include "widgets/kro_numberpool.h"
#include "widgets/kro_spinctrl.h"
#include "widgets/kro_symbolbuttons.h"

using SmallControls = widget_test;

TEST(NumberPool, PicksFromThePoolOrGivesZero)
{
    struct {
        const char *pool;
        int lo, hi;
    } cases[] = {
        {"5", 5, 5}, {"2-2", 2, 2}, {"", 0, 0}, {"1-3", 1, 3}, {"0x5", 0, 0}, {" 4", 4, 4},
        {"4 ", 0, 0},  // trailing blanks make the number unreadable
        {"-3", 0, 0},  // negative numbers cannot be written
        {"2x6-8", 6, 8}, {"a,7", 7, 7}, {"1x2x3", 0, 0}, {"3-1", 1, 3}, {"1,2,3,3x4,2-4,5x7-9", 1, 9},
    };
    // One draw proves little, so each pool is drawn 20 times. Where both bounds agree, the value
    // is fixed: "2x6-8" may give 6, 7 or 8, but "1x2x3" has to give 0.
    for (const auto &c : cases) {
        for (int i = 0; i < 20; ++i) {
            const int n = parse_number_expression(c.pool);
            EXPECT_GE(n, c.lo) << c.pool;
            EXPECT_LE(n, c.hi) << c.pool;
        }
    }
}

TEST(NumberPool, DrawsByTheCountsWithoutListingThem)
{
    // Two thirds of the pool's numbers are 1: a list cut at some length would
    // give even odds, and listing 2 * 10^9 numbers would not end.
    int ones = 0;
    // About 2000 of the 3000 draws should be 1. The bounds are 1800 and 2190, more than seven
    // standard deviations (about 26 each) away, so chance failures are negligible, while even
    // odds, near 1500, fail.
    const int draws = 3000;
    for (int i = 0; i < draws; ++i)
        ones += parse_number_expression("200000x1,100000x2") == 1;
    EXPECT_GT(ones, draws * 6 / 10);
    EXPECT_LT(ones, draws * 73 / 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(parse_number_expression("2000000000x7,2000000000x7"), 7);
}

TEST_F(SmallControls, PauseButtonTogglesOnReleaseAndOnValueOne)
{
    kro_pausebutton pause;
    EXPECT_EQ(pause.state_flag, 0);
    t_widget_mouse_event e;
    e.code = mouse_release;
    pause.handle_mouse(e);
    EXPECT_EQ(pause.state_flag, 1);
    pause.set_value(1.0f);
    EXPECT_EQ(pause.state_flag, 0);
    pause.set_value(0.5f);
    EXPECT_EQ(pause.state_flag, 0);
}

TEST_F(SmallControls, SpinControlTakesFocusAndEditsItsSlider)
{
    probe_widget slider(3);
    slider.set_range(0, 100);
    kro_spinctrl spin;
    spin.set_target(kro_wptr<kro_widget>(&slider));
    EXPECT_EQ(spin.get_text(), "0.000000");

    spin.set_bbox(1, 1, 2, 2);
    // The box covers pixels 100 to 200 both ways, so the click at (150, 150) lands in its middle.
    paint_for_picking(spin);
    mouse(mouse_press, 150, 150);
    EXPECT_EQ(spinctrl_focus.get_or_null(), &spin);

    // Without this selection the typed digits would join "0.000000" instead of replacing it.
    mouse(mouse_double_click, 150, 150);  // selects the whole text

    wxKeyEvent key(wxEVT_KEY_DOWN);
    for (int c : {'2', '5', '.', '5'}) {
        key.m_keyCode = c;
        spin.handle_key(key);
    }
    EXPECT_EQ(spin.get_text(), "25.5");
    key.m_keyCode = 'q';  // not part of a number: ignored
    spin.handle_key(key);
    EXPECT_EQ(spin.get_text(), "25.5");
    EXPECT_FLOAT_EQ(slider.get_scaled_value(), 0);  // written only by Return
    key.m_keyCode = WXK_RETURN;
    spin.handle_key(key);
    EXPECT_FLOAT_EQ(slider.get_scaled_value(), 25.5f);
    EXPECT_FALSE(spinctrl_focus);
}
