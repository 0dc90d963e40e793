#pragma once
// A small modeless dialog, "Widget Settings", that types the value of one
// widget as a number: in its 0..1 range or in its real units (its real range,
// frame numbers for example), with arrows that step by a hundredth of the
// range and an option to apply the value while it is typed. "Close" only
// hides it. The widget is held weakly: once it is gone, nothing is applied.
//
// The value field is a text control with a spin button beside it for the
// arrows: a native spin control would rewrite its text as its own integer on
// Enter and on focus loss. The arrows' own position never changes.
#include <wx/dialog.h>

#include "widgets/kro_ptrbase.h"

class kro_widget;
class wxButton;
class wxCheckBox;
class wxCommandEvent;
class wxNotebook;
class wxPanel;
class wxRadioButton;
class wxSpinButton;
class wxSpinEvent;
class wxStaticText;
class wxTextCtrl;

class kro_widgetdialog : public wxDialog {
public:
    kro_widgetdialog(wxWindow *parent, wxWindowID id, const wxString &title = wxString(),
                     const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);
    ~kro_widgetdialog() override;

    // Binds the dialog to the widget and shows its value in the current
    // mode; throws "Null pointer" for an empty pointer.
    void set_widget(kro_wptr<kro_widget> p);
    // The bound widget's value in the current mode; 0 without one.
    float current_value();
    // Sets the bound widget's value in the current mode; nothing without one.
    void set_widget_value(float v);
    // The text as a number (decimal point in any locale), else the current
    // value.
    float parse_value(const wxString &text);
    // "%.4f", with a decimal point in any locale.
    static wxString format_value(float v);

    kro_wptr<kro_widget> target;
    wxStaticText *range_label = nullptr;
    wxTextCtrl *value_field = nullptr;
    wxSpinButton *value_arrows = nullptr;
    wxRadioButton *unit_range_radio = nullptr;
    wxRadioButton *real_radio = nullptr;
    wxCheckBox *update_check = nullptr;
    wxButton *update_button = nullptr;
    wxPanel *page = nullptr;
    wxNotebook *notebook = nullptr;
    wxButton *close_button = nullptr;
    bool real_mode = true;
    wxString text;

private:
    void on_mode(wxCommandEvent &event);
    void on_update_while_typing_toggled(wxCommandEvent &event);
    void on_text(wxCommandEvent &event);
    void on_update(wxCommandEvent &event);
    void on_close(wxCommandEvent &event);
    void apply_text();
    // One hundredth of the range up (+1) or down (-1), limited to it; throws
    // "Null pointer" in real mode without a widget.
    void step(int direction);
    void on_step_up(wxSpinEvent &event);
    void on_step_down(wxSpinEvent &event);
    // Shows text in the field without raising a text event.
    void show_text();

    wxDECLARE_EVENT_TABLE();
};
