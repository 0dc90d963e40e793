/*
 * Drives one spin control by calling its key and mouse handlers directly and reads back its text,
 * cursor, selection and focus. The fixture owns the control, a target whose value it edits and a
 * listener that records its commands. The target stays unbound until a test calls set_target, so
 * key tests without it see pure text editing. Focus lives in a global pointer shared by the tests,
 * which is why teardown clears it before the widgets go.
 */
#include <algorithm>
#include <memory>

#include <wx/event.h>

#include "kro_widget_fixture.h"
#include "widgets/kro_spinctrl.h"

namespace {

// Rebuilds the three widgets for each test, so text, selection and recorded commands start fresh.
class SpinCtrl : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        parts = std::make_unique<widgets>();  // widgets need the registry
        target().set_range(0, 100);
        spin().set_command_target(kro_wptr<kro_widget>(&listener()), 7);
    }
    // Undoes SetUp backwards: the focus is cleared while the control exists, and the widgets are
    // destroyed before the base class tears down what they depend on.
    void TearDown() override
    {
        spinctrl_focus.reset();
        parts.reset();
        widget_test::TearDown();
    }
    // Goes straight to the handler, so the control needs no focus to receive a key.
    void press(int code, bool shift = false)
    {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.m_shiftDown = shift;
        spin().handle_key(key);
    }
    // Sets the text and cursor without the checks that typed keys pass through, so a row can start
    // from any text. Equal indices mean that nothing is selected. The pixel-side fields anchor_x
    // and moving_x are left as they were.
    void edit(const char *text, int cursor)
    {
        spin().text = text;
        spin().cursor = cursor;
        spin().moving_index = spin().anchor_index = 0;
    }

    // Members are destroyed in reverse, so the control goes before the target and listener it may
    // point to. Type code 1 makes the target one that the control agrees to bind.
    struct widgets {
        probe_widget target{1};
        probe_widget listener;
        kro_spinctrl spin;
    };
    std::unique_ptr<widgets> parts;
    probe_widget &target() { return parts->target; }
    probe_widget &listener() { return parts->listener; }
    kro_spinctrl &spin() { return parts->spin; }
};

}  // namespace

TEST_F(SpinCtrl, EditsAreKeptOnlyWhenTheyReadAsANumber)
{
    struct {
        const char *text;
        int cursor, key;
        const char *want;
        int want_cursor;
    } cases[] = {
        {"", 0, '.', "0.", 2},
        {"", 0, '-', "-", 1},
        {"-", 1, '.', "-.", 2},
        {"1234567", 7, '8', "1234567", 7},  // the cut drops the last character
        {"1234567", 0, '9', "9123456", 1},
        {"12", 2, 'a', "12", 2},             // a letter after digits is refused
        {"12", 0, '+', "+12", 1},            // a leading plus still reads
        {"1e99", 4, '9', "1e99", 4},         // an infinite value is refused
        {"12", 0, ' ', "12", 0},             // so is a leading blank
        {"12.5", 2, WXK_BACK, "1.5", 1},
        {"12.5", 0, WXK_BACK, "12.5", 0},
        {"12.5", 0, WXK_DELETE, "2.5", 0},
        {"12.5", 4, WXK_DELETE, "12.5", 4},
        {"0", 0, WXK_LEFT, "0", 0},
        {"12", 1, WXK_LEFT, "12", 0},
        {"12", 2, WXK_RIGHT, "12", 2},
        {"12", 0, WXK_RIGHT, "12", 1},
        {"1", 1, WXK_NUMPAD5, "15", 2},
        {"1", 1, WXK_NUMPAD_DECIMAL, "1.", 2},
        {"1", 1, WXK_F1, "1", 1},            // a special key inserts nothing
        {"1", 1, WXK_UP, "1", 1},            // no target: no step
    };
    // Each row starts afresh from edit(). For '9' typed at the front of "1234567", the insertion
    // gives "91234567", the cut to seven characters leaves "9123456", and the cursor moves to 1.
    // Typed at the end, the new character is itself the one cut, so nothing changes.
    for (const auto &c : cases) {
        edit(c.text, c.cursor);
        press(c.key);
        EXPECT_EQ(spin().get_text(), c.want) << c.text << " key " << c.key;
        EXPECT_EQ(spin().get_cursor(), c.want_cursor) << c.text << " key " << c.key;
    }
}

