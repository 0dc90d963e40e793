#pragma once
// A small modeless window telling what a longer load is doing: two lines of
// text and a progress bar in a framed group. It has no buttons and cannot be
// closed by the operator; the caller sets the lines and the bar, repaints it
// with Update() (the caller does not return to the event loop meanwhile) and
// destroys it when the work is done.
#include <wx/dialog.h>

class wxGauge;
class wxStaticText;

class kro_progressdialog : public wxDialog {
public:
    kro_progressdialog(wxWindow *parent, wxWindowID id, const wxString &title,
                       const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE);

    wxStaticText *label_1 = nullptr;
    wxGauge *gauge = nullptr;
    wxStaticText *label_2 = nullptr;

private:
    void on_close(wxCloseEvent &event);

    wxDECLARE_EVENT_TABLE();
};
