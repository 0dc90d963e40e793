// "Time Warp Setup" built for real: the rule that enables the date and time
// of day, what OK stores and that Cancel stores nothing.
#include "io/kro_dialog_timewarp.h"

#include <functional>

#include <wx/app.h>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "io/kro_timewarp.h"
#include "kro_io_fixture.h"

namespace {

// Fixture that starts each test without stored time warp settings, so a fresh dialog shows its
// defaults and stored() lists just what the test itself wrote.
class GuiTimeWarpDialog : public io_test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp() before the base fixture is prepared, and the test body is then
        // not run.
        if (!kro_test::start_toolkit())
            GTEST_SKIP() << "no display";
        io_test::SetUp();
        cfg->remove_section(timewarp_section);
    }
    // SetSelection() on a radio box sends no event, so the event of a real click is built and
    // processed by hand; without it the enabling rule would not run.
    static void choose_start_type(kro_dialog_timewarp &dialog, int entry)
    {
        dialog.start_type->SetSelection(entry);
        wxCommandEvent event(wxEVT_RADIOBOX, dialog.start_type->GetId());
        event.SetInt(entry);
        event.SetEventObject(dialog.start_type);
        dialog.start_type->ProcessWindowEvent(event);
    }
    // The menu's command with the operator's action once the dialog shows.
    static void define(const std::function<void(kro_dialog_timewarp &)> &action, int end_with)
    {
        // The action is queued first because timewarp_define() does not return until the dialog
        // ends; the queued call then runs inside the dialog's own event loop. The action comes
        // before EndModal() so that its edits are in the controls when the result is evaluated.
        wxTheApp->CallAfter([action, end_with] {
            for (wxWindow *w : wxTopLevelWindows)
                if (auto *dialog = dynamic_cast<kro_dialog_timewarp *>(w)) {
                    action(*dialog);
                    dialog->EndModal(end_with);
                }
        });
        timewarp_define(nullptr);
    }
    std::vector<std::pair<std::string, std::string>> stored()
    {
        // Keys are taken in the order the section holds them, so comparing with a list checks the
        // order and the absence of extra keys as well as the values.
        std::vector<std::pair<std::string, std::string>> keys;
        const TiXmlElement section = cfg->get_section_copy(timewarp_section);
        for (const TiXmlAttribute *a = section.FirstAttribute(); a; a = a->Next())
            keys.emplace_back(a->Name(), a->Value());
        return keys;
    }
};

void fill(kro_dialog_timewarp &d)
{
    d.start_type->SetSelection(1);
    d.calendar->SetDate(wxDateTime(1, wxDateTime::Jan, 2030));
    d.mode->SetSelection(1);
    d.speed->SetValue("60.0 (1sec ~ 1min)");
    d.count->SetValue("100");
    d.start_time->SetValue("12:30:00");
}

}  // namespace

TEST_F(GuiTimeWarpDialog, DateAndTimeOfDayCountOnlyForADateStart)
{
    kro_dialog_timewarp dialog(nullptr, wxID_ANY, "Time Warp Setup");
    dialog.read_settings();
    EXPECT_EQ(dialog.GetTitle(), "Time Warp Setup");
    EXPECT_EQ(dialog.start_type->GetSelection(), 0);
    EXPECT_EQ(dialog.speed->GetValue(), "10.0");
    EXPECT_EQ(dialog.speed->GetCount(), 4u);
    EXPECT_EQ(dialog.speed->GetString(3), "86400.0 (1sec ~ 1d)");
    EXPECT_EQ(dialog.count->GetValue(), "10");
    EXPECT_EQ(dialog.count->GetString(4), "100000");
    EXPECT_EQ(dialog.mode->GetStringSelection(), "Events triggered");
    EXPECT_EQ(dialog.start_time->GetValue(), "00:00:00");
    EXPECT_FALSE(dialog.calendar->IsEnabled());
    EXPECT_FALSE(dialog.start_time->IsEnabled());
    // Switching there and back shows that the rule works in both directions and not just at the
    // start.
    choose_start_type(dialog, 1);
    EXPECT_TRUE(dialog.calendar->IsEnabled());
    EXPECT_TRUE(dialog.start_time->IsEnabled());
    choose_start_type(dialog, 0);
    EXPECT_FALSE(dialog.calendar->IsEnabled());
    EXPECT_FALSE(dialog.start_time->IsEnabled());
}

TEST_F(GuiTimeWarpDialog, OkStoresTheSixKeysInOrderAndCancelNone)
{
    {
        // The inner scope destroys this dialog before define() searches the top-level windows;
        // otherwise the search would find it too.
        kro_dialog_timewarp dialog(nullptr, wxID_ANY, "Time Warp Setup");
        fill(dialog);
        dialog.write_settings();
    }
    // The date is stored as seconds since the epoch for local midnight, so the expected number
    // depends on the time zone and is computed here.
    const long date = long(wxDateTime(1, wxDateTime::Jan, 2030).GetTicks());
    const std::vector<std::pair<std::string, std::string>> written = {
        {"starttimetype", "1"},   {"startdate", std::to_string(date)}, {"steptype", "1"},
        {"warpspeed", "60.0 (1sec ~ 1min)"}, {"stepcount", "100"},    {"starttime", "12:30:00"},
    };
    EXPECT_EQ(stored(), written);

    // Through the menu's command: the dialog shows what is stored.
    kro_dialog_timewarp *seen = nullptr;
    // The state is copied out while the dialog lives; afterwards the pointer in seen serves just
    // for the null check.
    bool date_enabled = false;
    define(
        [&](kro_dialog_timewarp &d) {
            seen = &d;
            date_enabled = d.calendar->IsEnabled();
            EXPECT_EQ(d.speed->GetValue(), "60.0 (1sec ~ 1min)");
            EXPECT_EQ(d.calendar->GetDate().GetDateOnly(), wxDateTime(1, wxDateTime::Jan, 2030));
            d.count->SetValue("1000");
            d.start_type->SetSelection(0);
        },
        wxID_CANCEL);
    // Were the dialog never found, the action would not run and the unchanged keys below would
    // prove nothing about Cancel.
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(date_enabled);
    EXPECT_EQ(stored(), written) << "Cancel stores nothing";

    // Only the count is edited, so a start type of 1 also shows that the 0 chosen before Cancel
    // did not survive.
    define([](kro_dialog_timewarp &d) { d.count->SetValue("1000"); }, kro_id_timewarp_ok);
    EXPECT_EQ(cfg->get_string(timewarp_section, "stepcount", ""), "1000");
    EXPECT_EQ(cfg->get_int(timewarp_section, "starttimetype", -1), 1);
}
