/*
 * Edits an integer as a plain number, a time text or a pool text, with one field enabled at a
 * time. The members pool_mode, time_mode and display_format hold the state; update_controls
 * derives the controls from them, and the radio box handlers call it again after a choice.
 * kro_ask_number_settings fills the dialog in stages, updating after each, then runs it and copies
 * the fields back after OK. The order of these stages matters, because update_controls also moves
 * the pool text between its field and saved_pool_text.
 */
#include "dialogs/kro_dialog_intcontrol.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "core/kro_timetext.h"
#include "widgets/kro_asker.h"

namespace {

enum {
    id_select_type = 10100,
    id_display_format,
};

constexpr int format_count = 3;

// Pulls a format into the range of the radio box, 0 to 2, so that 5 becomes 2 and -1 becomes 0.
int format_index(int format)
{
    return std::clamp(format, 0, format_count - 1);
}

}  // namespace

wxBEGIN_EVENT_TABLE(kro_dialog_intcontrol, wxDialog)
    EVT_RADIOBOX(id_select_type, kro_dialog_intcontrol::on_type_selected)
    EVT_RADIOBOX(id_display_format, kro_dialog_intcontrol::on_format_selected)
wxEND_EVENT_TABLE()

kro_dialog_intcontrol::kro_dialog_intcontrol(wxWindow *parent, wxWindowID id, const wxString &,
                                             const wxPoint &position, const wxSize &size, long style)
    : wxDialog(parent, id, wxGetTranslation("Integer Settings"), position, size, style)
{
    auto *group = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation("Enter Number"));
    wxWindow *inside = group->GetStaticBox();

    wxArrayString types;
    types.Add(wxGetTranslation("Number"));
    types.Add(wxGetTranslation("Number from random pool"));
    select_type = new wxRadioBox(inside, id_select_type, wxGetTranslation("Select Type"), wxDefaultPosition,
                                 wxDefaultSize, types, 1, wxRA_SPECIFY_COLS, wxDefaultValidator, "Select Type");
    number_field = new wxSpinCtrl(inside, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(150, -1),
                                  wxSP_ARROW_KEYS, 0, 100000000, 0, "number");
    number_field->SetMinSize(wxSize(150, -1));
    time_field = new wxTextCtrl(inside, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(165, 21), 0,
                                wxDefaultValidator, "time");
    time_field->SetMinSize(wxSize(165, 21));
    pool_field = new wxTextCtrl(inside, wxID_ANY, "1,2,3,3x4,2-4,5x7-9", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "pool");
    pool_field->SetToolTip(wxGetTranslation(
        "Enter eg. '1-3,4,5,2x6-8'\nThis will form a pool of numbers\nfrom which one is chosen"));
    wxArrayString formats;
    formats.Add(wxGetTranslation("Milliseconds"));
    formats.Add(wxGetTranslation("Standard Time"));
    formats.Add(wxGetTranslation("SMTPE"));
    format_choice = new wxRadioBox(inside, id_display_format, wxGetTranslation("Display Format"), wxDefaultPosition,
                                   wxDefaultSize, formats, 1, wxRA_SPECIFY_COLS, wxDefaultValidator,
                                   "Display Format");
    ok_button = new wxButton(this, wxID_OK);

    group->Add(select_type, 0, 0, 0);
    group->Add(number_field, 0, wxEXPAND | wxALL, 5);
    group->Add(time_field, 0, wxEXPAND | wxALL, 5);
    group->Add(pool_field, 0, wxEXPAND | wxALL, 5);
    group->Add(format_choice, 0, wxBOTTOM, 5);
    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(group, 1, wxEXPAND);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok_button, 0, wxALL, 5);
    main->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
    SetSizer(main);
    main->Fit(this);
    Centre();

    // With pool_mode still false, this first update moves the sample pool text into
    // saved_pool_text and empties the field. It also puts the focus in the number field, so the OK
    // button can take it only afterwards.
    update_controls();
    ok_button->SetDefault();
    ok_button->SetFocus();
}

