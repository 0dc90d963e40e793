#pragma once
// A wizard page that picks an existing file: a label, a text field and a
// "..." button that opens the file chooser (through the asker). GUI thread
// only.
#include <wx/filename.h>
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

class wxFilenamePage : public wxWizardPageSimple {
public:
    wxFilenamePage(wxWizard *parent, const wxString &label, const wxString &default_file, const wxString &wildcard);
    ~wxFilenamePage() override;

    // The file chooser, from the home folder; a confirmed file is shown.
    void OnBrowse(wxCommandEvent &event);
    // False, with "Please select an item", while the field is empty.
    bool TransferDataFromWindow() override;

    wxFileName file_name;
    wxString default_file;
    wxString wildcard;
    wxTextCtrl *text_ctrl = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};
