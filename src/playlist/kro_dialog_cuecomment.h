#pragma once
// The comment a cel jumps to: typed, or picked from the row comments of
// the cel's page that the caller lists. There is no Cancel button; closing
// the window or Esc gives Cancel.
#include <wx/dialog.h>

class wxComboBox;

class kro_dialog_cuecomment : public wxDialog {
public:
    // The title is always "Select Row Comment".
    kro_dialog_cuecomment(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                          const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                          long style = wxDEFAULT_DIALOG_STYLE);

    wxComboBox *comment = nullptr;
};
