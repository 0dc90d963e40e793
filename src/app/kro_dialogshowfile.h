#pragma once
// The dialog in which the operator assembles a show-file list: one row per
// member with a label, a path box and a "..." button that picks the file.
// The path boxes are the dialog's whole state; it reads and writes no file.
#include <array>

#include <wx/dialog.h>

#include "app/kro_showfile.h"

class wxButton;
class wxStaticText;
class wxTextCtrl;

class kro_dialogshowfile : public wxDialog {
public:
    kro_dialogshowfile(wxWindow *parent, wxWindowID id, const wxString &title,
                       const wxPoint &pos = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE);

    void set_properties();
    void do_layout();

    // The boxes' texts, and setting them.
    kro_showfile_members members() const;
    void set_members(const kro_showfile_members &members);

    void on_choose_set(wxCommandEvent &event);
    void on_choose_preload(wxCommandEvent &event);
    void on_choose_playlist(wxCommandEvent &event);
    void on_choose_keystone(wxCommandEvent &event);
    void on_choose_midi(wxCommandEvent &event);
    void on_choose_dmx(wxCommandEvent &event);
    void on_choose_keyboard(wxCommandEvent &event);

    std::array<wxStaticText *, 3> headings{};
    std::array<wxStaticText *, kro_showfile_member_count> labels{};
    std::array<wxTextCtrl *, kro_showfile_member_count> path_boxes{};
    std::array<wxButton *, kro_showfile_member_count> choose_buttons{};
    wxButton *ok_button = nullptr;
    wxButton *cancel_button = nullptr;

private:
    void choose(kro_showfile_member member);

    wxDECLARE_EVENT_TABLE();
};
