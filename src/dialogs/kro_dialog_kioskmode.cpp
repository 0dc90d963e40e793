/*
 * Shows a modal dialog that lists prepared shows and offers a password-checked way out of kiosk
 * mode. The constructor builds the controls, fills entries through read_entries and gives the list
 * control one row per entry in the same order. That shared index is how the handlers get from the
 * selected row to its description or command. Both buttons end the dialog with wxID_OK, so the
 * return code does not tell a caller whether leaving was granted; leave_granted does.
 */
#include "dialogs/kro_dialog_kioskmode.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "core/kro_error.h"
#include "core/kro_xmlreader.h"
#include "dialogs/kro_password_protector.h"
#include "io/kro_iobase.h"

namespace {

enum { id_show_list = 6301, id_select, id_end_kiosk_mode };

// TinyXML returns null for a missing attribute, and building a std::string from null is undefined,
// so null becomes empty text here.
std::string attribute(const TiXmlElement &element, const char *name)
{
    const char *value = element.Attribute(name);
    return value ? value : "";
}

}  // namespace

const char *const kro_dialog_kioskmode::file_name = "kioskmode.xml";

wxBEGIN_EVENT_TABLE(kro_dialog_kioskmode, wxDialog)
    EVT_CHOICE(id_show_list, kro_dialog_kioskmode::on_show_selected)
    EVT_BUTTON(id_select, kro_dialog_kioskmode::on_select)
    EVT_BUTTON(id_end_kiosk_mode, kro_dialog_kioskmode::on_end_kiosk_mode)
wxEND_EVENT_TABLE()

std::vector<t_kiosk_mode_entry> kro_dialog_kioskmode::read_entries(const std::string &path, std::string &why)
{
    std::vector<t_kiosk_mode_entry> found;
    TiXmlDocument document;
    // An empty why is the sign of success, so a root without children gives an empty list that
    // does not count as a failure.
    why = kro_read_xml_file(path, document);
    if (!why.empty())
        return found;
    const TiXmlElement *root = document.RootElement();
    if (!root) {
        why = "holds no root element";
        return found;
    }
    // Element names are not looked at. An element with only EntryTitle="Gala" becomes {"Gala", "",
    // ""}.
    for (const TiXmlElement *entry = root->FirstChildElement(); entry; entry = entry->NextSiblingElement())
        found.push_back({attribute(*entry, "EntryTitle"), attribute(*entry, "EntryCommand"),
                         attribute(*entry, "EntryDescription")});
    return found;
}

kro_dialog_kioskmode::kro_dialog_kioskmode(wxWindow *parent, wxWindowID id, const wxString &,
                                           const wxPoint &position, const wxSize &size, long style)
    : wxDialog(parent, id, wxGetTranslation("Kiosk Mode"), position, size, style)
{
    auto *select_box = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Select show"));
    auto *leave_box = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Leave Kiosk Mode"));
    show_list = new wxChoice(select_box, id_show_list);
    show_list->SetMinSize(wxSize(300, -1));
    description = new wxTextCtrl(select_box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY);
    description->SetMinSize(wxSize(300, 200));
    select_button = new wxButton(select_box, id_select, wxGetTranslation("Select"));
    password_field = new wxTextCtrl(leave_box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxTE_PASSWORD);
    end_button = new wxButton(leave_box, id_end_kiosk_mode, wxGetTranslation("End Kiosk Mode"));

    auto *select_sizer = new wxStaticBoxSizer(select_box, wxVERTICAL);
    select_sizer->Add(show_list, 0, wxALL | wxEXPAND, 5);
    select_sizer->Add(description, 1, wxALL | wxEXPAND, 5);
    select_sizer->Add(select_button, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    auto *leave_sizer = new wxStaticBoxSizer(leave_box, wxHORIZONTAL);
    leave_sizer->Add(password_field, 1, wxALL | wxEXPAND, 5);
    leave_sizer->Add(end_button, 0, wxALL, 5);
    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(select_sizer, 1, wxEXPAND);
    main->Add(leave_sizer, 0, wxEXPAND);
    SetSizer(main);
    main->Fit(this);
    Centre();

    std::string why;
    entries = read_entries(file_name, why);
    if (!why.empty())
        log_error(std::string("Kiosk show list ") + file_name + " not read: " + why);
    // Rows must be appended in the order of entries, because the handlers use the selected row as
    // an index into that vector.
    for (const t_kiosk_mode_entry &entry : entries)
        show_list->Append(wxString::FromUTF8(entry.title));
    if (!entries.empty()) {
        // SetSelection sends no choice event, so on_show_selected does not run and the first
        // description is put in by hand.
        show_list->SetSelection(0);
        description->SetValue(wxString::FromUTF8(entries.front().description));
    }
}

void kro_dialog_kioskmode::on_show_selected(wxCommandEvent &)
{
    const int at = show_list->GetSelection();
    // GetSelection gives -1 when nothing is selected; testing for that first keeps the cast from
    // turning it into a huge index.
    if (entries.empty() || at < 0 || size_t(at) >= entries.size())
        return;
    description->Clear();
    description->SetValue(wxString::FromUTF8(entries[size_t(at)].description));
}

void kro_dialog_kioskmode::on_select(wxCommandEvent &)
{
    const int at = show_list->GetSelection();
    if (entries.empty() || at < 0 || size_t(at) >= entries.size())
        return;
    // The password is asked after the row check, so an empty list never prompts. A refusal returns
    // without EndModal and leaves the dialog open.
    if (!kro_password_protector::guard())
        return;
    const std::string &command = entries[size_t(at)].command;
    // An entry without a command runs nothing but still closes the dialog as chosen.
    if (!command.empty())
        io_simulate_commands(command);
    EndModal(wxID_OK);
}

void kro_dialog_kioskmode::on_end_kiosk_mode(wxCommandEvent &)
{
    kro_password_protector lock(GetParent(), -1, wxEmptyString);
    lock.set_entered_text(password_field->GetValue());
    // The result is kept in the dialog because a wrong password closes it with the same wxID_OK as
    // a right one.
    leave_granted = lock.check();
    EndModal(wxID_OK);
}
