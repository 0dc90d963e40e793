/*
 * Builds the time warp dialog and moves its values between the controls and the configuration
 * store. The constructor creates the controls, gives them first selections and lays them out;
 * read_settings then loads the stored values, and write_settings puts the current ones back.
 * Neither is called from here, so the owner of the dialog calls the first before showing it and
 * the second once the operator has confirmed. The start type decides whether the date and time
 * controls can be used, but their values are stored either way.
 */
#include "io/kro_dialog_timewarp.h"


#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "io/kro_iotimer.h"
#include "io/kro_timewarp.h"

namespace {

// Whole seconds of the show clock, which counts in milliseconds: 5999 gives 5. Without a clock
// installed the result is 0.
int now_seconds()
{
    const int64_t ms = iotimer_clock ? iotimer_clock() : 0;
    return int(ms / 1000);
}

// Looks the texts up when the dialog is built, so the lists follow the language active at that
// moment. The order must stay as it is: selections are stored by index, not by text.
wxArrayString translated(std::initializer_list<const char *> texts)
{
    wxArrayString list;
    for (const char *text : texts)
        list.Add(wxGetTranslation(text));
    return list;
}

}  // namespace

kro_dialog_timewarp::kro_dialog_timewarp(wxWindow *parent, wxWindowID id, const wxString &title,
                                         const wxPoint &position, const wxSize &size, long style)
    : wxDialog(parent, id, title, position, size, style)
{
    // Each control is a child of the static box that surrounds it, and do_layout has to place it
    // in the sizer of that same box.
    run_behaviour_box = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Run behaviour"));
    start_time_box = new wxStaticBox(run_behaviour_box, wxID_ANY, wxGetTranslation("Start time"));
    start_type = new wxRadioBox(start_time_box, wxID_ANY, wxGetTranslation("Start time type"), wxDefaultPosition,
                                wxDefaultSize, translated({"Now", "Date"}), 0, wxRA_SPECIFY_ROWS);
    calendar = new wxCalendarCtrl(start_time_box, wxID_ANY);
    start_time = new wxTextCtrl(start_time_box, wxID_ANY, "00:00:00");
    speed_label = new wxStaticText(run_behaviour_box, wxID_ANY, wxGetTranslation("Warp speed factor"));
    speed = new wxComboBox(run_behaviour_box, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                           translated({"10.0", "60.0 (1sec ~ 1min)", "3600.0 (1sec ~ 1hr)", "86400.0 (1sec ~ 1d)"}),
                           wxCB_DROPDOWN);
    count_label = new wxStaticText(run_behaviour_box, wxID_ANY, wxGetTranslation("Run for .."));
    count = new wxComboBox(run_behaviour_box, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                           translated({"10", "100", "1000", "10000", "100000"}), wxCB_DROPDOWN);
    mode = new wxChoice(run_behaviour_box, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                        translated({"Events triggered", "Seconds real", "Seconds simulated"}));
    ok_button = new wxButton(this, kro_id_timewarp_ok, wxGetStockLabel(wxID_OK));
    cancel_button = new wxButton(this, kro_id_timewarp_cancel, wxGetStockLabel(wxID_CANCEL));
    // The buttons have ids of their own instead of wxID_OK and wxID_CANCEL. These two calls make
    // wxDialog treat them as such, so that they close the dialog and Escape works as Cancel.
    SetAffirmativeId(kro_id_timewarp_ok);
    SetEscapeId(kro_id_timewarp_cancel);

    set_properties();
    do_layout();
    start_type->Bind(wxEVT_RADIOBOX, &kro_dialog_timewarp::on_start_type, this);
}

void kro_dialog_timewarp::set_properties()
{
    SetTitle(wxGetTranslation("Time Warp Setup"));
    start_time->SetToolTip(wxGetTranslation("Enter time here, format 'hh:mm:ss'"));
    speed->SetToolTip(
        wxGetTranslation("The runtime will speed up by this factor\nto allow testing of long playlists in short time"));
    // First selections only; read_settings replaces all four.
    start_type->SetSelection(0);
    speed->SetSelection(0);
    count->SetSelection(0);
    mode->SetSelection(0);
    ok_button->SetDefault();
}

