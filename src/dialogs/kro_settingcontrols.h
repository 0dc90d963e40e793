#pragma once
// Stored values shown in the controls of the settings dialogs. A value from
// an edited or older configuration file may lie outside a control's range:
// it is shown clamped into the range (a radio box asserts on an index it
// does not have), so that OK writes the clamped value back.
class wxRadioBox;
class wxSlider;
class wxSpinCtrl;

void kro_show_clamped(wxSpinCtrl *control, int value);
void kro_show_clamped(wxSlider *control, int value);
// An index outside the items selects the nearest item.
void kro_show_clamped(wxRadioBox *control, int index);
