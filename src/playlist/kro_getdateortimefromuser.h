#pragma once
// A date or a time of day for a cel's condition: the caller keeps one of the
// two controls visible, sets it, and reads it after OK.
#include <wx/dialog.h>

class wxDatePickerCtrlGeneric;
class wxTextCtrl;

class kro_getdateortimefromuser : public wxDialog {
public:
    // The title is the caller's ("Enter date", "Enter time as hh:mm:ss").
    kro_getdateortimefromuser(wxWindow *parent, wxWindowID id, const wxString &title,
                              const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                              long style = wxDEFAULT_DIALOG_STYLE);

    wxDatePickerCtrlGeneric *date_control = nullptr;
    wxTextCtrl *time_text = nullptr;
};