void kro_dialog_timewarp::do_layout()
{
    auto *top = new wxBoxSizer(wxVERTICAL);
    // The sizers take over the boxes made in the constructor, which must therefore exist before
    // this runs.
    auto *behaviour = new wxStaticBoxSizer(run_behaviour_box, wxVERTICAL);
    auto *start = new wxStaticBoxSizer(start_time_box, wxVERTICAL);
    start->Add(start_type, 0, wxALL | wxEXPAND, 3);
    start->Add(calendar, 1, wxALL | wxEXPAND, 3);
    start->Add(start_time, 0, wxALL | wxEXPAND, 3);
    // An empty spacer that keeps the start time box at least 180 pixels wide.
    start->Add(180, 5, 0, 0, 0);
    behaviour->Add(start, 0, wxALL | wxEXPAND, 3);
    behaviour->Add(speed_label, 0, wxLEFT | wxRIGHT | wxTOP, 3);
    behaviour->Add(speed, 0, wxALL | wxEXPAND, 3);
    behaviour->Add(count_label, 0, wxLEFT | wxRIGHT | wxTOP, 3);
    auto *run_for = new wxBoxSizer(wxHORIZONTAL);
    run_for->Add(count, 1, wxALL, 3);
    run_for->Add(mode, 1, wxALL, 3);
    behaviour->Add(run_for, 0, wxEXPAND, 0);
    top->Add(behaviour, 1, wxALL | wxEXPAND, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok_button, 0, wxALL, 5);
    buttons->Add(cancel_button, 0, wxALL, 5);
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    SetSizer(top);
    top->Fit(this);
    Layout();
}

void kro_dialog_timewarp::read_settings()
{
    singleton_ref<kro_config> cfg;
    // Any stored number other than 0 counts as "Date".
    start_type->SetSelection(cfg->get_int(timewarp_section, "starttimetype", 0) != 0 ? 1 : 0);
    speed->SetValue(wxString::FromUTF8(cfg->get_string(timewarp_section, "warpspeed", "10.0")));
    count->SetValue(wxString::FromUTF8(cfg->get_string(timewarp_section, "stepcount", "10")));
    const int run_mode = cfg->get_int(timewarp_section, "steptype", 0);
    // A stored index outside the list falls back to the first entry: with three entries, 3 or -1
    // selects 0.
    mode->SetSelection(run_mode >= 0 && run_mode < int(mode->GetCount()) ? run_mode : 0);
    start_time->SetValue(wxString::FromUTF8(cfg->get_string(timewarp_section, "starttime", "00:00:00")));
    // Without a stored date the calendar shows the clock's present day. A negative value, which
    // write_settings stores for a date it cannot express, leaves the calendar as it is.
    const int date = cfg->get_int(timewarp_section, "startdate", now_seconds());
    if (date >= 0)
        calendar->SetDate(wxDateTime(time_t(date)));
    // SetSelection sends no event, so on_start_type has not run and the rule is applied by hand.
    apply_enable_rule();
}

void kro_dialog_timewarp::write_settings()
{
    singleton_ref<kro_config> cfg;
    cfg->set_int(timewarp_section, "starttimetype", start_type->GetSelection());
    const wxDateTime date = calendar->GetDate();
    // Only the day is kept, as its local midnight; the time of day is stored apart as text.
    // Validity is tested first because an invalid wxDateTime must not be asked for its parts.
    const time_t ticks = date.IsValid() ? date.GetDateOnly().GetTicks() : time_t(-1);
    // The store takes an int, so dates before 1970 or past 2147483647 seconds (January 2038)
    // become -1, which read_settings skips.
    cfg->set_int(timewarp_section, "startdate", ticks < 0 || ticks > 0x7fffffff ? -1 : int(ticks));
    cfg->set_int(timewarp_section, "steptype", mode->GetSelection());
    // The whole text is stored, remark included: choosing the second entry stores "60.0 (1sec ~
    // 1min)", so whatever reads the key must cope with text after the number.
    cfg->set_string(timewarp_section, "warpspeed", speed->GetValue().utf8_string());
    cfg->set_string(timewarp_section, "stepcount", count->GetValue().utf8_string());
    cfg->set_string(timewarp_section, "starttime", start_time->GetValue().utf8_string());
}

void kro_dialog_timewarp::on_start_type(wxCommandEvent &event)
{
    apply_enable_rule();
    // Lets other handlers of the same event run as well.
    event.Skip();
}

void kro_dialog_timewarp::apply_enable_rule()
{
    // Index 1 is "Date" in the list given to start_type. Disabled controls keep their values, so
    // switching to "Now" and back loses nothing.
    const bool date = start_type->GetSelection() == 1;
    calendar->Enable(date);
    start_time->Enable(date);
}
