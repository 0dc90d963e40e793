#pragma once
// "About Kroventis": a notebook of three pages, "Hints" (the welcome of the
// settings area and the legend of the marks that settings labels carry),
// "License" (the text of "license.txt" of the resources folder: the
// program's terms and the notices of the libraries it links) and "About"
// (the version and the libraries of this build). The caller moves it to
// dialog_position("About") and stores the place on OK only.
#include <string>

#include <wx/dialog.h>

class wxNotebook;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

class kro_dialog_about : public wxDialog {
public:
    // The title is always "About Kroventis"; the size 900 x 600.
    kro_dialog_about(wxWindow *parent, wxWindowID id = wxID_ANY, const wxString &title = wxString(),
                     const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                     long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);

    // The pages' texts.
    static wxString hints_text();
    static wxString about_text();
    // The licence file's text; a line saying it is missing when it cannot be read.
    static std::string read_license_text();

    wxNotebook *notebook = nullptr;
    wxPanel *hints_page = nullptr;
    wxPanel *license_page = nullptr;
    wxPanel *about_page = nullptr;
    wxStaticText *hints_label = nullptr;
    // Editable; what the operator types there is not kept.
    wxTextCtrl *license_field = nullptr;
    wxStaticText *about_label = nullptr;

private:
    std::string license;
};
