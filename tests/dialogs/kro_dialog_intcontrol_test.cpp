// "Integer Settings" built for real, alone and opened by a real integer
// control's double click through the program's asker.
#include "dialogs/kro_dialog_intcontrol.h"

#include <memory>

#include <gtest/gtest.h>
#include <wx/radiobox.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "app/kro_hooks.h"
#include "core/kro_config.h"
#include "core/kro_timetext.h"
#include "kro_modal_operator.h"
#include "kro_widget_fixture.h"
#include "widgets/kro_asker.h"
#include "widgets/kro_intcontrol.h"

using kro_dialog_test::choose;
using kro_dialog_test::modal_operator;

namespace {

// Tests the dialog along two paths. Two tests build it directly and work its radio boxes; the
// other four double click a control, which opens it through the program's asker while a
// modal_operator carries out one step and gives the id it ends with. On that path the control's
// range and value fill the fields, and after the dialog the test reads the value, the display mode
// or the pool text back from the control. SetUp fixes the configured frame rate, which is shared
// state, before each test.
class GuiIntegerSettings : public widget_test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kro_test::start_toolkit());
        // The override replaces the base fixture's SetUp, so that one has to be called by hand.
        widget_test::SetUp();
        install_upward_hooks();
        set_asker(nullptr);  // the program's asker, which opens the dialog
        cfg->set_int("/performance/", "framerate", 25);
    }
    static void select_type(kro_dialog_intcontrol &d, int index)
    {
        // The event type goes along because setting a radio box in code sends no event, and the
        // dialog reacts to the event.
        choose(*d.select_type, index, wxEVT_RADIOBOX);
    }
    static void select_format(kro_dialog_intcontrol &d, int index)
    {
        choose(*d.format_choice, index, wxEVT_RADIOBOX);
    }
    // A double click on the control with the operator's action in the dialog.
    static void double_click(kro_intcontrol &control, std::function<int(kro_dialog_intcontrol &)> act)
    {
        modal_operator person;
        // Casting to a reference throws std::bad_cast for a dialog of another class, so a step
        // never works on the wrong one.
        person.steps = {{[act](wxDialog &d) { return act(dynamic_cast<kro_dialog_intcontrol &>(d)); }}};
        t_widget_mouse_event event = event_of(mouse_double_click);
        // Returns only when the dialog has closed, so the callers can check the control right
        // after this helper.
        control.handle_mouse(event);
        // Fatal, as titles[0] would not exist if no dialog had come up.
        ASSERT_EQ(person.titles.size(), 1u);
        EXPECT_EQ(person.titles[0], "Integer Settings");
    }
    singleton_ref<kro_config> cfg;
};

}  // namespace

TEST_F(GuiIntegerSettings, ThePoolFieldEmptiesForNumberAndGetsItsTextBack)
{
    kro_dialog_intcontrol d(nullptr, wxID_ANY, "ignored");
    EXPECT_EQ(d.GetTitle(), "Integer Settings");
    EXPECT_FALSE(d.pool_field->IsEnabled());
    EXPECT_TRUE(d.pool_field->GetValue().empty());
    EXPECT_TRUE(d.number_field->IsEnabled());

    select_type(d, 1);
    EXPECT_TRUE(d.pool_mode);
    EXPECT_TRUE(d.pool_field->IsEnabled());
    EXPECT_EQ(d.pool_field->GetValue(), "1,2,3,3x4,2-4,5x7-9") << "a fresh dialog shows the example";
    // Replaces the example, so that the last check can tell kept text from an example filled in
    // again.
    d.pool_field->SetValue("4-9");

    select_type(d, 0);
    EXPECT_FALSE(d.pool_field->IsEnabled());
    EXPECT_TRUE(d.pool_field->GetValue().empty());
    // Outside time mode a format click jumps back, and keeps the pool put away.
    select_format(d, 2);
    EXPECT_EQ(d.format_choice->GetSelection(), 0);
    EXPECT_EQ(d.display_format, 0);
    select_type(d, 1);
    EXPECT_EQ(d.pool_field->GetValue(), "4-9");
}

