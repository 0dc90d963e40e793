#pragma once
// A wizard page that picks a folder: a label, a text field and a "..."
// button that opens the folder chooser (through the asker). The folder picked
// with "..." is remembered across runs as "lastdirname" of
// "/filesaving/lastfile/wxfolderwizard"; text typed into the field is the
// page's folder as well. GUI thread only.
#include <wx/string.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

class wxFolderPage : public wxWizardPageSimple {
public:
    wxFolderPage(wxWizard *parent, const wxString &label);
    ~wxFolderPage() override;

    // The folder chooser; a confirmed folder is shown and remembered at once.
    void OnBrowse(wxCommandEvent &event);
    // Takes the field's text as the folder; false (the wizard stays) when it
    // is empty.
    bool TransferDataFromWindow() override;

    wxTextCtrl *text_ctrl = nullptr;
    wxString folder;
    wxString config_section;

private:
    wxDECLARE_EVENT_TABLE();
};
