#pragma once
// The pixel-server grabber's settings: grab width and height in pixels (0 to
// 4096), the position of its lower left corner and its extents in the
// output's unit square. OK is the only button; closing the window answers
// anything but OK. The owner presets the fields, runs it and reads them on
// OK. GUI thread, modal.
#include <wx/dialog.h>

class wxSpinCtrl;
class wxTextCtrl;

class kro_dialog_pixelservergrabber : public wxDialog {
public:
    kro_dialog_pixelservergrabber(wxWindow *parent, wxWindowID id, const wxString &title,
                                  const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize);

    // A field's text as a number; text that is not one counts as 0.
    static double number_of(const wxTextCtrl &field);
    // Writes the four numbers, each as "%f".
    void set_position_fields(double x, double y, double extent_x, double extent_y);

    wxSpinCtrl *width_field = nullptr;
    wxSpinCtrl *height_field = nullptr;
    wxTextCtrl *position_x_field = nullptr;
    wxTextCtrl *position_y_field = nullptr;
    wxTextCtrl *extent_x_field = nullptr;
    wxTextCtrl *extent_y_field = nullptr;
};
