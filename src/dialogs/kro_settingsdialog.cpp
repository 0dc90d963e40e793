/*
 * Arranges the notebook and buttons with nested sizers, which the dialog then owns.
 */
#include "dialogs/kro_settingsdialog.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

void kro_settings_dialog_layout(wxDialog &dialog, wxNotebook &notebook)
{
    // The stock ids give the buttons their standard labels and let wxDialog's own handlers close
    // the dialog.
    auto *ok = new wxButton(&dialog, wxID_OK);
    auto *cancel = new wxButton(&dialog, wxID_CANCEL);
    ok->SetDefault();
    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(&notebook, 1, wxEXPAND);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(cancel, 0, wxALL, 5);
    main->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    dialog.SetSizer(main);
}
