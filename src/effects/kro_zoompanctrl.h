#pragma once
// The zoom and pan control in the lower right corner of the output stage's
// panel: a zoom percentage field and a square that works as a two-mode
// joystick. Pressed in its lower half and held above or below the press
// point it zooms the preview by about 5 % per frame; pressed in its upper
// half it moves the preview by 0.01 per pixel of distance per frame. A double
// click resets both. It only changes how the preview is drawn; nothing is
// stored.
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_widget.h"

class kro_zoompanctrl : public kro_widget {
public:
    kro_zoompanctrl();
    ~kro_zoompanctrl() override {}

    int get_type_code() override { return 44; }
    void paint() override;
    void handle_mouse(t_widget_mouse_event &event) override;
    // The percentage field reports (0, …, 2): its value becomes the zoom.
    void command(float code, float value, float value2, float origin) override;

    // One frame of a held button: dx, dy are the pointer's distance from the
    // press point in pixels (y upward).
    void drag_step(int dx, int dy);
    void reset_view();

    double pan_x = 0, pan_y = 0;
    double zoom_x = 1.0, zoom_y = 1.0;
    int press_x = 0, press_y = 0;
    bool zoom_mode = false;
    kro_intcontrol percent_field;
};

// Multiplies the model-view by the control's zoom, then by its pan.
void apply_widget_scale_translate(const kro_zoompanctrl &control);
