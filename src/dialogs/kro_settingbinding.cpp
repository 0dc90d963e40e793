/*
 * Copies values between the configuration store and wx controls, one binding per call. The
 * binding's kind selects both the typed config call and the control class that the pointer is cast
 * to, so the two have to agree: most of the casts are unchecked. Loading and storing mirror each
 * other case by case, with fractions turned into slider positions and back by the two percent
 * functions. Naming the controls is a separate pass over the whole list, because a name depends on
 * which keys occur more than once.
 */
#include "dialogs/kro_settingbinding.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "core/kro_config.h"
#include "dialogs/kro_settingcontrols.h"

namespace {

// Adds the slash only where it is missing, so "/a" and "/a/" both give "/a/"; an empty section
// gives "/".
std::string section_with_slash(const std::string &section)
{
    return !section.empty() && section.back() == '/' ? section : section + "/";
}

// The text kind covers two control classes, hence the run-time test; a control of neither class
// reads as empty text.
wxString text_of(wxWindow *control)
{
    if (auto *combo = dynamic_cast<wxComboBox *>(control))
        return combo->GetValue();
    if (auto *field = dynamic_cast<wxTextCtrl *>(control))
        return field->GetValue();
    return wxString();
}

void show_text(wxWindow *control, const wxString &text)
{
    // ChangeValue sets the field without sending a text event, so loading does not look like
    // typing to a handler.
    if (auto *combo = dynamic_cast<wxComboBox *>(control))
        combo->SetValue(text);
    else if (auto *field = dynamic_cast<wxTextCtrl *>(control))
        field->ChangeValue(text);
}

}  // namespace

int kro_percent_of(double fraction)
{
    // 1e-9 of a hundredth lifts 0.29 * 100 = 28.999999999999996 to 29 and
    // leaves 0.555 at 55.
    const double hundredths = fraction * 100.0;
    // The nudge takes the sign of the value, so negatives behave alike: -0.29 gives -29, not -28.
    return int(std::trunc(hundredths + (hundredths < 0 ? -1e-9 : 1e-9)));
}

double kro_fraction_of(int percent)
{
    // The divisor is a double; integer division would turn 29 into 0 instead of 0.29.
    return percent / 100.0;
}

void kro_load_setting(kro_config &cfg, const kro_setting_binding &b)
{
    using kind = kro_setting_binding::kind;
    switch (b.what) {
    case kind::check:
        // A check box has no default field of its own: a nonzero int_default stands for true.
        static_cast<wxCheckBox *>(b.control)->SetValue(cfg.get_bool(b.section, b.key, b.int_default != 0));
        break;
    case kind::spin:
        kro_show_clamped(static_cast<wxSpinCtrl *>(b.control), cfg.get_int(b.section, b.key, b.int_default));
        break;
    case kind::slider:
        kro_show_clamped(static_cast<wxSlider *>(b.control), cfg.get_int(b.section, b.key, b.int_default));
        break;
    case kind::percent_slider:
        // The clamp comes after the conversion: a stored 1.5 becomes 150 and shows as 100 on a
        // slider of 0 to 100.
        kro_show_clamped(static_cast<wxSlider *>(b.control),
                         kro_percent_of(cfg.get_double(b.section, b.key, b.double_default)));
        break;
    case kind::radio_box: {
        auto *box = static_cast<wxRadioBox *>(b.control);
        const int index = cfg.get_int(b.section, b.key, b.int_default);
        // With three items only 0 to 2 are selected; the sign is tested before the cast to
        // unsigned.
        if (index >= 0 && unsigned(index) < box->GetCount())
            box->SetSelection(index);
        break;
    }
    case kind::choice_index: {
        auto *choice = static_cast<wxChoice *>(b.control);
        const int index = cfg.get_int(b.section, b.key, b.int_default);
        if (index >= 0 && unsigned(index) < choice->GetCount())
            choice->SetSelection(index);
        break;
    }
    case kind::radio_button:
        // 0 (or less) leaves the pair's other button selected, as built.
        if (cfg.get_int(b.section, b.key, b.int_default) > 0)
            static_cast<wxRadioButton *>(b.control)->SetValue(true);
        break;
    case kind::text:
        show_text(b.control, wxString::FromUTF8(cfg.get_string(b.section, b.key, b.text_default)));
        break;
    case kind::choice_by_text: {
        auto *choice = static_cast<wxChoice *>(b.control);
        // An empty list has no item 0 to read, so the default is then empty text.
        const std::string first = choice->IsEmpty() ? std::string() : choice->GetString(0).utf8_string();
        const wxString name = wxString::FromUTF8(cfg.get_string(b.section, b.key, first));
        // The search respects case. A name not in the list gives wxNOT_FOUND, which clears the
        // selection.
        choice->SetSelection(choice->FindString(name, true));
        break;
    }
    }
}

void kro_store_setting(kro_config &cfg, const kro_setting_binding &b)
{
    if (!b.stored)
        return;
    using kind = kro_setting_binding::kind;
    switch (b.what) {
    case kind::check:
        cfg.set_bool(b.section, b.key, static_cast<wxCheckBox *>(b.control)->GetValue());
        break;
    case kind::spin:
        cfg.set_int(b.section, b.key, static_cast<wxSpinCtrl *>(b.control)->GetValue());
        break;
    case kind::slider:
        cfg.set_int(b.section, b.key, static_cast<wxSlider *>(b.control)->GetValue());
        break;
    case kind::percent_slider:
        cfg.set_double(b.section, b.key, kro_fraction_of(static_cast<wxSlider *>(b.control)->GetValue()));
        break;
    case kind::radio_box:
        cfg.set_int(b.section, b.key, static_cast<wxRadioBox *>(b.control)->GetSelection());
        break;
    case kind::choice_index:
        // With nothing selected this writes wxNOT_FOUND, -1, which loading later ignores as out of
        // range.
        cfg.set_int(b.section, b.key, static_cast<wxChoice *>(b.control)->GetSelection());
        break;
    case kind::radio_button:
        cfg.set_int(b.section, b.key, static_cast<wxRadioButton *>(b.control)->GetValue() ? 1 : 0);
        break;
    case kind::text:
        cfg.set_string(b.section, b.key, text_of(b.control).utf8_string());
        break;
    case kind::choice_by_text: {
        auto *choice = static_cast<wxChoice *>(b.control);
        const int selected = choice->GetSelection();
        // GetString needs a valid index, so the case of no selection is handled before it.
        cfg.set_string(b.section, b.key, selected == wxNOT_FOUND ? std::string() : choice->GetString(selected).utf8_string());
        break;
    }
    }
}

void kro_name_bound_controls(const std::vector<kro_setting_binding> &bindings)
{
    // Counting has to finish before the first name is set, since a repeat may come late in the
    // list. With "size" bound in "/a" and "/b/", the names become "/a/size" and "/b/size"; a key
    // bound once keeps its bare name.
    std::map<std::string, int> sections_of_key;
    for (const kro_setting_binding &b : bindings)
        ++sections_of_key[b.key];
    for (const kro_setting_binding &b : bindings) {
        const std::string name = sections_of_key[b.key] > 1 ? section_with_slash(b.section) + b.key : b.key;
        b.control->SetName(wxString::FromUTF8(name));
    }
}