TEST_F(SpinCtrl, ATypedKeyReplacesTheSelection)
{
    edit("123.45", 5);
    // The anchor lies after the moving end, as in a selection dragged leftwards. Characters 1 and
    // 2 ("23") go, leaving "1.45"; the 9 enters at 1, giving "19.45" with the cursor at 2.
    spin().anchor_index = 3;
    spin().moving_index = 1;
    spin().moving_x = 0.5f;
    press('9');
    EXPECT_EQ(spin().get_text(), "19.45");
    EXPECT_EQ(spin().get_cursor(), 2);
    EXPECT_EQ(spin().moving_index, spin().anchor_index);
    EXPECT_EQ(spin().moving_x, 0);

    // A refused key still clears the selection.
    edit("123", 0);
    spin().anchor_index = 0;
    spin().moving_index = 3;
    press('x');
    EXPECT_EQ(spin().get_text(), "123");
    EXPECT_EQ(spin().moving_index, spin().anchor_index);
}

TEST_F(SpinCtrl, UpAndDownStepTheDigitAtTheCursor)
{
    // Left of the decimal point the step belongs to the digit after the cursor, right of it to the
    // digit before. In "12.34" position 0 gives 10, position 1 gives 1, position 4 gives 0.1 and
    // position 5 gives 0.01. Shift multiplies the step by ten.
    spin().set_target(kro_wptr<kro_widget>(&target()));
    struct {
        const char *text;
        int cursor;
        bool up, shift;
        float step;
    } cases[] = {
        {"12.34", 0, true, false, 10},  {"12.34", 1, true, false, 1},   {"12.34", 4, true, false, 0.1f},
        {"12.34", 5, true, false, 0.01f}, {"12.34", 5, false, false, -0.01f},
        {"12.34", 1, true, true, 10},    {"0.5000", 6, true, false, 0.0001f},
        {"0.5000", 6, true, true, 0.001f}
    };
    for (const auto &c : cases) {
        // Starting again from 20 keeps the steps of earlier rows from adding up.
        target().set_scaled_value(20, false);
        edit(c.text, c.cursor);
        press(c.up ? WXK_UP : WXK_DOWN, c.shift);
        EXPECT_NEAR(target().get_scaled_value(), 20 + c.step, 1e-4) << c.text << " at " << c.cursor;
        // The cursor stays, within the new text.
        EXPECT_EQ(spin().get_cursor(), std::min<int>(c.cursor, spin().get_text().length()));
    }
    // The text shows the new value.
    target().set_scaled_value(4, false);
    edit("4.0000", 0);
    press(WXK_UP);
    EXPECT_EQ(spin().get_text(), "5.0000");  // "%.4f" at 5
    // The cursor is still before the units digit, so this adds 1 again; above 5 the text has two
    // decimals instead of four.
    press(WXK_UP);
    EXPECT_EQ(spin().get_text(), "6.00");
}

TEST_F(SpinCtrl, ReturnWritesTheTargetAndGivesUpTheFocus)
{
    spin().set_target(kro_wptr<kro_widget>(&target()));
    spinctrl_focus = kro_wptr<kro_spinctrl>(&spin());
    edit("42.5", 4);
    EXPECT_EQ(target().get_scaled_value(), 0);  // typing alone does not write
    press(WXK_RETURN);
    EXPECT_FLOAT_EQ(target().get_scaled_value(), 42.5f);
    EXPECT_FALSE(spinctrl_focus);

    spinctrl_focus = kro_wptr<kro_spinctrl>(&spin());
    // A lone minus sign is allowed while typing but is no number, so Enter leaves the target at
    // 42.5 and still gives up the focus.
    edit("-", 1);
    press(WXK_NUMPAD_ENTER);
    EXPECT_FLOAT_EQ(target().get_scaled_value(), 42.5f);
    EXPECT_FALSE(spinctrl_focus);
}

TEST_F(SpinCtrl, EveryKeyButShiftOrControlAloneNotifies)
{
    edit("0", 0);
    press(WXK_LEFT);  // nothing moves, but the key still counts
    ASSERT_EQ(listener().commands.size(), 1u);
    // The first number is the 7 that SetUp passed along with the listener.
    EXPECT_EQ(listener().commands[0], (std::array<float, 4>{7, 0, 0, 0}));
    press('x');  // refused
    press(WXK_SHIFT);
    press(WXK_CONTROL);
    // One command from the arrow and one from the refused letter; the two modifier keys add none.
    EXPECT_EQ(listener().commands.size(), 2u);
}

