#pragma once
// The small modal question for two real numbers, X and Y: the caller writes
// both texts, shows the dialog and reads the texts back after OK. The dialog
// neither checks nor converts them. Its title is always "Enter values".
#include <wx/dialog.h>

class wxButton;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class kro_dialog_enterrealvalue : public wxDialog {
public:
    kro_dialog_enterrealvalue(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                              const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);

    wxStaticBox *group_box = nullptr;
    wxStaticText *label_x = nullptr;
    wxTextCtrl *text_x = nullptr;
    wxStaticText *label_y = nullptr;
    wxTextCtrl *text_y = nullptr;
    wxButton *button_ok = nullptr;
    wxButton *button_cancel = nullptr;
};

// Shows the dialog over parent with the texts x and y; true on OK, with the
// texts as the user left them.
bool kro_enter_two_values(wxWindow *parent, wxString &x, wxString &y);
