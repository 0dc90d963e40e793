/*
 * Lets the user edit one file path for each member of a show file, by typing or through a file
 * dialog. A static table gives each member its label, button and file pattern, and the member's
 * number indexes that table, the controls and the paths alike. The caller fills the boxes with
 * set_members and reads them back with members; until then edits live only in the text boxes.
 */
#include "app/kro_dialogshowfile.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "widgets/kro_asker.h"

namespace {

// The texts are kept untranslated and go through wxGetTranslation when they are used, so the table
// does not depend on the locale being set up first.
struct row {
    const char *label;
    int button_id;
    const char *message;
    const char *pattern;
};

// In member order.
const row rows[kro_showfile_member_count] = {
    {"Set File", 6999, "Load Set", "*.krs"},
    {"Preload File", 7001, "Load Preload", "*.kropreload"},
    {"Playlist File", 7003, "Load Playlist", "*.kroplaylist"},
    {"Keystone File", 7005, "Load Keystone", "*.krokeystone2"},
    {"Midi Mapping", 7007, "Load Midi Map", "*.midimappings"},
    {"DMX Mapping", 7009, "Load DMX Map", "*.dmxmappings"},
    {"Keyboard Mapping", 7011, "Load Keyboard Map", "*.keyboardmappings"},
};

}  // namespace

// These ids repeat the button_id values of the table above. Both must change together, or a button
// loses its handler.
wxBEGIN_EVENT_TABLE(kro_dialogshowfile, wxDialog)
    EVT_BUTTON(6999, kro_dialogshowfile::on_choose_set)
    EVT_BUTTON(7001, kro_dialogshowfile::on_choose_preload)
    EVT_BUTTON(7003, kro_dialogshowfile::on_choose_playlist)
    EVT_BUTTON(7005, kro_dialogshowfile::on_choose_keystone)
    EVT_BUTTON(7007, kro_dialogshowfile::on_choose_midi)
    EVT_BUTTON(7009, kro_dialogshowfile::on_choose_dmx)
    EVT_BUTTON(7011, kro_dialogshowfile::on_choose_keyboard)
wxEND_EVENT_TABLE()

kro_dialogshowfile::kro_dialogshowfile(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &pos,
                                       const wxSize &size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog")
{
    headings[0] = new wxStaticText(this, wxID_ANY, _("File,\nif needed"), wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL);
    headings[1] = new wxStaticText(this, wxID_ANY, _("File path"));
    headings[2] = new wxStaticText(this, wxID_ANY, _("File dialog"));
    for (size_t i = 0; i < kro_showfile_member_count; ++i) {
        labels[i] = new wxStaticText(this, wxID_ANY, wxGetTranslation(rows[i].label));
        path_boxes[i] = new wxTextCtrl(this, wxID_ANY, wxEmptyString);
        choose_buttons[i] = new wxButton(this, rows[i].button_id, "...");
    }
    // The stock ids supply the button labels and wxDialog's own closing behaviour, so neither
    // button needs an entry in the event table.
    ok_button = new wxButton(this, wxID_OK);
    cancel_button = new wxButton(this, wxID_CANCEL);
    // Both calls use the controls made above, so they come after them.
    set_properties();
    do_layout();
    ok_button->SetDefault();
    ok_button->SetFocus();
}

void kro_dialogshowfile::set_properties()
{
    SetTitle(_("Showfile Dialog"));
    for (wxTextCtrl *box : path_boxes)
        box->SetMinSize(wxSize(400, -1));
}

void kro_dialogshowfile::do_layout()
{
    // Ten rows of three cells: the headings, seven members, a spacer row and the button row. An
    // eighth member needs an eleventh row.
    auto *grid = new wxFlexGridSizer(10, 3, 0, 0);
    grid->Add(headings[0], 0, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 8);
    grid->Add(headings[1], 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL);
    grid->Add(headings[2], 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL);
    for (size_t i = 0; i < kro_showfile_member_count; ++i) {
        grid->Add(labels[i], 0, wxALL | wxALIGN_CENTER_VERTICAL, 8);
        grid->Add(path_boxes[i], 0, wxALL | wxEXPAND, 2);
        grid->Add(choose_buttons[i], 0, wxALL, 2);
    }
    grid->Add(20, 20);
    grid->Add(400, 20);
    grid->Add(20, 20);
    grid->Add(20, 20);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok_button, 0, wxALL, 2);
    buttons->Add(cancel_button, 0, wxALL, 2);
    grid->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    grid->Add(20, 20);
    SetSizer(grid);
    // Fit replaces the size given to the constructor, so centring has to follow it.
    grid->Fit(this);
    Centre(wxBOTH);
}

// Returns the texts as they stand; an empty box gives an empty path, and no file is looked up.
kro_showfile_members kro_dialogshowfile::members() const
{
    kro_showfile_members out;
    for (size_t i = 0; i < kro_showfile_member_count; ++i)
        out.paths[i] = path_boxes[i]->GetValue();
    return out;
}

void kro_dialogshowfile::set_members(const kro_showfile_members &members)
{
    for (size_t i = 0; i < kro_showfile_member_count; ++i)
        path_boxes[i]->SetValue(members.paths[i]);
}

// The member picks both the table row and the box: keystone is index 3, so the dialog offers
// *.krokeystone2 and the choice lands in the fourth box.
void kro_dialogshowfile::choose(kro_showfile_member member)
{
    const row &r = rows[size_t(member)];
    kro_file_request request;
    request.title = wxGetTranslation(r.message);
    request.wildcard = r.pattern;
    request.style = wxFD_OPEN;
    request.position = wxDefaultPosition;
    kro_file_reply reply;
    // The count is tested before the first path is read. A cancelled or empty choice leaves the
    // box unchanged.
    if (!current_asker().choose_file(request, reply) || reply.paths.IsEmpty() || reply.paths[0].empty())
        return;
    path_boxes[size_t(member)]->SetValue(reply.paths[0]);
}

// The handlers differ only in the member they pass on.
void kro_dialogshowfile::on_choose_set(wxCommandEvent &)
{
    choose(kro_showfile_member::set);
}
void kro_dialogshowfile::on_choose_preload(wxCommandEvent &)
{
    choose(kro_showfile_member::preload);
}
void kro_dialogshowfile::on_choose_playlist(wxCommandEvent &)
{
    choose(kro_showfile_member::playlist);
}
void kro_dialogshowfile::on_choose_keystone(wxCommandEvent &)
{
    choose(kro_showfile_member::keystone);
}
void kro_dialogshowfile::on_choose_midi(wxCommandEvent &)
{
    choose(kro_showfile_member::midi);
}
void kro_dialogshowfile::on_choose_dmx(wxCommandEvent &)
{
    choose(kro_showfile_member::dmx);
}
void kro_dialogshowfile::on_choose_keyboard(wxCommandEvent &)
{
    choose(kro_showfile_member::keyboard);
}
