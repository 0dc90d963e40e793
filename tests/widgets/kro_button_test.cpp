#include "kro_widget_fixture.h"
#include "widgets/kro_button.h"
#include "widgets/kro_choice.h"
#include "widgets/kro_textbutton.h"

using Button = widget_test;

TEST_F(Button, ForwardsValuesAndMouseCodesToItsTarget)
{
    kro_button button;
    probe_widget owner;
    button.set_command_target(kro_wptr<kro_widget>(&owner), 12);
    button.set_value(1.0f);
    button.set_value(0.005f);
    ASSERT_EQ(owner.commands.size(), 2u);
    EXPECT_EQ(owner.commands[0], (std::array<float, 4>{12, 1, 0, 0}));
    EXPECT_EQ(owner.commands[1][3], 1.0f);

    button.set_bbox(1, 1, 2, 2);
    paint_for_picking(button);
    mouse(mouse_press, 150, 150);
    EXPECT_TRUE(button.pressed);
    mouse(mouse_release, 150, 150);
    EXPECT_FALSE(button.pressed);
    EXPECT_EQ(owner.commands.back()[3], 1.0f);  // a release arrives with origin 1
    EXPECT_EQ(button.get_type_code(), 1);
}

TEST_F(Button, SmallButtonsCarryTheirLabels)
{
    kro_deletebutton del;
    kro_minimizebutton min;
    EXPECT_EQ(del.get_text(), "x");
    EXPECT_EQ(min.get_text(), "_");
    kro_wptr<kro_textbutton> p(&del);
    kro_wptr<kro_widget> w = p;
    EXPECT_EQ(w.get(), static_cast<kro_widget *>(&del));
}

TEST_F(Button, TextButtonLabelFitsItsBox)
{
    kro_textbutton b;
    b.set_text("clip_01.mov");
    EXPECT_EQ(b.visible_label(40, 0), "cl..ov");  // 6 characters fit
    b.set_text("/media/show/intro.mov");       // 21 characters, a path
    EXPECT_EQ(b.visible_label(100, 0), "intro.mov");
    b.set_text("abcdefghij");
    b.hovering = true;
    b.hover_start_ms = 1000;
    struct {
        int now;
        const char *shown;
    } marquee[] = {{1500, "ab..ij"}, {1501, " abcde"}, {1600, "abcdef"}, {1700, "bcdefg"}, {2100, " abcde"}};
    for (auto m : marquee)
        EXPECT_EQ(b.visible_label(40, m.now), m.shown) << m.now;
}

TEST_F(Button, ChoicesToggleAndSwitchTheirGroupOff)
{
    kro_choice one, two, three;
    EXPECT_EQ(one.get_type_code(), 12);
    EXPECT_EQ(one.get_text(), "x");
    kro_choicegroup{{&one, &two, &three}}.link();
    one.set_value(1);
    t_widget_mouse_event release;
    release.code = mouse_release;
    two.handle_mouse(release);
    EXPECT_FLOAT_EQ(one.get_value(), 0);
    EXPECT_FLOAT_EQ(two.get_value(), 1);
    EXPECT_FLOAT_EQ(three.get_value(), 0);
    two.handle_mouse(release);
    EXPECT_FLOAT_EQ(two.get_value(), 0);
    EXPECT_FLOAT_EQ(one.get_value(), 0);

    kro_choice odd;
    odd.kro_widget::set_value(0.7f);
    odd.handle_mouse(release);
    EXPECT_FLOAT_EQ(odd.get_value(), 0);
}
