/*
 * Lets the user type or step a widget's value, either as 0..1 or in the widget's own range. Typed
 * and stepped input is held in text, which is applied at once when "update while typing" is
 * checked and otherwise by the update button; real_mode decides which of the widget's two values
 * is read and written. The widget is held weakly and may die while the dialog is open, so the
 * handlers either check it or run inside at_event_edge. set_widget binds a widget and fills the
 * field, and a change of mode runs it again.
 */
#include "widgets/kro_widgetdialog.h"

#include <cmath>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/kro_boundary.h"
#include "core/kro_error.h"
#include "widgets/kro_widget.h"

namespace {

enum : int {
    id_value_field = 6999,
    id_unit_range_radio = 7000,
    id_real_radio = 7002,
    id_update_button = 7004,
    id_close_button = 7006,
};

// The arrows stay in the middle of their range, every step refused, so that
// a press below never wraps into a step up.
constexpr int arrows_rest = 50;

// An event handler is a boundary: a widget that died meanwhile ("Null
// pointer") ends only this event.
template <class Work>
void at_event_edge(Work &&work)
{
    // The failure text may be null, which must not reach the %s of the log.
    kro_guarded(work, [](const char *text) { log_message("widget value dialog: %s", text ? text : "failure"); });
}

}  // namespace

wxBEGIN_EVENT_TABLE(kro_widgetdialog, wxDialog)
    EVT_RADIOBUTTON(id_unit_range_radio, kro_widgetdialog::on_mode)
    EVT_RADIOBUTTON(id_real_radio, kro_widgetdialog::on_mode)
    EVT_CHECKBOX(wxID_ANY, kro_widgetdialog::on_update_while_typing_toggled)
    EVT_BUTTON(id_update_button, kro_widgetdialog::on_update)
    EVT_BUTTON(id_close_button, kro_widgetdialog::on_close)
    EVT_TEXT(id_value_field, kro_widgetdialog::on_text)
    EVT_TEXT_ENTER(id_value_field, kro_widgetdialog::on_text)
    EVT_SPIN_UP(id_value_field, kro_widgetdialog::on_step_up)
    EVT_SPIN_DOWN(id_value_field, kro_widgetdialog::on_step_down)
    EVT_SPIN(id_value_field, kro_widgetdialog::on_step_down)
wxEND_EVENT_TABLE()

kro_widgetdialog::kro_widgetdialog(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position,
                                   const wxSize &size)
    : wxDialog(parent, id, title, position, size, wxDEFAULT_DIALOG_STYLE)
{
    // Child windows belong to their parents and wxWidgets deletes them, so the destructor has
    // nothing to free.
    notebook = new wxNotebook(this, wxID_ANY);
    page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    range_label = new wxStaticText(page, wxID_ANY, wxGetTranslation("Enter Value"));
    value_field = new wxTextCtrl(page, id_value_field, wxString(), wxDefaultPosition, wxDefaultSize,
                                 wxTE_PROCESS_ENTER);
    // The arrows raise their events under the field's identifier.
    value_arrows = new wxSpinButton(page, id_value_field, wxDefaultPosition, wxDefaultSize,
                                    wxSP_VERTICAL | wxSP_ARROW_KEYS | wxSP_WRAP);
    value_arrows->SetRange(0, 100);
    value_arrows->SetValue(arrows_rest);
    // wxRB_GROUP opens the group and the next radio button joins it, so the two must be created in
    // this order.
    unit_range_radio = new wxRadioButton(page, id_unit_range_radio, wxGetTranslation("0..1 Range"),
                                         wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    real_radio = new wxRadioButton(page, id_real_radio, wxGetTranslation("Real (eg. Framenumbers)"));
    update_check = new wxCheckBox(page, wxID_ANY, wxGetTranslation("update while typing"));
    update_button = new wxButton(page, id_update_button, wxGetTranslation("update"));
    close_button = new wxButton(this, id_close_button, wxGetTranslation("Close"));

    // The arrow keys step as the arrows do.
    value_field->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent &event) {
        const int key = event.GetKeyCode();
        if (key != WXK_UP && key != WXK_DOWN) {
            // Skipped keys go on to the text field; without this nothing could be typed.
            event.Skip();
            return;
        }
        // Sent through the dialog's own event table, so a key press ends in on_step_up or
        // on_step_down just like a click on the arrows.
        wxSpinEvent arrow(key == WXK_UP ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, id_value_field);
        arrow.SetEventObject(value_arrows);
        GetEventHandler()->ProcessEvent(arrow);
    });

    auto *grid = new wxFlexGridSizer(3, 2, 5, 5);
    auto *field = new wxBoxSizer(wxHORIZONTAL);
    field->Add(value_field, 1, wxALIGN_CENTER_VERTICAL);
    field->Add(value_arrows, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(range_label, 0, wxALL, 5);
    grid->Add(field, 0, wxALL, 5);
    grid->Add(unit_range_radio, 0, wxALL, 5);
    grid->Add(real_radio, 0, wxALL, 5);
    grid->Add(update_check, 0, wxALL, 5);
    grid->Add(update_button, 0, wxALL, 5);
    page->SetSizer(grid);
    grid->Fit(page);
    notebook->AddPage(page, wxGetTranslation("Enter Value"));
    auto *main = new wxBoxSizer(wxVERTICAL);
    main->Add(notebook, 1, wxEXPAND);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(close_button, 0, wxALL, 5);
    main->Add(row);
    SetSizer(main);
    main->Fit(this);
    Centre();

    SetTitle(wxGetTranslation("Widget Settings"));
    value_field->SetFocus();
    // Setting these controls from code raises no event, so the disabled update button and
    // real_mode are brought into line by hand.
    real_radio->SetValue(true);
    update_check->SetValue(true);
    update_button->Enable(false);
    close_button->SetDefault();
    real_mode = true;
}