TEST_F(GuiIntegerSettings, AnotherFormatRewritesTheTimeWithTheSameDuration)
{
    kro_dialog_intcontrol d(nullptr);
    // Setting the member alone changes no widget; update_controls() is what enables the time field
    // and disables the number field.
    d.time_mode = true;
    d.update_controls();
    EXPECT_TRUE(d.time_field->IsEnabled());
    EXPECT_FALSE(d.number_field->IsEnabled());
    d.time_field->SetValue("90000");
    select_format(d, 2);
    EXPECT_EQ(d.display_format, 2);
    // 90000 ms are 90 s, or 1 min 30 s with nothing left over, so the last group is 00 whatever
    // the frame rate.
    EXPECT_EQ(d.time_field->GetValue(), "00:01:30:00");
    select_format(d, 1);
    // Compared with the program's own formatter, so the dialog and the rest of the program must
    // agree on this format.
    EXPECT_EQ(d.time_field->GetValue(), wxString::FromUTF8(format_time(90000, 1)));
    select_format(d, 0);
    // Back at the first format after two rewrites, the milliseconds are the same as at the start.
    EXPECT_EQ(d.time_field->GetValue(), "90000");
}

TEST_F(GuiIntegerSettings, ANumberTypedInTheDialogBecomesTheControlsValue)
{
    kro_intcontrol control;
    control.set_range(0, 100, 1);
    control.set_value(7);
    double_click(control, [](kro_dialog_intcontrol &d) {
        EXPECT_TRUE(d.number_field->IsShown());
        EXPECT_FALSE(d.time_field->IsShown());
        EXPECT_FALSE(d.select_type->IsShown());
        EXPECT_EQ(d.number_field->GetValue(), 7);
        // The upper end of the control's range has become the field's limit.
        EXPECT_EQ(d.number_field->GetMax(), 100);
        d.number_field->SetValue(42);
        return int(wxID_OK);
    });
    EXPECT_EQ(control.get_value(), 42);
}

TEST_F(GuiIntegerSettings, ATimeShownAsTimecodeKeepsItsMilliseconds)
{
    // Built with 2, the control makes the dialog show the time field in place of the number field;
    // built with 1, as in the pool test, it offers the choice of type.
    kro_intcontrol control(2);
    control.set_range(0, 1000000, 1);
    control.set_value(90000);
    double_click(control, [](kro_dialog_intcontrol &d) {
        EXPECT_TRUE(d.time_field->IsShown());
        EXPECT_FALSE(d.number_field->IsShown());
        EXPECT_EQ(d.time_field->GetValue(), "90000");
        choose(*d.format_choice, 2, wxEVT_RADIOBOX);
        EXPECT_EQ(d.time_field->GetValue(), "00:01:30:00");
        return int(wxID_OK);
    });
    EXPECT_EQ(control.get_value(), 90000);
    // The format chosen in the dialog is handed to the control along with the time.
    EXPECT_EQ(control.display_mode, 2);
}

TEST_F(GuiIntegerSettings, APoolDrawsInsideItsRangeAndKeepsItsText)
{
    kro_intcontrol control(1);
    control.set_range(0, 100, 1);
    control.set_value(3);
    double_click(control, [](kro_dialog_intcontrol &d) {
        EXPECT_TRUE(d.select_type->IsShown());
        EXPECT_EQ(d.select_type->GetSelection(), 1) << "a pool control opens on the pool";
        // With no pool set yet, the control's single value 3 serves as the pool text.
        EXPECT_EQ(d.pool_field->GetValue(), "3");
        d.pool_field->SetValue("2x6-8");
        return int(wxID_OK);
    });
    // The pool 2x6-8 can give 6, 7 or 8, so only the bounds are checked. The old value 3 lies
    // outside them, so a control that kept it would fail.
    EXPECT_GE(control.get_value(), 6);
    EXPECT_LE(control.get_value(), 8);
    wxString pool;
    control.get_pool_text(pool);
    EXPECT_EQ(pool, "2x6-8");
}

TEST_F(GuiIntegerSettings, CancelChangesNothing)
{
    kro_intcontrol control(2);
    control.set_range(0, 100000, 1);
    control.set_value(5000);
    double_click(control, [](kro_dialog_intcontrol &d) {
        // Both the time and the format are changed before Cancel, so each has to be dropped.
        d.time_field->SetValue("77");
        choose(*d.format_choice, 1, wxEVT_RADIOBOX);
        return int(wxID_CANCEL);
    });
    EXPECT_EQ(control.get_value(), 5000);
    EXPECT_EQ(control.display_mode, 0);
}
