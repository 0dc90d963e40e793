#include "widgets/kro_routedialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "widgets/kro_muparser.h"
#include "widgets/kro_route.h"

namespace {
const char *const presets[] = {
    "1.0 * x",
    "1.0 - x                         // the negative",
};
}  // namespace

kro_routedialog::kro_routedialog(wxWindow *parent, wxWindowID id, const wxString &title, kro_route *route,
                                 const wxPoint &position, const wxSize &size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER), route(route)
{
    wxArrayString choices;
    for (const char *preset : presets)
        choices.Add(preset);
    expression = new wxComboBox(this, wxID_ANY, route ? route->formula : wxString(), wxDefaultPosition,
                                wxSize(420, -1), choices, wxTE_PROCESS_ENTER);
    status = new wxStaticText(this, wxID_ANY, wxString());
    apply_while_typing = new wxCheckBox(this, wxID_ANY, wxGetTranslation("update while typing"));

    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation("Formula (variables x, millis, delta):")), 0,
               wxALL, 6);
    sizer->Add(expression, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    sizer->Add(status, 0, wxEXPAND | wxALL, 6);
    sizer->Add(apply_while_typing, 0, wxLEFT | wxRIGHT, 6);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 6);
    SetSizerAndFit(sizer);

    expression->Bind(wxEVT_TEXT, &kro_routedialog::on_text, this);
    expression->Bind(wxEVT_COMBOBOX, &kro_routedialog::on_text, this);
}

wxString kro_routedialog::get_expression() const
{
    return expression->GetValue();
}

void kro_routedialog::set_expression(const wxString &text)
{
    expression->ChangeValue(text);
    check_expression();
}

wxString kro_routedialog::get_status() const
{
    return status->GetLabel();
}

void kro_routedialog::on_text(wxCommandEvent &)
{
    check_expression();
}

void kro_routedialog::check_expression()
{
    singleton_ref<kro_config> cfg;
    if (!route || !cfg->get_bool("/routeediting/", "updatewhiletyping", true))
        return;
    const wxString text = expression->GetValue();
    try {
        route->prepare_parser(text, route->get_parser());
    } catch (mu::Parser::exception_type &e) {
        status->SetLabel(wxString::FromUTF8(e.GetMsg().c_str()));
        return;
    }
    status->SetLabel("Syntax Ok.");
    if (apply_while_typing->GetValue())
        route->set_formula(text);
}
