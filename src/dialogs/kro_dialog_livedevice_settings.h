#pragma once
// One live capture device's settings: its name, its state and the capture
// size and rate that live capture asks the device for. The caller fills the
// controls, runs the dialog and reads them back after OK.
//
// States: "known" (the device opened), "unknown" (not yet tried), "fail"
// (opening it failed). The operator may choose "known" or "unknown"; "fail"
// is only ever set by the caller's test.
#include <wx/dialog.h>

class wxButton;
class wxChoice;
class wxSpinCtrl;
class wxStaticText;

class kro_dialog_livedevice_settings : public wxDialog {
public:
    // The title is always "Live Devices".
    kro_dialog_livedevice_settings(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                                   const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                                   long style = wxDEFAULT_DIALOG_STYLE);

    // A chosen "fail" turns back into "unknown".
    void on_status_selected(wxCommandEvent &event);

    wxStaticText *device_name = nullptr;
    wxChoice *status = nullptr;
    wxSpinCtrl *capture_width = nullptr;
    wxSpinCtrl *capture_height = nullptr;
    wxSpinCtrl *capture_rate = nullptr;
    wxButton *ok_button = nullptr;
    wxButton *cancel_button = nullptr;
};
