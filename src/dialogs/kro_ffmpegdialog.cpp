/*
 * Asks in a modal dialog how one movie file is to be played and hands back a yes or no together
 * with the state of the "Remember" tick. The constructor builds the controls; ask() runs the
 * dialog and then reads the answer from it. The buttons need no event handlers of their own: they
 * carry wxID_OK and wxID_CANCEL, on which wxDialog ends the modal loop with that identifier as its
 * result.
 */
#include "dialogs/kro_ffmpegdialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

kro_ffmpegdialog::kro_ffmpegdialog(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                   const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // This replaces the title argument, so a caller that wants its own title has to set it again
    // after construction, as ask() does.
    SetTitle(_("Load Cached or Uncached"));
    auto *top = new wxBoxSizer(wxVERTICAL);

    heading = new wxStaticText(this, wxID_ANY, _("Choose Internal vs. External Codec"), wxDefaultPosition,
                               wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    heading->SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    top->Add(heading, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 2);
    line1 = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    top->Add(line1, 0, wxEXPAND | wxALL, 5);

    auto *columns = new wxBoxSizer(wxHORIZONTAL);
    auto *left = new wxBoxSizer(wxVERTICAL);
    // An empty spacer, 180 wide, heads each of the two columns and keeps them at a least width
    // even where a translated text is short.
    left->Add(180, 5, 0);
    external_text = new wxStaticText(this, wxID_ANY, _("External Codec:\n  - No capture process\n  - Audio\n"));
    left->Add(external_text, 0, wxALL, 5);
    auto *right = new wxBoxSizer(wxVERTICAL);
    right->Add(180, 5, 0);
    internal_text = new wxStaticText(this, wxID_ANY,
                                     _("Internal Codec:\n  - Full Performance\n  - Full Speed Control incl. "
                                       "Slomo\n  - Capture process needed\n  - No Audio\n"));
    right->Add(internal_text, 0, wxALL, 5);
    columns->Add(left, 0, wxALL, 5);
    columns->Add(right, 0, wxALL, 5);
    top->Add(columns, 0, wxALL, 5);

    line2 = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    top->Add(line2, 0, wxEXPAND | wxALL, 5);
    hint = new wxStaticText(this, wxID_ANY, _("In Doubt, Choose 'External'"));
    top->Add(hint, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);
    line3 = new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    top->Add(line3, 0, wxEXPAND | wxALL, 5);

    auto *row = new wxBoxSizer(wxHORIZONTAL);
    external_button = new wxButton(this, wxID_CANCEL, _("External Codec"));
    internal_button = new wxButton(this, wxID_OK, _("Internal Codec"));
    remember_box = new wxCheckBox(this, wxID_ANY, _("Remember for this file"));
    remember_box->SetValue(true);
    row->Add(external_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    row->Add(internal_button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    row->Add(remember_box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    SetSizer(top);
    // Fits the dialog to its controls and makes that its least size, so the size argument does not
    // last. Centring follows because it needs the final size.
    top->SetSizeHints(this);
    Layout();
    Centre(wxBOTH);
    // Escape and the close box end the dialog with the default button's
    // identifier, which is the external way.
    SetEscapeId(wxID_CANCEL);
    external_button->SetDefault();
    external_button->SetFocus();
}

bool kro_ffmpegdialog::ask(const std::string &title, bool &remember)
{
    kro_ffmpegdialog dialog(nullptr, -1, wxString::FromUTF8(title));
    dialog.SetTitle(wxString::FromUTF8(title));
    const int result = dialog.ShowModal();
    // Read whatever the answer was, so the tick counts for the external way too. The end of the
    // modal loop only hides the dialog; its controls live until this function returns.
    remember = dialog.remember_box->GetValue();
    return result == wxID_OK;
}
