#pragma once
// "Stability and Performance": the log level, the crash callback, the
// settings password, the watchdog with its program and folder ("/stability/"),
// and the frame rate, VSync, output antialiasing, disk lookahead, VJ or
// mediaserver mode and texture filter ("/performance/"). The eleven keys are
// read on opening and all written on OK; only "Set password" acts at once.
// Each key takes effect where its reader reads it; the watchdog's keys are
// stored only.
#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioBox;
class wxSlider;
class wxTextCtrl;

class kro_dialogperfstab : public wxDialog {
public:
    // The title is always "Stability and Performance".
    kro_dialogperfstab(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                       const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);
    ~kro_dialogperfstab() override;

    // The stability command behind the password: loads the eleven keys
    // (values outside a control's range shown clamped), opens at the stored
    // position, and on OK stores the position and every key. Returns how the
    // dialog ended.
    static int run_settings(wxWindow *parent);

    // The program and folder fields are enabled while the watchdog is on.
    void on_watchdog(wxCommandEvent &event);
    // Asks for a new settings password and stores it at once.
    virtual void on_set_password(wxCommandEvent &event);

    wxChoice *log_level = nullptr;
    wxCheckBox *crash_callback = nullptr;
    wxButton *set_password = nullptr;
    wxCheckBox *watchdog = nullptr;
    wxTextCtrl *program_field = nullptr;
    wxTextCtrl *folder_field = nullptr;
    wxCheckBox *vsync = nullptr;
    wxSlider *frame_rate = nullptr;
    wxSlider *antialiasing = nullptr;
    wxSlider *lookahead = nullptr;
    wxRadioBox *vj_or_mediaserver = nullptr;
    wxRadioBox *rendering_mode = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};
