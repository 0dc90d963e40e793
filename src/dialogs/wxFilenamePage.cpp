/*
 * Keeps a file name in step with a text field that the user can fill by typing or through the
 * chooser. Browsing writes the field first and then file_name; leaving the page reads the field
 * again, so later typing wins over an earlier pick.
 */
#include "dialogs/wxFilenamePage.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/utils.h>

#include "dialogs/kro_wizardchooser.h"
#include "widgets/kro_asker.h"

// wxID_ANY matches whichever button event reaches the page; its one button has no fixed id.
wxBEGIN_EVENT_TABLE(wxFilenamePage, wxWizardPageSimple)
    EVT_BUTTON(wxID_ANY, wxFilenamePage::OnBrowse)
wxEND_EVENT_TABLE()

wxFilenamePage::wxFilenamePage(wxWizard *parent, const wxString &label, const wxString &default_file,
                               const wxString &wildcard)
    : wxWizardPageSimple(parent), default_file(default_file), wildcard(wildcard)
{
    text_ctrl = kro_lay_out_chooser_page(*this, label, wxString());
}

wxFilenamePage::~wxFilenamePage() = default;

void wxFilenamePage::OnBrowse(wxCommandEvent &)
{
    kro_file_request request;
    request.title = wxGetTranslation("Select file");
    request.folder = wxGetHomeDir();
    request.file = default_file;
    request.wildcard = wildcard;
    request.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    kro_file_reply reply;
    // Cancelling, or a reply without paths, leaves the field and file_name as they were.
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty())
        return;
    text_ctrl->SetValue(reply.paths[0]);
    file_name = wxFileName(text_ctrl->GetValue());
}

bool wxFilenamePage::TransferDataFromWindow()
{
    if (!text_ctrl->GetValue().empty()) {
        file_name = wxFileName(text_ctrl->GetValue());
        return true;
    }
    current_asker().message_box(wxGetTranslation("Please select an item"), "Message", wxOK | wxCENTRE);
    return false;
}
