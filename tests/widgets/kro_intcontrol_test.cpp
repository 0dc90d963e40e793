/*
 * Exercises an integer control without painting it: how button releases, label drags, pool text
 * and the enabled state change its value or leave it alone. The fixture owns one control and one
 * probe widget, and its helpers turn a button release or a label drag into the calls the control
 * receives. The tests set a range, act on the control, then read back the value, the text or the
 * commands the probe has collected. The base SetUp has to run before a widget is made, and the
 * base TearDown after the last one is gone.
 */
#include <memory>

#include "kro_widget_fixture.h"
#include "widgets/kro_intcontrol.h"

namespace {

class IntControl : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        listener = std::make_unique<probe_widget>();  // widgets need the registry
    }
    void TearDown() override
    {
        // The control goes before the listener it may point to, and both go before the base class
        // takes its own state down.
        control.reset();
        listener.reset();
        widget_test::TearDown();
    }
    // Replaces the fixture's control and so destroys the previous one: a reference from an earlier
    // call must not be used afterwards.
    kro_intcontrol &make(int kind = 0)
    {
        control = std::make_unique<kro_intcontrol>(kind);
        return *control;
    }
    // Code 0 steps up and code 1 steps down; the final 1 marks a release.
    static void release(kro_intcontrol &c, int code) { c.command(static_cast<float>(code), 0, 0, 1); }
    // A press at y = 0 and a drag to y, over a label 100 pixels high.
    static void drag(kro_intcontrol &c, int y, float height = 100)
    {
        t_widget_mouse_event e;
        e.y1 = 0;
        e.y2 = height;
        e.code = mouse_press;
        c.handle_mouse(e);
        e.code = mouse_drag;
        e.y = y;
        c.handle_mouse(e);
    }

    std::unique_ptr<probe_widget> listener;
    std::unique_ptr<kro_intcontrol> control;
};

}  // namespace

TEST_F(IntControl, ButtonsStepWithinTheRange)
{
    kro_intcontrol &c = make();
    c.set_range(0, 10, 3);
    c.set_value(10);
    release(c, 0);
    EXPECT_EQ(c.get_value(), 10);  // 13, limited back
    release(c, 1);
    EXPECT_EQ(c.get_value(), 7);
    c.command(1, 0, 0, 0);  // only releases count
    c.command(5, 0, 0, 1);  // unknown codes are ignored
    EXPECT_EQ(c.get_value(), 7);

    c.set_range(0, 10, 0);  // a step below 1 counts as 1
    release(c, 0);
    EXPECT_EQ(c.get_value(), 8);
}

// Results are multiples of the step, so 10 cannot be reached with a step of 3: even y 5000 ends at
// 9.
TEST_F(IntControl, DraggingSnapsToTheStep)
{
    kro_intcontrol &c = make();
    c.set_range(0, 10, 3);
    struct {
        int y, want;
    } cases[] = {{-600, 0}, {60, 0}, {200, 3}, {400, 6}, {590, 9}, {600, 9}, {5000, 9}};
    for (const auto &k : cases) {
        c.set_value(0);
        drag(c, k.y);
        EXPECT_EQ(c.get_value(), k.want) << "y " << k.y;
    }
    c.set_value(4);
    drag(c, 300, 0);  // an empty painted rectangle does nothing
    EXPECT_EQ(c.get_value(), 4);
}

// With the limits swapped, a value above the maximum of 5 becomes 5, and the others, 3 and 5
// itself, become the minimum of 10.
TEST_F(IntControl, MinimumAboveMaximum)
{
    kro_intcontrol &c = make();
    c.set_range(10, 5, 1);
    struct {
        int v, want;
    } cases[] = {{7, 5}, {20, 5}, {3, 10}, {10, 5}, {5, 10}};
    for (const auto &k : cases) {
        c.set_value(k.v);
        EXPECT_EQ(c.get_value(), k.want) << k.v;
    }
}

TEST_F(IntControl, APoolExpressionBlocksButtonsAndDragging)
{
    kro_intcontrol &c = make(1);
    c.set_range(0, 100, 1);
    c.set_value(4);
    wxString pool;

    c.set_pool_text("7");  // a plain number: replaced by the value
    EXPECT_FALSE(c.text_is_invalid());
    release(c, 0);
    EXPECT_EQ(c.get_value(), 5);
    c.get_pool_text(pool);
    EXPECT_EQ(pool, "5");

    c.set_pool_text("2x6-8");
    EXPECT_TRUE(c.text_is_invalid());
    release(c, 0);
    drag(c, 300);
    c.refresh();
    EXPECT_EQ(c.get_value(), 5);
    c.get_pool_text(pool);
    EXPECT_EQ(pool, "2x6-8");

    kro_intcontrol &t = make(2);  // the time kind has no pool
    t.set_pool_text("2x6-8");
    EXPECT_FALSE(t.text_is_invalid());
}

TEST_F(IntControl, DisabledShowsDashesAndSendsNothing)
{
    kro_intcontrol &c = make();
    c.set_command_target(kro_wptr<kro_widget>(listener.get()), 9);
    c.set_range(0, 100, 1);
    c.set_caption("Zoom");
    c.set_value(4);
    EXPECT_EQ(c.get_text(), "Zoom 4");
    ASSERT_FALSE(listener->commands.empty());
    EXPECT_EQ(listener->commands.back(), (std::array<float, 4>{9, 0, 0, 2}));

    listener->commands.clear();
    c.set_enabled(false);
    EXPECT_EQ(c.get_text(), "---");
    // The new value is stored although nothing is sent: "Zoom 6" appears once the control is
    // enabled again.
    c.set_value(6);
    EXPECT_TRUE(listener->commands.empty());
    c.set_enabled(true);
    EXPECT_EQ(c.get_text(), "Zoom 6");
    EXPECT_FLOAT_EQ(c.get_total_width(), 8);
    c.show_buttons = false;
    EXPECT_FLOAT_EQ(c.get_total_width(), 6);
}

TEST_F(IntControl, SettingsCancelledChangeNothing)
{
    kro_intcontrol &c = make(1);
    c.set_range(0, 100, 1);
    c.set_value(12);
    t_widget_mouse_event e;
    e.code = mouse_double_click;
    c.handle_mouse(e);
    EXPECT_EQ(c.get_value(), 12);
}
