/*
 * Builds a small form with two text fields and offers a function that runs it.
 * kro_enter_two_values creates the dialog on the stack, fills the fields from the caller's strings
 * and writes them back only after OK. OK and Cancel carry the standard ids, so wxDialog ends the
 * modal loop without a handler here.
 */
#include "dialogs/kro_dialog_enterrealvalue.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

kro_dialog_enterrealvalue::kro_dialog_enterrealvalue(wxWindow *parent, wxWindowID id, const wxString &,
                                                     const wxPoint &position, const wxSize &size)
    : wxDialog(parent, id, wxGetTranslation("Enter values"), position, size, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    group_box = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Enter two float values"), wxDefaultPosition,
                                wxDefaultSize, 0, "groupBox");
    auto *box = new wxStaticBoxSizer(group_box, wxVERTICAL);
    // Takes the member pointers by reference, so one call creates caption and field, stores both
    // in the dialog and adds their line to the box.
    auto row = [&](const char *label, wxStaticText *&caption, wxTextCtrl *&field) {
        caption = new wxStaticText(group_box, wxID_ANY, wxGetTranslation(label), wxDefaultPosition, wxDefaultSize, 0,
                                   "staticText");
        field = new wxTextCtrl(group_box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "text");
        auto *line = new wxBoxSizer(wxHORIZONTAL);
        line->Add(caption, 0, wxALIGN_CENTER_VERTICAL, 0);
        line->Add(field, 0, wxALL, 5);
        box->Add(line, 1, wxALIGN_CENTER_HORIZONTAL);
    };
    row("X:", label_x, text_x);
    row("Y:", label_y, text_y);
    button_ok = new wxButton(group_box, wxID_OK, wxGetTranslation("OK"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "button");
    button_cancel = new wxButton(group_box, wxID_CANCEL, wxGetTranslation("Cancel"), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "button");
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(button_ok, 0, wxALL, 5);
    buttons->Add(button_cancel, 0, wxALL, 5);
    box->Add(buttons, 0, wxEXPAND);
    SetSizer(box);
    // The window shrinks or grows to its contents here, whatever size was passed in.
    box->Fit(this);
    Layout();
    Centre(wxBOTH);
}

bool kro_enter_two_values(wxWindow *parent, wxString &x, wxString &y)
{
    kro_dialog_enterrealvalue dialog(parent);
    dialog.text_x->SetValue(x);
    dialog.text_y->SetValue(y);
    // On any other ending x and y keep what the caller passed. After OK they may hold an empty
    // text or one that is no number, so the caller has to check before converting.
    if (dialog.ShowModal() != wxID_OK)
        return false;
    x = dialog.text_x->GetValue();
    y = dialog.text_y->GetValue();
    return true;
}
