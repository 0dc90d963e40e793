#pragma once
// "Dialog Grabsize": the grab width and height of a grabber in pixels, each
// from 0 to the render size. The owner presets the fields, runs it and
// reads them on OK.
#include <wx/dialog.h>

class wxSpinCtrl;

class kro_dialog_grabber : public wxDialog {
public:
    explicit kro_dialog_grabber(wxWindow *parent);
    // The current size and the ranges 0 .. render size.
    void set_fields(int width, int height, int render_width, int render_height);

    wxSpinCtrl *width_field = nullptr;
    wxSpinCtrl *height_field = nullptr;
};
