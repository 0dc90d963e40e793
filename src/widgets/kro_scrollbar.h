#pragma once
// A slider drawn as a rounded track with a rounded thumb whose length shows
// how much of a longer content is visible. It also takes the mouse wheel:
// the dispatcher hands it every raw mouse event of the main canvas, and the
// scroll bar the mouse last moved over or was released on (the wheel target)
// acts on it.
#include "widgets/kro_eventdispatcher.h"
#include "widgets/kro_slider.h"

class wxMouseEvent;

class kro_scrollbar : public kro_slider, public kro_eventreceiver<wxMouseEvent> {
public:
    kro_scrollbar();
    ~kro_scrollbar() override;

    int get_type_code() override { return 22; }
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    // With a thumb shorter than the track, v is the pointer's track fraction
    // and is mapped relative to the press point, so that the thumb follows
    // the pointer.
    void set_value(float v) override;
    // Wheel steps of 0.1 while this scroll bar is the wheel target.
    virtual void handle_event(wxMouseEvent &event);
    void handle(wxMouseEvent &event) override { handle_event(event); }

    // Ignored unless both are above 0.
    void set_extent(int visible, int total);

    float visible_extent = 0;
    float total_extent = 0;
    float thumb_fraction = 1.0f;  // 0.1 .. 1
    float press_point = 1.0f;     // track fraction under the pointer at the last press

    static kro_scrollbar *wheel_target();
};
