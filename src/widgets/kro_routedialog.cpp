/*
 * Builds a modal formula editor whose box, sliders and buttons work on one text. Text events and
 * list choices only restart a timer; its tick, the Enter key and the sliders call
 * check_expression, which stops at overlong texts, compiles the rest on the dialog's own parser
 * and hands a text that compiled to the route when live apply is on. The constructor creates the
 * controls first and the parser after them, so a null parser tells the handlers that building is
 * not over. The list shows the stored favourites if there are some, otherwise the built-in
 * formulas.
 */
#include "widgets/kro_routedialog.h"

#include <algorithm>

#include <tinyxml.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/regex.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "widgets/kro_muparser.h"
#include "widgets/kro_route.h"
#include "widgets/kro_widget.h"

namespace {

enum : int {
    id_help_text = 6999,
    id_expression_box = 7000,
    id_status_line = 7001,
    id_favourites_button = 7003,
    id_check_timer = 7004,
};

const char *const section = "/routeediting/";

// Each is the formula, 25 blanks and a comment, which the route drops.
const char *const built_in_formulas[] = {
    "1.0 * x                         // the simplest - just pass",
    "1.0 - x                         // the negative",
};

// Scales 0..1 to the sliders' 0..1000 and cuts off the fraction, so 0.2505 gives 250. Numbers
// outside the range stop at the ends: -0.3 gives 0 and 1.7 gives 1000.
int slider_position(double number)
{
    return static_cast<int>(std::min(1000.0, std::max(0.0, number * 1000.0)));
}

}  // namespace

wxBEGIN_EVENT_TABLE(kro_routedialog, wxDialog)
    EVT_COMMAND_SCROLL(wxID_ANY, kro_routedialog::on_base_range_scroll)
    EVT_CHECKBOX(wxID_ANY, kro_routedialog::on_update_while_typing_toggled)
    EVT_BUTTON(id_favourites_button, kro_routedialog::on_add_to_favourites)
    EVT_TEXT(id_expression_box, kro_routedialog::on_expression_changed)
    EVT_TEXT_ENTER(id_expression_box, kro_routedialog::on_expression_changed)
    EVT_COMBOBOX(id_expression_box, kro_routedialog::on_expression_changed)
    EVT_TIMER(id_check_timer, kro_routedialog::on_check_timer)
    EVT_TEXT_MAXLEN(id_expression_box, kro_routedialog::on_too_long)
wxEND_EVENT_TABLE()

