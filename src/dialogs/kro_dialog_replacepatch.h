#pragma once
// The question before a new patch is stored while patches exist: add it as
// a new patch ("New") or overwrite the patch with the given number
// ("Replace"). The caller reaches the choice and the number field, sets the
// field's range and value, and reads both after OK.
#include <wx/dialog.h>

class wxChoice;
class wxSpinCtrl;

class kro_dialog_replacepatch : public wxDialog {
public:
    // The title is always "Replace Or Create New Patch?".
    kro_dialog_replacepatch(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                            const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                            long style = wxDEFAULT_DIALOG_STYLE);

    // The number field is enabled only while "Replace" is chosen.
    void on_choice(wxCommandEvent &event);

    wxChoice *choice = nullptr;
    wxSpinCtrl *number = nullptr;
};
