/*
 * Builds a dialog with one editable drop-down and an OK button, and settles how Enter and Esc end
 * it. The list starts empty; the caller fills it and reads the text through comment.
 */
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
    // wxTE_PROCESS_ENTER sends Enter to the control as an event instead of to the default button,
    // so the handler at the end presses OK itself.
    comment = new wxComboBox(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                             wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    group->Add(comment, 0, wxEXPAND | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    auto *ok = new wxButton(box, wxID_OK);
    ok->SetDefault();
    buttons->Add(ok);
    group->Add(buttons, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(group);
    group->Fit(this);
    Layout();
    Centre(wxBOTH);
    // Without a Cancel button the toolkit would end a closed dialog with OK,
    // and would find no button for Esc: Esc closes the window, which cancels.
    SetEscapeId(wxID_CANCEL);
    // The hook sees keys before the focused control does; without Skip() no other key would reach
    // the text field.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &key) {
        if (key.GetKeyCode() == WXK_ESCAPE)
            Close();
        else
            key.Skip();
    });
    comment->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent &) { EmulateButtonClickIfPresent(wxID_OK); });
}
