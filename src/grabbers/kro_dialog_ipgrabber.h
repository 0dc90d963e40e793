#pragma once
// "Network Grabber Settings": the grab width and height in pixels (0 to
// 4096) and the grab rectangle as position, width and height in output
// coordinates. The owner presets the fields, runs it and reads them on OK.
#include <wx/dialog.h>

class wxSpinCtrl;
class wxTextCtrl;

class kro_dialog_ipgrabber : public wxDialog {
public:
    explicit kro_dialog_ipgrabber(wxWindow *parent);
    // A grabber that has a size: the size shown and fixed, the rectangle
    // from its corners.
    void set_fields(int width, int height, double x, double y, double rect_width, double rect_height);
    // A field's decimal number; text that is not one counts as 0.
    static double number_of(const wxTextCtrl *field);

    wxSpinCtrl *width_spin = nullptr;
    wxSpinCtrl *height_spin = nullptr;
    wxTextCtrl *x_text = nullptr;
    wxTextCtrl *y_text = nullptr;
    wxTextCtrl *width_text = nullptr;
    wxTextCtrl *height_text = nullptr;
};
