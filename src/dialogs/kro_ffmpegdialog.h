#pragma once
// The question which way a movie file plays: "External Codec" (decoded live,
// with sound; wxID_CANCEL, the default) or "Internal Codec" (cached first,
// no sound; wxID_OK), with "Remember for this file". Any way of closing it
// but the "Internal Codec" button counts as external.
#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxStaticLine;
class wxStaticText;

class kro_ffmpegdialog : public wxDialog {
public:
    kro_ffmpegdialog(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos = wxDefaultPosition,
                     const wxSize &size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

    // Shows the dialog for the file's name; true for the internal way.
    static bool ask(const std::string &title, bool &remember);

    wxStaticText *heading = nullptr;
    wxStaticLine *line1 = nullptr;
    wxStaticText *external_text = nullptr;
    wxStaticText *internal_text = nullptr;
    wxStaticLine *line2 = nullptr;
    wxStaticText *hint = nullptr;
    wxStaticLine *line3 = nullptr;
    wxButton *external_button = nullptr;
    wxButton *internal_button = nullptr;
    wxCheckBox *remember_box = nullptr;
};
