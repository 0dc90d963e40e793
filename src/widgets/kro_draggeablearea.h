#pragma once
// An area widget that tracks a rubber-band rectangle dragged inside it. It
// only records where the drag started and where it now ends, in window
// pixels, as fractions of its painted rectangle, and in UI units within its
// box; subclasses decide what the rectangle means and when it is drawn.
#include "core/kro_rect.h"
#include "widgets/kro_widget.h"

class kro_draggeablearea : public kro_widget {
public:
    kro_draggeablearea() = default;

    // Press starts a one-pixel rectangle, drag moves its second corner,
    // release ends the drag and keeps the rectangle readable.
    void handle_mouse(t_widget_mouse_event &event) override;
    // Recomputes drag_fraction and drag_rect from drag_window, the last
    // painted rectangle and the box. Until the area has been painted with a
    // non-empty rectangle and has a non-empty box they keep their values.
    void update_rubber_band();
    // Draws drag_rect while a drag is in progress.
    void draw_rubber_band();
    // The base paint, then the rubber band when asked for, in the space in
    // which drag_rect is meant (the box's lower-left corner at the origin).
    void paint(bool show_rubber_band);

    bool drag_active = false;
    float drag_window[4] = {0, 0, 0, 0};    // x0, y0, x1, y1, window pixels, corners unsorted
    float drag_fraction[4] = {0, 0, 0, 0};  // the same points as fractions of the painted rectangle
    t_rect drag_rect;                       // UI units from the box's lower-left corner

    using kro_widget::paint;
};
