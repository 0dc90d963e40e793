/*
 * Builds a dialog that asks for a column and a row, with Ok and Cancel. Both values start at 0,
 * and the controls keep them within 0 to 100; the code here only lays them out and does not act on
 * them.
 */
#include "playlist/kro_dialog_insertplaylist.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

kro_dialog_insertplaylist::kro_dialog_insertplaylist(wxWindow *parent, wxWindowID id, const wxString &,
                                                     const wxPoint &position, const wxSize &size, long style)
    : wxDialog(parent, id, wxGetTranslation("Insert Playlist"), position, size, style)
{
    // The controls below take the static box as parent, not the dialog, as wxWidgets advises for
    // what lies inside such a box.
    auto *group = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Insertion Point"));
    wxStaticBox *box = group->GetStaticBox();
    // Two cells a row, filled in the order of the Add() calls, so each label must come right
    // before its field.
    auto *grid = new wxFlexGridSizer(2, 2, 5, 5);
    grid->Add(new wxStaticText(box, wxID_ANY, wxGetTranslation("Column")), 0, wxALIGN_CENTER_VERTICAL);
    column = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 100, 0);
    grid->Add(column);
    grid->Add(new wxStaticText(box, wxID_ANY, wxGetTranslation("Row")), 0, wxALIGN_CENTER_VERTICAL);
    row = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 100, 0);
    grid->Add(row);
    group->Add(grid, 1, wxEXPAND | wxALL, 10);

    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto *ok = new wxButton(box, wxID_OK, wxGetTranslation("Ok"));
    buttons->Add(ok, 0, wxALL, 2);
    buttons->Add(new wxButton(box, wxID_CANCEL, wxGetTranslation("Cancel")), 0, wxALL, 2);
    group->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    SetSizer(group);
    group->Fit(this);
    Layout();
    Centre(wxBOTH);
    ok->SetDefault();
    // The keyboard starts on Ok and not in the column field, so Enter or Space at once accepts the
    // values as they stand.
    ok->SetFocus();
}
