/*
 * Limits a number to the control's own range before setting it, so 9 in a box of three items
 * selects index 2.
 */
#include "dialogs/kro_settingcontrols.h"

#include <algorithm>

#include <wx/radiobox.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>

void kro_show_clamped(wxSpinCtrl *control, int value)
{
    control->SetValue(std::clamp(value, control->GetMin(), control->GetMax()));
}

void kro_show_clamped(wxSlider *control, int value)
{
    control->SetValue(std::clamp(value, control->GetMin(), control->GetMax()));
}

void kro_show_clamped(wxRadioBox *control, int index)
{
    const int count = int(control->GetCount());
    // std::clamp needs low <= high, which 0 and -1 would break.
    if (count > 0)
        control->SetSelection(std::clamp(index, 0, count - 1));
}
