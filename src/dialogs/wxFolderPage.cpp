/*
 * Holds a folder that starts from the configuration, or from the home folder when none is stored,
 * and changes by browsing or typing. Browsing also writes it back to the configuration; typed text
 * reaches the folder member only when the page is confirmed, and is not stored.
 */
#include "dialogs/wxFolderPage.h"

#include <wx/intl.h>
#include <wx/utils.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "dialogs/kro_wizardchooser.h"
#include "widgets/kro_asker.h"

wxBEGIN_EVENT_TABLE(wxFolderPage, wxWizardPageSimple)
    EVT_BUTTON(wxID_ANY, wxFolderPage::OnBrowse)
wxEND_EVENT_TABLE()

wxFolderPage::wxFolderPage(wxWizard *parent, const wxString &label)
    : wxWizardPageSimple(parent), config_section("/filesaving/lastfile/wxfolderwizard")
{
    {
        // The block ends the config reference's life before the controls are built.
        singleton_ref<kro_config> cfg;
        folder = wxString::FromUTF8(cfg->get_string(config_section.utf8_string(), "lastdirname",
                                                    wxGetHomeDir().utf8_string()));
    }
    text_ctrl = kro_lay_out_chooser_page(*this, label, folder);
}

wxFolderPage::~wxFolderPage() = default;

void wxFolderPage::OnBrowse(wxCommandEvent &)
{
    // The chooser works on a copy holding the current folder, so cancelling leaves the member
    // untouched.
    wxString chosen = folder;
    if (!current_asker().choose_folder(wxGetTranslation("Select a new directory"), chosen))
        return;
    folder = chosen;
    text_ctrl->SetValue(folder);
    singleton_ref<kro_config> cfg;
    cfg->set_string(config_section.utf8_string(), "lastdirname", folder.utf8_string());
}

bool wxFolderPage::TransferDataFromWindow()
{
    const wxString typed = text_ctrl->GetValue();
    if (typed.empty())
        return false;
    folder = typed;
    return true;
}
