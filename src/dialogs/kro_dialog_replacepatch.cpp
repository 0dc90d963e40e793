/*
 * Asks whether a patch is to be added or an existing number overwritten. The choice control
 * decides whether the number field can be edited, and on_choice keeps the two in step after each
 * pick by the operator. The caller works on both controls directly.
 */
#include "dialogs/kro_dialog_replacepatch.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

kro_dialog_replacepatch::kro_dialog_replacepatch(wxWindow *parent, wxWindowID id, const wxString &,
                                                 const wxPoint &position, const wxSize &size, long style)
    : wxDialog(parent, id, wxGetTranslation("Replace Or Create New Patch?"), position, size, style)
{
    // Three rows of three cells, filled left to right: spacers take the outer columns, and the
    // middle one, which grows, holds the text, the choice and the number.
    auto *grid = new wxFlexGridSizer(3, 3, 0, 0);
    grid->AddGrowableCol(1);
    grid->Add(20, 20);
    grid->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation("Replace specific patch or create\na new one?"),
                               wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
              0, wxALIGN_CENTER);
    grid->Add(20, 20);

    wxArrayString entries;
    // on_choice depends on this order: index 0 is "New" and index 1 is "Replace".
    entries.Add(wxGetTranslation("New"));
    entries.Add(wxGetTranslation("Replace"));
    choice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, entries);
    choice->SetSelection(0);
    grid->Add(50, 20);
    grid->Add(choice, 1, wxEXPAND);
    grid->Add(50, 20);

    number = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxSP_ARROW_KEYS, 0, 100, 0);
    // Matches the preselected "New". A caller that selects "Replace" from code must enable the
    // field too, since SetSelection sends no event and on_choice will not run.
    number->Enable(false);
    grid->Add(20, 20);
    grid->Add(number, 1, wxEXPAND);
    grid->Add(20, 20);

    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(grid, 1, wxALIGN_CENTER | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK), 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL), 0, wxALL, 5);
    main->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    SetSizer(main);
    main->Fit(this);
    Centre();

    choice->Bind(wxEVT_CHOICE, &kro_dialog_replacepatch::on_choice, this);
}

void kro_dialog_replacepatch::on_choice(wxCommandEvent &)
{
    number->Enable(choice->GetSelection() == 1);
}
