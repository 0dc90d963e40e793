/*
 * Builds a dialog with three buttons, then cuts it down to what the style asks for. The message
 * constructor runs create_controls(), apply_style() and move_to_remembered_place() in that order,
 * since the style works on existing buttons and the placement needs the fitted size. kro_ask() and
 * kro_ask_labelled() keep the box on the stack, so its destructor stores the position as soon as
 * the modal loop has ended.
 */
#include "app/kro_messagebox.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/kro_config.h"
#include "core/kro_startupchecks.h"

wxBEGIN_EVENT_TABLE(kro_messagebox, wxDialog)
    EVT_BUTTON(wxID_YES, kro_messagebox::on_yes)
    EVT_BUTTON(wxID_NO, kro_messagebox::on_no)
    EVT_CLOSE(kro_messagebox::on_close)
wxEND_EVENT_TABLE()

kro_messagebox::kro_messagebox(wxWindow *parent, const wxString &message, const wxString &caption, long style,
                               const wxPoint &pos)
    : wxDialog(parent, wxID_ANY, wxEmptyString, pos, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    create_controls(wxGetTranslation(message));
    apply_style(style);
    // Has to follow create_controls(), which sets the bare title "Kroventis".
    SetTitle(wxString("Kroventis: ") + wxGetTranslation(caption));
    move_to_remembered_place();
}

kro_messagebox::kro_messagebox(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                               const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // No style is applied and no stored place is read here, but the destructor still records where
    // this box stood.
    create_controls(wxGetTranslation("Modal Question ?"));
}

kro_messagebox::~kro_messagebox()
{
    const wxPoint at = GetPosition();
    singleton_ref<kro_config> cfg;
    cfg->set_int("/dialog_message/", "posx", at.x);
    cfg->set_int("/dialog_message/", "posy", at.y);
}

void kro_messagebox::create_controls(const wxString &message)
{
    message_label = new wxStaticText(this, wxID_ANY, message);
    yes_button = new wxButton(this, wxID_YES, _("Yes"));
    no_button = new wxButton(this, wxID_NO, _("No"));
    // Has no entry in the event table: wxDialog itself ends the modal loop with wxID_CANCEL for
    // this id.
    cancel_button = new wxButton(this, wxID_CANCEL, _("Cancel"));
    SetTitle("Kroventis");

    auto *main = new wxBoxSizer(wxVERTICAL);
    auto *text_row = new wxBoxSizer(wxHORIZONTAL);
    text_row->Add(message_label, 0, wxALL, 20);
    main->Add(text_row, 0, wxALIGN_CENTER_HORIZONTAL);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(yes_button, 0, wxALL, 2);
    buttons->Add(no_button, 0, wxALL, 2);
    buttons->Add(cancel_button, 0, wxALL, 2);
    main->Add(buttons, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    // Fitted with all three buttons: a box with hidden ones keeps the width.
    SetSizer(main);
    main->Fit(this);
}

// Only these bits count: icons, centring and stay-on-top are ignored, also
// when the one-button box is chosen: wxOK without Yes, No or Cancel.
void kro_messagebox::apply_style(long style)
{
    auto make_default = [](wxButton *button) {
        button->SetDefault();
        button->SetFocus();
    };
    // The last call wins, so each later condition overrides the earlier ones: style 0 leaves Yes
    // as the default, while wxYES_NO | wxNO_DEFAULT | wxCANCEL ends with Cancel.
    make_default(yes_button);
    if (style & wxNO_DEFAULT)
        make_default(no_button);
    if (style & wxCANCEL) {
        cancel_button->Enable();
        make_default(cancel_button);
    } else {
        cancel_button->Hide();
    }
    const long ignored = wxICON_EXCLAMATION | wxICON_HAND | wxICON_QUESTION | wxICON_INFORMATION | wxICON_NONE |
                         wxICON_AUTH_NEEDED | wxCENTRE | wxSTAY_ON_TOP;
    // wxOK | wxICON_HAND passes this test; wxOK | wxCANCEL does not and keeps Yes, No and Cancel.
    // The Yes button is relabelled, not replaced, so "OK" still ends in on_yes().
    if ((style & ~ignored) == wxOK) {
        yes_button->SetLabel(_("OK"));
        make_default(yes_button);
        no_button->Hide();
        cancel_button->Hide();
    }
}

void kro_messagebox::move_to_remembered_place()
{
    wxPoint at;
    {
        singleton_ref<kro_config> cfg;
        at.y = cfg->get_int("/dialog_message/", "posy", 50);
        at.x = cfg->get_int("/dialog_message/", "posx", 50);
    }
    // A box left on a display that is gone would open out of reach.
    const wxSize size = GetSize();
    // One visible corner is enough. A box of 300 x 120 at (50, 50) is tested at (50, 50) and at
    // (349, 169), its last pixel.
    const bool seen = wxDisplay::GetFromPoint(at) != wxNOT_FOUND ||
                      wxDisplay::GetFromPoint(at + wxSize(size.x - 1, size.y - 1)) != wxNOT_FOUND;
    if (!seen) {
        wxWindow *main = main_window_hook ? main_window_hook() : nullptr;
        at = main ? main->GetPosition() : wxPoint(50, 50);
    }
    Move(at);
}

void kro_messagebox::on_yes(wxCommandEvent &)
{
    EndModal(wxID_YES);
}

void kro_messagebox::on_no(wxCommandEvent &)
{
    EndModal(wxID_NO);
}

void kro_messagebox::on_close(wxCloseEvent &event)
{
    // EndModal() is valid only while ShowModal() runs; otherwise the event goes on to wxDialog's
    // own handling.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        event.Skip();
}

int kro_ask(wxWindow *parent, const wxString &message, const wxString &caption, long style)
{
    kro_messagebox box(parent, message, caption, style);
    return box.ShowModal();
}

int kro_ask_labelled(wxWindow *parent, const wxString &message, const wxString &caption, const kro_ask_labels &labels)
{
    kro_messagebox box(parent, message, caption, wxYES_NO | wxCANCEL | wxCENTRE | wxICON_QUESTION | wxSTAY_ON_TOP);
    box.yes_button->SetLabel(wxGetTranslation(labels.yes));
    box.no_button->SetLabel(wxGetTranslation(labels.no));
    box.cancel_button->SetLabel(wxGetTranslation(labels.cancel));
    // The constructor fitted the box to its standard labels; the new ones may be wider, so it is
    // laid out and sized again before it is shown.
    box.Layout();
    box.Fit();
    return box.ShowModal();
}
