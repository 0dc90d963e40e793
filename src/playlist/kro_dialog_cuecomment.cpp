#include "playlist/kro_dialog_cuecomment.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

kro_dialog_cuecomment::kro_dialog_cuecomment(wxWindow *parent, wxWindowID id, const wxString &,
                                             const wxPoint &position, const wxSize &size, long style)
    : wxDialog(parent, id, wxGetTranslation("Select Row Comment"), position, size, style)
{
    auto *group = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Enter Cue Comment"));
    wxStaticBox *box = group->GetStaticBox();
    comment = new wxComboBox(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_DROPDOWN);
    group->Add(comment, 0, wxEXPAND | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(box, wxID_OK));
    group->Add(buttons, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(group);
    group->Fit(this);
    Layout();
    Centre(wxBOTH);
    // Without a Cancel button the toolkit would end a closed dialog with OK.
    SetEscapeId(wxID_CANCEL);
}