kro_widgetdialog::~kro_widgetdialog() = default;

// Expects a live widget, as target is dereferenced unchecked. Whatever was typed but not applied
// is replaced by the widget's value.
void kro_widgetdialog::set_widget(kro_wptr<kro_widget> p)
{
    target = p;
    const float value = real_mode ? target->get_scaled_value() : target->get_value();
    text = format_value(value);
    show_text();
    // 0..1 is the range shown outside real mode; in real mode the widget overwrites both ends.
    double lo = 0, hi = 1;
    if (real_mode)
        target->get_range(lo, hi);
    range_label->SetLabel(wxGetTranslation("Enter Value") + "\n" + format_value(static_cast<float>(lo)) + " .. " +
                          format_value(static_cast<float>(hi)));
}

// Returns 0 when no widget is bound or it has died.
float kro_widgetdialog::current_value()
{
    kro_widget *widget = target.get_or_null();
    if (!widget)
        return 0;
    return real_mode ? widget->get_scaled_value() : widget->get_value();
}

void kro_widgetdialog::set_widget_value(float v)
{
    kro_widget *widget = target.get_or_null();
    if (!widget)
        return;
    if (real_mode)
        widget->set_scaled_value(v, true);
    else
        widget->set_value(v);
}

// Reads the number with a decimal point whatever the locale. Text that is not wholly a number,
// such as "12x" or an empty field, yields the widget's present value, so applying it leaves the
// widget where it was.
float kro_widgetdialog::parse_value(const wxString &number)
{
    double v;
    // "nan" and "inf" convert, but are no value a widget can take.
    if (number.Strip(wxString::both).ToCDouble(&v) && std::isfinite(v))
        return static_cast<float>(v);
    return current_value();
}

wxString kro_widgetdialog::format_value(float v)
{
    return fixed_number_text(v, 4);
}

void kro_widgetdialog::show_text()
{
    // ChangeValue raises no text event, unlike SetValue; with that one, showing a value would run
    // on_text and apply it again.
    value_field->ChangeValue(text);
}

void kro_widgetdialog::on_mode(wxCommandEvent &event)
{
    // Stored before the check for a target, so the chosen mode also holds for the next widget
    // bound.
    real_mode = event.GetId() != id_unit_range_radio;
    if (!target)
        return;  // nothing bound, or the widget is gone: field and label stay
    at_event_edge([this] { set_widget(target); });
}

void kro_widgetdialog::on_update_while_typing_toggled(wxCommandEvent &)
{
    // The button is needed just when typing does not apply the value itself.
    update_button->Enable(!update_check->GetValue());
    value_field->SetFocus();
}

void kro_widgetdialog::on_text(wxCommandEvent &event)
{
    // Kept even when it is not applied, since the update button and the steps start from text.
    text = event.GetString();
    if (update_check->GetValue())
        apply_text();
}

void kro_widgetdialog::on_update(wxCommandEvent &)
{
    apply_text();
}

void kro_widgetdialog::on_close(wxCommandEvent &)
{
    // Hidden, not destroyed, so the dialog keeps its mode and its widget for the next time it is
    // shown.
    Hide();
}

// Not limited here: the widget limits a 0..1 value itself.
void kro_widgetdialog::apply_text()
{
    // The field is not rewritten here, so half-typed input such as "1." stays as typed while its
    // value is applied.
    const float v = parse_value(text);
    set_widget_value(v);
    value_field->SetFocus();
}

// Moves the value in text by a hundredth of the range and holds it within the ends: with 0..250 a
// step is 2.5, and 249 stepped up stops at 250. In real mode a missing widget throws at get_range,
// so callers wrap this in at_event_edge.
void kro_widgetdialog::step(int direction)
{
    double lo = 0, hi = 1;
    if (real_mode)
        target->get_range(lo, hi);
    else if (!target)
        return;
    const float amount = static_cast<float>((hi - lo) * 0.01) * static_cast<float>(direction);
    // Starts from the text, not from the widget, so typed input not yet applied counts.
    float v = parse_value(text) + amount;
    if (v > hi)
        v = static_cast<float>(hi);
    else if (v < lo)
        v = static_cast<float>(lo);
    text = format_value(v);
    show_text();
}

void kro_widgetdialog::on_step_up(wxSpinEvent &event)
{
    // The veto keeps the arrows at their resting value.
    event.Veto();
    at_event_edge([this] {
        step(+1);
        if (update_check->GetValue()) {
            apply_text();
            show_text();
        }
    });
}

void kro_widgetdialog::on_step_down(wxSpinEvent &event)
{
    event.Veto();
    at_event_edge([this] {
        step(-1);
        if (update_check->GetValue())
            apply_text();
    });
}
