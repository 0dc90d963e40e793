// The widget value dialog under the toolkit: the value in real units and in
// 0..1, the arrows' hundredth steps and their limits, live apply on and off,
// texts that are no number, a widget that dies while the dialog is open, and
// "Close", which only hides.
#include <clocale>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "kro_widget_fixture.h"
#include "widgets/kro_widgetdialog.h"

namespace {

// Opens the dialog on a widget with the range 0..250 and raises the control events by hand.
// HandleWindowEvent runs the handlers before it returns, so a test can check the result on the
// next line without an event loop.
class GuiWidgetDialog : public widget_test {
protected:
    void SetUp() override
    {
        widget_test::SetUp();
        // A skip here leaves SetUp at once but TearDown still runs, with dialog still null; that
        // is why TearDown tests the pointer.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        widget = std::make_unique<probe_widget>();
        widget->set_range(0, 250);
        // Written straight to the field, past set_value: 0.4 * 250 = 100.
        widget->value = 0.4;  // 100 in real units
        dialog = new kro_widgetdialog(nullptr, wxID_ANY);
        dialog->Show();
        dialog->set_widget(kro_wptr<kro_widget>(widget.get()));
    }
    void TearDown() override
    {
        if (dialog)
            dialog->Destroy();
        // Destroy only schedules a top-level window for deletion. Processing the pending events
        // carries it out, so the dialog is gone before the widget and the base fixture are.
        wxTheApp->ProcessPendingEvents();
        widget.reset();
        widget_test::TearDown();
    }

    // The operator's input, as the controls raise it.
    void arrow(bool up)
    {
        wxSpinEvent e(up ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, dialog->value_arrows->GetId());
        e.SetEventObject(dialog->value_arrows);
        // The event proposes the neighbouring position, as a real click would. The dialog vetoes
        // it and computes the step from its own text, so the control's position does not move.
        e.SetPosition(dialog->value_arrows->GetValue() + (up ? 1 : -1));
        dialog->value_arrows->HandleWindowEvent(e);
        EXPECT_FALSE(e.IsAllowed());  // refused: the arrows' own value stays
    }
    void type(const wxString &text) { dialog->value_field->SetValue(text); }  // raises the text event
    void enter()
    {
        wxCommandEvent e(wxEVT_TEXT_ENTER, dialog->value_field->GetId());
        e.SetEventObject(dialog->value_field);
        e.SetString(dialog->value_field->GetValue());
        dialog->value_field->HandleWindowEvent(e);
    }
    void choose(wxRadioButton *radio)
    {
        // SetValue on a radio button raises no event, unlike SetValue on a text field, so the
        // event has to be sent separately.
        radio->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, radio->GetId());
        e.SetEventObject(radio);
        e.SetInt(1);
        radio->HandleWindowEvent(e);
    }
    void tick_live(bool on)
    {
        // As with the radio buttons, setting the box from code is silent and the handler needs its
        // own event.
        dialog->update_check->SetValue(on);
        wxCommandEvent e(wxEVT_CHECKBOX, dialog->update_check->GetId());
        e.SetEventObject(dialog->update_check);
        e.SetInt(on);
        dialog->update_check->HandleWindowEvent(e);
    }
    void press(wxButton *button)
    {
        // The event goes straight to the button's handlers, which a disabled button still runs.
        // Tests can therefore press Update while live apply has it greyed out.
        wxCommandEvent e(wxEVT_BUTTON, button->GetId());
        e.SetEventObject(button);
        button->HandleWindowEvent(e);
    }
    wxString field() const { return dialog->value_field->GetValue(); }
    wxString label() const { return dialog->range_label->GetLabel(); }
    float real_value() const { return widget->get_scaled_value(); }

    // Held by pointer so that a test can destroy the widget while the dialog is open.
    std::unique_ptr<probe_widget> widget;
    kro_widgetdialog *dialog = nullptr;
};

}  // namespace

// One step is 250 / 100 = 2.5, so the field goes from 100 to 102.5, and two steps down then lead
// over 100 to 97.5.
TEST_F(GuiWidgetDialog, StartsInRealUnitsAndStepsByAHundredthOfTheRange)
{
    EXPECT_EQ(dialog->GetTitle(), wxString("Widget Settings"));
    EXPECT_TRUE(dialog->real_radio->GetValue());
    EXPECT_TRUE(dialog->update_check->GetValue());
    EXPECT_FALSE(dialog->update_button->IsEnabled());
    EXPECT_EQ(dialog->value_field->GetId(), 6999);
    EXPECT_EQ(field(), wxString("100.0000"));
    EXPECT_EQ(label(), wxString("Enter Value\n0.0000 .. 250.0000"));
    const int rest = dialog->value_arrows->GetValue();

    arrow(true);
    EXPECT_EQ(field(), wxString("102.5000"));
    EXPECT_FLOAT_EQ(real_value(), 102.5f);  // live: applied at once
    enter();
    dialog->update_button->Enable();
    dialog->value_field->SetFocus();
    dialog->close_button->SetFocus();  // the field loses the focus
    // Lets the queued focus events reach the dialog before the text is read again.
    wxYield();
    EXPECT_EQ(field(), wxString("102.5000"));  // kept as typed, not rewritten
    EXPECT_EQ(dialog->value_arrows->GetValue(), rest);

    arrow(false);
    arrow(false);
    EXPECT_EQ(field(), wxString("97.5000"));
    EXPECT_FLOAT_EQ(real_value(), 97.5f);
}

