#pragma once
// How a settings dialog moves its values between the configuration store and
// its controls: one binding per control, naming the section, the key and the
// default of the read. Loading shows the stored value in the control (a
// number outside the control's range shows clamped, so that OK writes the
// clamped value back; a list index outside its items keeps the selection the
// dialog was built with); storing writes the control's value under the key
// it was read from. The control's window name is its key, or section and key
// where the dialog has the key in more than one section.
#include <string>
#include <vector>

class kro_config;
class wxWindow;

struct kro_setting_binding {
    enum class kind {
        check,           // wxCheckBox: bool
        spin,            // wxSpinCtrl: int, clamped into its range
        slider,          // wxSlider: int, clamped into its range
        radio_box,       // wxRadioBox: int, the selected index
        text,            // wxTextCtrl or wxComboBox: the text as typed
        choice_by_text,  // wxChoice: the selected item's text ("" for none);
                         // the default is the first item ("" for none)
        choice_index,    // wxChoice: int, the selected index
        percent_slider,  // wxSlider of 0 to 100: double from 0 to 1
        radio_button,    // the wxRadioButton of a pair that stands for 1
    };
    kind what;
    std::string section;
    std::string key;
    wxWindow *control;
    int int_default = 0;
    double double_default = 0.0;
    std::string text_default;
    // False for keys the dialog only reads (their defaults still written).
    bool stored = true;
};

// The slider position of a fraction, in hundredths cut toward zero; a
// fraction that is a whole number of hundredths (0.29) shows as that number,
// though the double is a hair below it.
int kro_percent_of(double fraction);
// The fraction a slider position in hundredths stands for.
double kro_fraction_of(int percent);

void kro_load_setting(kro_config &cfg, const kro_setting_binding &binding);
void kro_store_setting(kro_config &cfg, const kro_setting_binding &binding);

// Names every bound control by its key, or by section and key (the section
// ending in "/") where the key stands in more than one section.
void kro_name_bound_controls(const std::vector<kro_setting_binding> &bindings);