kro_routedialog::kro_routedialog(wxWindow *parent, wxWindowID id, const wxString &title,
                                 const kro_wptr<kro_route> &edited, const wxPoint &position, const wxSize &size,
                                 long style)
    : wxDialog(parent, id, title, position, size, style), check_timer(this, id_check_timer)
{
    help_text = new wxStaticText(
        this, id_help_text,
        wxGetTranslation("You can enter an expression here.\nEither you choose an expression from the list OR you "
                         "type your own.\n\nAll incoming values have the range [0..1] and all \noutgoing Values "
                         "should have the same range."));
    separator = new wxStaticLine(this, wxID_ANY);
    base_label = new wxStaticText(this, wxID_ANY, wxGetTranslation("Base"));
    range_label = new wxStaticText(this, wxID_ANY, wxGetTranslation("Range"));
    // One slider step stands for 0.001. Both sliders stay in the middle, at 0.5, when the formula
    // has no linear form to read.
    base_slider = new wxSlider(this, wxID_ANY, 500, 0, 1000);
    range_slider = new wxSlider(this, wxID_ANY, 500, 0, 1000);
    wxArrayString built_in;
    for (const char *formula : built_in_formulas)
        built_in.Add(wxGetTranslation(formula));
    // Without wxTE_PROCESS_ENTER the Enter key would not arrive as EVT_TEXT_ENTER and could press
    // the default button instead.
    expression_box = new wxComboBox(this, id_expression_box, wxString(), wxDefaultPosition, wxDefaultSize, built_in,
                                    wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    update_check = new wxCheckBox(this, wxID_ANY, wxGetTranslation("update while typing"));
    status_line = new wxTextCtrl(this, id_status_line, wxGetTranslation("Syntax OK"), wxDefaultPosition,
                                 wxDefaultSize, wxTE_READONLY);
    ok_button = new wxButton(this, wxID_OK);
    favourites_button = new wxButton(this, id_favourites_button, wxGetTranslation("OK + add to favourites"));
    cancel_button = new wxButton(this, wxID_CANCEL);

    set_properties();
    do_layout();

    route = edited;
    parser = kro_route::make_parser();
    singleton_ref<kro_config> cfg;
    update_check->SetValue(cfg->get_bool(section, "updatewhiletyping", true));
    load_favourites();

    const wxString formula = route ? route->formula : wxString();
    // ChangeValue, unlike SetValue, sends no text event, so opening the dialog starts no check. It
    // must follow load_favourites, which clears the box.
    expression_box->ChangeValue(formula);
    // Each key costs the toolkit more the longer the line: past the limit
    // keys are refused before they cost anything.
    expression_box->SetMaxLength(static_cast<unsigned long>(std::max(max_formula_length, formula.length())));
    // Called for its side effects: a route that already holds 1500 characters keeps them all in
    // the box, but both OK buttons start disabled and the status says why.
    length_allowed(formula);
    int base = 500, range = 500;
    if (read_linear_form(formula, base, range)) {
        base_slider->SetValue(base);
        range_slider->SetValue(range);
    }
}

kro_routedialog::~kro_routedialog() { check_timer.Stop(); }

void kro_routedialog::set_properties()
{
    SetTitle(wxGetTranslation("Expression Editor"));
    // Only picks the first list entry for the moment; the constructor puts the route's own formula
    // in the box afterwards.
    expression_box->SetSelection(0);
    status_line->SetMinSize(wxSize(254, 60));
    status_line->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    status_line->SetFont(wxFont(8, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxString()));
    ok_button->SetDefault();
    // The operator comes to type: the formula has the keyboard.
    expression_box->SetFocus();
}

// Needs every control to exist already. Fit comes after SetSizer because it takes the size from
// the sizer, and Centre comes last because it needs the final size.
void kro_routedialog::do_layout()
{
    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(help_text, 0, wxEXPAND | wxALL, 5);
    main->Add(separator, 0, wxEXPAND);
    // The grid fills row by row, so the two labels must be added before the two sliders for each
    // label to stand above its slider.
    auto *grid = new wxFlexGridSizer(2, 2, 5, 5);
    grid->Add(base_label, 0, wxALL, 2);
    grid->Add(range_label, 0, wxALL, 2);
    grid->Add(base_slider, 0, 0, 0);
    grid->Add(range_slider, 0, 0, 0);
    main->Add(grid, 1, wxALIGN_CENTER_HORIZONTAL);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(expression_box, 1, wxEXPAND | wxALL, 5);
    row->Add(update_check, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    main->Add(row, 1, wxEXPAND);
    main->Add(status_line, 0, wxEXPAND | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(ok_button, 0, wxALL, 5);
    buttons->Add(favourites_button, 0, wxALL, 5);
    buttons->Add(cancel_button, 0, wxALL, 5);
    main->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(main);
    main->Fit(this);
    Layout();
    Centre();
}

// A "favourite" child makes the stored list: from it on, every following
// child element gives its "expression" (empty when missing).
void kro_routedialog::load_favourites()
{
    singleton_ref<kro_config> cfg;
    // The element pointers below point into this copy, so it has to live until the loop is done.
    const TiXmlElement copy = cfg->get_section_copy(section);
    const TiXmlElement *first = copy.FirstChildElement("favourite");
    // Without a stored favourite the built-in formulas stay in the list. With one, the stored list
    // replaces them completely.
    if (!first)
        return;
    expression_box->Clear();
    for (const TiXmlElement *e = first; e; e = e->NextSiblingElement()) {
        const char *expression = e->Attribute("expression");
        expression_box->Append(expression ? wxString::FromUTF8(expression) : wxString());
    }
}

wxString kro_routedialog::get_expression() const
{
    return expression_box->GetValue();
}

// Positions 250 and 500 give "0.250 + 0.500*x". Three decimals are enough to show a single slider
// step.
wxString kro_routedialog::linear_formula(int base, int range)
{
    const float b = static_cast<float>(base * 0.001), r = static_cast<float>(range * 0.001);
    return fixed_number_text(b, 3) + " + " + fixed_number_text(r, 3) + "*x";
}

// The pattern is compiled once, on the first call. It needs a number and "*x" after the sign, so
// "1.0 - x" does not match, while "0.25 + 0.5*x" gives 250 and 500.
bool kro_routedialog::read_linear_form(const wxString &text, int &base, int &range)
{
    static const wxRegEx linear("([-+]?[0-9]*\\.?[0-9]+) *[-+] *([-+]?[0-9]*\\.?[0-9]+) *\\*x", wxRE_EXTENDED);
    if (!linear.IsValid() || !linear.Matches(text))
        return false;
    // Both numbers are converted before either result is written, which keeps the promise that a
    // failure leaves base and range untouched. ToCDouble expects a decimal point whatever the
    // locale.
    double a, b;
    if (!linear.GetMatch(text, 1).ToCDouble(&a) || !linear.GetMatch(text, 2).ToCDouble(&b))
        return false;
    base = slider_position(a);
    range = slider_position(b);
    return true;
}

// Typing and the list wait for a pause; Enter checks at once. The check
// reads the box when it runs, so a text the box held only for a moment (a
// list closed with Esc) is never what the status speaks of.
void kro_routedialog::on_expression_changed(wxCommandEvent &event)
{
    if (!parser)
        return;  // still being built
    // Three kinds of event share this handler. Enter stops the timer first, or the same text would
    // be checked a second time when the pause ends.
    if (event.GetEventType() == wxEVT_TEXT_ENTER) {
        check_timer.Stop();
        check_expression();
        return;
    }
    // StartOnce restarts a running timer, so each change moves the check back: changes at 0 ms and
    // 200 ms lead to one check at about 500 ms.
    check_timer.StartOnce(typing_pause_ms);
}

void kro_routedialog::on_check_timer(wxTimerEvent &) { check_expression(); }

void kro_routedialog::on_too_long(wxCommandEvent &)
{
    limit_reached = true;
    // A check still waiting from earlier typing would otherwise run and could replace the message
    // below.
    check_timer.Stop();
    status_line->ChangeValue(wxString::Format(
        wxGetTranslation("An expression has at most %d characters: keys past them are not taken."), int(max_formula_length)));
}

// Also switches both OK buttons back on once the text fits again. Exactly 1024 characters are
// allowed, 1025 are not.
bool kro_routedialog::length_allowed(const wxString &text)
{
    const bool allowed = text.length() <= max_formula_length;
    ok_button->Enable(allowed);
    favourites_button->Enable(allowed);
    if (!allowed)
        status_line->ChangeValue(wxString::Format(wxGetTranslation("The expression is longer than %d characters."),
                                                  int(max_formula_length)));
    return allowed;
}

void kro_routedialog::check_expression()
{
    if (!parser)
        return;
    singleton_ref<kro_config> cfg;
    if (!cfg->get_bool(section, "updatewhiletyping", true))
        return;
    const wxString text = expression_box->GetValue();
    if (!length_allowed(text))
        return;
    // Cut at the limit, the text is not what was typed: it is not applied.
    if (limit_reached && text.length() >= max_formula_length)
        return;
    // Reached only with a text below the limit or one that never hit it, so the box again holds
    // what the operator meant.
    limit_reached = false;
    // If the route has been deleted meanwhile, the check goes on with the values copied last, or
    // with 0 if there were none.
    if (const kro_route *r = route.get_or_null()) {
        x = r->x;
        millis = r->millis;
        delta = r->delta;
    }
    try {
        // The variables are members, not locals, because muParser keeps the addresses of the
        // variables bound to it. A text that does not compile throws here, so the route keeps the
        // formula it had.
        kro_route::prepare_parser(text, *parser, x, millis, delta);
    } catch (mu::Parser::exception_type &e) {
        status_line->ChangeValue(wxString::FromUTF8(e.GetMsg().c_str()));
        return;
    }
    status_line->ChangeValue("Syntax Ok.");
    if (!update_check->GetValue())
        return;
    if (kro_route *r = route.get_or_null())
        r->set_formula(text);
}

// Moving either slider rewrites the whole formula from both positions and so replaces whatever was
// typed. ChangeValue sends no event, hence the direct call of the check; the timer is stopped
// because that call already covers any change still waiting.
void kro_routedialog::on_base_range_scroll(wxScrollEvent &event)
{
    expression_box->ChangeValue(linear_formula(base_slider->GetValue(), range_slider->GetValue()));
    check_timer.Stop();
    check_expression();
    event.Skip();
}

void kro_routedialog::on_update_while_typing_toggled(wxCommandEvent &event)
{
    singleton_ref<kro_config> cfg;
    // Stored as soon as the box is clicked, so leaving with Cancel does not take it back.
    cfg->set_bool(section, "updatewhiletyping", update_check->GetValue());
    event.Skip();
}

// Every entry of the list, then the current text once more (also when it is
// in the list already): favourites only ever grow.
void kro_routedialog::on_add_to_favourites(wxCommandEvent &)
{
    // The whole list is written anew each time. With only the two built-in formulas in it, the
    // first use stores three entries: those two, which therefore stay in the list from then on,
    // and the current text.
    TiXmlElement container("favourites");
    auto add = [&container](const wxString &expression) {
        TiXmlElement favourite("favourite");
        // Written as UTF-8 because load_favourites reads it back as UTF-8. TinyXML copies the
        // string, and InsertEndChild stores a clone, so the local element may go.
        favourite.SetAttribute("expression", expression.utf8_str().data());
        container.InsertEndChild(favourite);
    };
    for (unsigned i = 0; i < expression_box->GetCount(); ++i)
        add(expression_box->GetString(i));
    add(expression_box->GetValue());
    singleton_ref<kro_config> cfg;
    cfg->replace_section_children(section, container);
    // Ends like the plain OK button, so the caller reads get_expression in the same way.
    EndModal(wxID_OK);
}