void kro_dialog_intcontrol::update_controls()
{
    select_type->SetSelection(pool_mode ? 1 : 0);
    format_choice->SetSelection(format_index(display_format));
    // All three are disabled first, so that exactly one field is enabled at the end, whatever was
    // enabled before.
    number_field->Disable();
    time_field->Disable();
    pool_field->Disable();
    if (pool_mode) {
        pool_field->Enable();
        pool_field->SetFocus();
        // The saved copy overwrites the field here, so code that sets a pool text has to set
        // saved_pool_text as well or the text is lost at the next update.
        pool_field->ChangeValue(saved_pool_text);
        pool_text_shown = true;
        return;
    }
    if (time_mode) {
        time_field->Enable();
        time_field->SetFocus();
        time_field->SelectAll();
    } else {
        number_field->Enable();
        number_field->SetFocus();
        // The pair -1, -1 selects the whole number, so typing replaces it.
        number_field->SetSelection(-1, -1);
    }
    // Put away once: a second update while "Number" stays selected would
    // otherwise put away the emptied field and lose the pool.
    if (pool_text_shown) {
        saved_pool_text = pool_field->GetValue();
        pool_field->Clear();
        pool_text_shown = false;
    }
}

void kro_dialog_intcontrol::on_type_selected(wxCommandEvent &)
{
    pool_mode = select_type->GetSelection() == 1;
    update_controls();
}

void kro_dialog_intcontrol::on_format_selected(wxCommandEvent &)
{
    if (time_mode) {
        // The old text is turned into milliseconds before it is written anew in the chosen format,
        // which carries the value across. Outside time mode the choice is not stored, and
        // update_controls sets the radio box back to display_format.
        const int ms = parse_time_to_ms(time_field->GetValue().utf8_string());
        display_format = format_index(format_choice->GetSelection());
        time_field->ChangeValue(wxString::FromUTF8(format_time(ms, display_format)));
    }
    update_controls();
}

bool kro_ask_number_settings(wxWindow *parent, kro_number_settings &settings)
{
    kro_dialog_intcontrol dialog(parent);
    // The spin control asserts on an empty range: a minimum above the
    // maximum gives the range of the minimum alone.
    dialog.number_field->SetRange(settings.minimum, std::max(settings.minimum, settings.maximum));
    // The value has to follow the range, since the constructor's range of 0 to 100000000 would not
    // admit a negative number.
    dialog.number_field->SetValue(settings.value);
    dialog.update_controls();

    dialog.display_format = format_index(settings.display_mode);
    dialog.format_choice->SetSelection(dialog.display_format);
    dialog.time_mode = settings.time_kind;
    // A time swaps the number field for the time field and brings in the format choice; the Layout
    // below closes the gaps of hidden controls.
    dialog.format_choice->Show(settings.time_kind);
    dialog.time_field->Show(settings.time_kind);
    dialog.number_field->Show(!settings.time_kind);
    dialog.Layout();
    dialog.update_controls();

    // A control of the pool kind opens with the pool selected, and pool_mode takes precedence over
    // time_mode in update_controls.
    dialog.pool_mode = settings.pool_kind;
    dialog.select_type->Show(settings.pool_kind);
    dialog.pool_field->Show(settings.pool_kind);
    dialog.Layout();
    dialog.update_controls();

    if (settings.time_kind) {
        dialog.time_field->ChangeValue(settings.time_text);
        dialog.update_controls();
    }
    if (settings.pool_kind) {
        dialog.saved_pool_text = settings.pool_text;
        dialog.pool_field->ChangeValue(settings.pool_text);
        dialog.update_controls();
    }
    dialog.GetSizer()->Fit(&dialog);

    if (dialog.ShowModal() != wxID_OK)
        return false;
    // The pool field is empty while "Number" is selected, so pool_text comes back empty then and
    // use_pool is false. For a time, the entry is in time_text, and number is just what the hidden
    // spin control holds.
    settings.use_pool = settings.pool_kind && dialog.select_type->GetSelection() == 1;
    settings.pool_text = dialog.pool_field->GetValue();
    settings.time_text = dialog.time_field->GetValue();
    settings.number = dialog.number_field->GetValue();
    settings.display_mode = dialog.display_format;
    return true;
}
