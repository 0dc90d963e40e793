#pragma once
// The framed, resizable container of the widget set: a filled and outlined
// box with a vertical scroll bar just outside its right edge and a resize
// grip at its bottom-right corner. Owners paint their own controls inside
// it, bracketed by begin_clip and end_clip, offset by get_scroll_position.
// The grip makes the panel wider and lower, never narrower than the size
// the owner last set; a double click returns to that size.
#include "widgets/kro_panelresizerpivot.h"
#include "widgets/kro_scrollbar.h"
#include "widgets/kro_widget.h"

class kro_panel : public kro_widget {
public:
    kro_panel();
    ~kro_panel() override;

    int get_type_code() override { return 23; }
    void set_x2(float x) override;
    // Sets the top edge (the base keeps y2 as the top).
    void set_y2(float y) override;
    void set_bbox(float x1, float y1, float x2, float y2) override;
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    void command(float code, float value, float value2, float origin) override;

    // Takes the current box as the designed size.
    void store_size();
    // 0 with the thumb at the top.
    float get_scroll_position();
    // Scissors to the panel's last painted rectangle, less a one-pixel inset
    // on the left and at the bottom and 11 pixels clear of the right edge.
    bool begin_clip();
    // Puts back the scissor state begin_clip found.
    void end_clip();
    // Puts the scroll bar's left edge on the panel's right edge, 20 pixels
    // wide; returns that width in UI units.
    float place_scrollbar();
    void paint_scrollbar();

    bool show_scrollbar = true;
    kro_scrollbar scrollbar;
    // Added to the scroll bar's left, right, bottom and top edges.
    double scrollbar_offset_left = 0, scrollbar_offset_right = 0;
    double scrollbar_offset_bottom = 0, scrollbar_offset_top = 0;
    int saved_scissor[4] = {0, 0, 0, 0};
    bool saved_scissor_on = false;
    // Its position is the lower-right corner it proposes; every drag step
    // reports to the panel as command (0, value, 0, -1), and the panel writes
    // the limited corner back.
    kro_panelresizerpivot grip;
    double saved_x2 = -1, saved_y1 = -1;
    double minimum_x2 = -1;
    bool lock_x = false, lock_y = false;
    // Set once a designed size was taken; until then a double click keeps the box.
    bool size_stored = false;

private:
    void place_scrollbar_box();
};