TEST_F(SpinCtrl, BindsOnlyButtonsAndSliders)
{
    target().set_scaled_value(12.5, false);
    spin().set_target(kro_wptr<kro_widget>(&target()));
    EXPECT_EQ(spin().get_text(), "12.500000");
    EXPECT_EQ(spin().get_cursor(), 4);  // after the first decimal

    probe_widget panel(23);
    // Changing the value first shows that the refused bind still refreshes the text from the old
    // target: it reads 3, not the earlier 12.5.
    target().set_scaled_value(3, false);
    spin().set_target(kro_wptr<kro_widget>(&panel));
    EXPECT_TRUE(spin().target.points_at(&target()));
    EXPECT_EQ(spin().get_text(), "3.000000");

    // A null pointer is accepted, unlike the panel, and clears both the target and the text.
    spin().set_target(kro_wptr<kro_widget>());
    EXPECT_FALSE(spin().target);
    EXPECT_EQ(spin().get_text(), "");
}

TEST_F(SpinCtrl, ShowsTheValueOrTheEditPoint)
{
    spin().set_target(kro_wptr<kro_widget>(&target()));
    struct {
        double value;
        const char *want;
    } cases[] = {{5, "5.0000"}, {5.01, "5.01"}, {99.5, "99.50"}, {0.25, "0.2500"}};
    // Without focus the text comes from the target's value. Up to 5 it has four decimals, beyond
    // that two, so 5 and 5.01 sit on either side of the switch.
    for (const auto &c : cases) {
        target().set_scaled_value(c.value, false);
        EXPECT_EQ(spin().shown_text(), c.want);
    }
    // SetUp's range starts at 0, so it is widened to take in -12.
    target().set_range(-100, 100);
    target().set_scaled_value(-12, false);
    EXPECT_EQ(spin().shown_text(), "-12.0000");  // negatives: four decimals

    // With focus the edited text is shown instead of the value, with a bar at the cursor.
    spinctrl_focus = kro_wptr<kro_spinctrl>(&spin());
    edit("1234567", 2);
    EXPECT_EQ(spin().shown_text(), "12|34567");
    spin().set_target(kro_wptr<kro_widget>());
    spinctrl_focus.reset();
    EXPECT_EQ(spin().shown_text(), "");
}

TEST(SpinCtrlText, CharacterUnderAPixelOffset)
{
    // The result is a cursor position from 0 to the text's length. Offsets left of the text give
    // 0, and 200 stops at 4, the length of "12.5". The pairs 9 and 10, 21 and 22 pin pixels where
    // the answer changes.
    struct {
        const char *text;
        int offset, want;
    } cases[] = {
        {"12.5", 0, 0}, {"12.5", -4, 0}, {"", 30, 0}, {"12.5", 9, 0}, {"12.5", 10, 1},
        {"12.5", 18, 1}, {"12.5", 21, 2}, {"12.5", 22, 3}, {"12.5", 200, 4}, {"-1", 10, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(spinctrl_char_at(c.text, c.offset), c.want) << c.text << " at " << c.offset;
}

TEST_F(SpinCtrl, MouseSetsTheCursorAndSelection)
{
    // The box spans 4 units, 400 pixels from x = 100.
    edit("12.5", 0);
    t_widget_mouse_event e;
    e.x1 = 100;
    e.x2 = 500;
    e.code = mouse_press;
    // Ten pixels into the box: the cursor goes to 1, as in the table above, and the anchor is 10 /
    // 100 = 0.1 units.
    e.x = 110;
    spin().handle_mouse(e);
    EXPECT_EQ(spinctrl_focus.get_or_null(), &spin());
    EXPECT_EQ(spin().get_cursor(), 1);
    EXPECT_FLOAT_EQ(spin().anchor_x, 0.1f);

    e.code = mouse_drag;
    // The pointer is held to the box's edge: (500 - 100) / 100 = 4 units, and the index stops at
    // the end of the text.
    e.x = 900;  // past the right edge
    spin().handle_mouse(e);
    EXPECT_EQ(spin().moving_index, 4);
    EXPECT_EQ(spin().get_cursor(), 4);
    EXPECT_FLOAT_EQ(spin().moving_x, 4);
    press(WXK_BACK);  // removes the selected "2.5" and nothing more
    EXPECT_EQ(spin().get_text(), "1");

    edit("12.5", 1);
    e.code = mouse_double_click;
    spin().handle_mouse(e);
    EXPECT_EQ(spin().anchor_index, 0);
    EXPECT_EQ(spin().moving_index, 4);
    // The event still has x = 900, yet the highlight ends at 0.42 units, so a double click
    // measures the text and not the pointer's distance. The cursor stays where edit() put it.
    EXPECT_FLOAT_EQ(spin().moving_x, 0.42f);
    EXPECT_EQ(spin().get_cursor(), 1);
}
