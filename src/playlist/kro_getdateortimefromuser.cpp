/*
 * Lays out a date picker, a time field and the OK and Cancel buttons in one static box. The
 * controls are public, and the dialog neither checks nor converts the time text, so that is left
 * to the caller.
 */
#include "playlist/kro_getdateortimefromuser.h"

#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/generic/datectrl.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

kro_getdateortimefromuser::kro_getdateortimefromuser(wxWindow *parent, wxWindowID id, const wxString &title,
                                                     const wxPoint &position, const wxSize &size, long style)
    : wxDialog(parent, id, title, position, size, style)
{
    auto *group = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Enter date, enter time"));
    wxStaticBox *box = group->GetStaticBox();
    // The invalid default date makes the picker start at today; wxDP_SHOWCENTURY shows the year
    // with four digits.
    date_control = new wxDatePickerCtrlGeneric(box, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                               wxDP_SHOWCENTURY);
    group->Add(date_control, 0, wxALL, 5);
    // Without wxTE_PROCESS_ENTER the field would send no wxEVT_TEXT_ENTER, and the handler bound
    // below would not run.
    time_text = new wxTextCtrl(box, wxID_ANY, "00:00:00", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    group->Add(time_text, 0, wxALL, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto *ok = new wxButton(box, wxID_OK);
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(box, wxID_CANCEL), 0, wxALL, 5);
    group->Add(buttons, 1, wxEXPAND, 0);
    SetSizer(group);
    group->Fit(this);
    Layout();
    Centre(wxBOTH);
    // Return in the time field presses OK.
    time_text->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent &) { EmulateButtonClickIfPresent(wxID_OK); });
}
