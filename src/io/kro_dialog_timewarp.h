#pragma once
// "Time Warp Setup": where a time warp starts (now, or at a date and time of
// day), how much faster than the show clock it runs, and for how long (a
// count of ticks that fired an event, of real or of simulated seconds). The
// texts are stored as typed; a warp parses them when it starts.
#include <wx/calctrl.h>
#include <wx/dialog.h>

class wxChoice;
class wxComboBox;
class wxRadioBox;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

// The dialog's OK and Cancel buttons; ShowModal returns the one pressed.
enum {
    kro_id_timewarp_ok = 5100,
    kro_id_timewarp_cancel = 5101,
};

class kro_dialog_timewarp : public wxDialog {
public:
    kro_dialog_timewarp(wxWindow *parent, wxWindowID id, const wxString &title,
                        const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                        long style = wxDEFAULT_DIALOG_STYLE);

    // Fills the controls from "/io/dialog_timewarp" and applies the enable
    // rule.
    void read_settings();
    // Stores the controls, in the order starttimetype, startdate, steptype,
    // warpspeed, stepcount, starttime.
    void write_settings();

    // The date and the time of day count only when "Date" is chosen.
    void on_start_type(wxCommandEvent &event);
    void apply_enable_rule();

    wxStaticBox *run_behaviour_box = nullptr;
    wxStaticBox *start_time_box = nullptr;
    wxRadioBox *start_type = nullptr;
    wxCalendarCtrl *calendar = nullptr;
    wxTextCtrl *start_time = nullptr;
    wxStaticText *speed_label = nullptr;
    wxComboBox *speed = nullptr;
    wxStaticText *count_label = nullptr;
    wxComboBox *count = nullptr;
    wxChoice *mode = nullptr;
    wxButton *ok_button = nullptr;
    wxButton *cancel_button = nullptr;

private:
    void set_properties();
    void do_layout();
};