TEST_F(GuiWidgetDialog, InTheUnitRangeTheArrowsStopAtOne)
{
    // One step here is 0.01, and 0.995 + 0.01 would be 1.005, so the first step already has to
    // stop at 1.
    widget->value = 0.995;
    choose(dialog->unit_range_radio);
    EXPECT_FALSE(dialog->real_mode);
    EXPECT_EQ(field(), wxString("0.9950"));
    EXPECT_EQ(label(), wxString("Enter Value\n0.0000 .. 1.0000"));
    EXPECT_FLOAT_EQ(widget->get_value(), 0.995f);  // a mode switch changes no value
    arrow(true);
    EXPECT_EQ(field(), wxString("1.0000"));
    arrow(true);
    EXPECT_EQ(field(), wxString("1.0000"));
    EXPECT_FLOAT_EQ(widget->get_value(), 1.0f);

    // Switching back converts the widget's value anew: 1.0 * 250 = 250.
    choose(dialog->real_radio);
    EXPECT_EQ(field(), wxString("250.0000"));
    EXPECT_EQ(label(), wxString("Enter Value\n0.0000 .. 250.0000"));
    EXPECT_FLOAT_EQ(widget->get_value(), 1.0f);
}

TEST_F(GuiWidgetDialog, WithLiveApplyOffOnlyUpdateApplies)
{
    tick_live(false);
    EXPECT_TRUE(dialog->update_button->IsEnabled());
    type("200");
    // The step starts from the typed text and not from the widget: 200 + 2.5 = 202.5, while the
    // widget stays at 100 until Update is pressed.
    arrow(true);
    EXPECT_EQ(field(), wxString("202.5000"));
    EXPECT_FLOAT_EQ(real_value(), 100.0f);
    press(dialog->update_button);
    EXPECT_FLOAT_EQ(real_value(), 202.5f);

    // Common number parsers accept "nan" and "inf", so these two show that a text must also give a
    // finite number to be applied.
    for (const char *no_number : {"abc", "nan", "inf", ""}) {
        SCOPED_TRACE(no_number);
        type(no_number);  // the widget keeps its value
        press(dialog->update_button);
        EXPECT_FLOAT_EQ(real_value(), 202.5f);
    }
    tick_live(true);
    EXPECT_FALSE(dialog->update_button->IsEnabled());
    // With live apply on, each keystroke is tried. A lone minus sign is what the field holds while
    // a negative number is being typed, and it must leave the value alone.
    type("-");
    EXPECT_FLOAT_EQ(real_value(), 202.5f);
    type("50");
    EXPECT_FLOAT_EQ(real_value(), 50.0f);
}

TEST_F(GuiWidgetDialog, NumbersHaveADecimalPointInAnyLocale)
{
    // Copied, because a later setlocale call may overwrite the string that this one returns.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale missing (scripts/install-deps makes it)";
    // Setting the widget again makes the dialog write its texts under the German locale, whose
    // decimal sign is a comma.
    dialog->set_widget(kro_wptr<kro_widget>(widget.get()));
    const wxString shown = field(), range = label();
    type("12.5");
    const float typed = real_value();
    // The locale belongs to the whole process, so it is put back before the checks. The three
    // results were taken while the comma locale was active.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(shown, wxString("100.0000"));
    EXPECT_EQ(range, wxString("Enter Value\n0.0000 .. 250.0000"));
    EXPECT_FLOAT_EQ(typed, 12.5f);
}

TEST_F(GuiWidgetDialog, AfterTheWidgetDiedNothingChangesAndNothingEscapes)
{
    // The dialog holds a weak pointer, which becomes null here; from now on current_value gives 0.
    widget.reset();
    EXPECT_FLOAT_EQ(dialog->current_value(), 0.0f);
    for (wxRadioButton *mode : {dialog->unit_range_radio, dialog->real_radio}) {
        SCOPED_TRACE(mode->GetLabel());
        choose(mode);
        arrow(true);
        arrow(false);
        EXPECT_EQ(field(), wxString("100.0000"));
        EXPECT_EQ(label(), wxString("Enter Value\n0.0000 .. 250.0000"));
        type("7");
        press(dialog->update_button);
        EXPECT_EQ(field(), wxString("7"));
        // Puts the starting text back, since the next mode is checked against the same "100.0000".
        type("100.0000");
    }
    EXPECT_THROW(dialog->set_widget(kro_wptr<kro_widget>()), const char *);
}

TEST_F(GuiWidgetDialog, CloseHidesAndTheDialogKeepsItsState)
{
    choose(dialog->unit_range_radio);
    type("0.25");
    press(dialog->close_button);
    EXPECT_FALSE(dialog->IsShown());
    dialog->Show();
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_FALSE(dialog->real_mode);
    // The text is still as typed, "0.25" and not "0.2500", so showing the dialog again does not
    // rewrite it. The arrow below does format its result.
    EXPECT_EQ(field(), wxString("0.25"));
    EXPECT_FLOAT_EQ(widget->get_value(), 0.25f);
    arrow(true);
    EXPECT_EQ(field(), wxString("0.2600"));
}
