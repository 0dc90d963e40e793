#pragma once
// "Integer Settings": where the operator types an integer control's number
// exactly, types it as a time in one of three display formats, or enters a
// pool of numbers from which one is drawn. The dialog only collects the
// text; the integer control evaluates what comes back.
#include <wx/dialog.h>
#include <wx/string.h>

class wxButton;
class wxRadioBox;
class wxSpinCtrl;
class wxTextCtrl;
struct kro_number_settings;

class kro_dialog_intcontrol : public wxDialog {
public:
    // The title is always "Integer Settings".
    kro_dialog_intcontrol(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                          const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                          long style = wxDEFAULT_DIALOG_STYLE);

    // Brings the controls in line with the three members below; callers run
    // it after every change they make to them.
    void update_controls();
    void on_type_selected(wxCommandEvent &event);
    void on_format_selected(wxCommandEvent &event);

    // "Number from random pool" is selected.
    bool pool_mode = false;
    // The value is a time in milliseconds, typed in the display format.
    bool time_mode = false;
    // 0 "Milliseconds", 1 "Standard Time", 2 "SMTPE".
    int display_format = 0;
    // The pool text, put away while "Number" is selected.
    wxString saved_pool_text;

    wxRadioBox *select_type = nullptr;
    wxSpinCtrl *number_field = nullptr;
    wxTextCtrl *time_field = nullptr;
    wxTextCtrl *pool_field = nullptr;
    wxRadioBox *format_choice = nullptr;
    wxButton *ok_button = nullptr;

private:
    // Whether the pool field holds the pool text (rather than being cleared
    // while "Number" is selected), so that only that text is put away.
    bool pool_text_shown = true;

    wxDECLARE_EVENT_TABLE();
};

// The integer control's number settings: fills the dialog from settings in
// the control's order, runs it over parent, and on OK writes back what was
// entered (the type chosen, the three fields, the display format). False,
// changing nothing, for any other ending.
bool kro_ask_number_settings(wxWindow *parent, kro_number_settings &settings);
