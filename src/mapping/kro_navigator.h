#pragma once
// The zoom and pan overview of the keystone editor: it shows the editor's
// picture faintly, marks the visible part of the canvas as a rectangle and
// lets the operator choose it: a rubber band zooms into the dragged part, a
// drag inside the rectangle pans, a double click shows everything, and its
// buttons step back and forward through its own history of views, zoom in
// and out and pan by a tenth. The editor applies apply_view_transform before
// it draws its canvas. The history is the navigator's alone: the main menu's
// Undo and Redo never reach it. GUI thread only.
#include "core/kro_rect.h"
#include "widgets/kro_draggeablearea.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_undoable.h"

struct t_kro_navigator_undo_struct {
    t_rect view, clamped_view, full_view, view_pixels;
    double offset_x = 0, offset_y = 0, zoom = 1;
};

class kro_navigator : public kro_draggeablearea, public kro_undoable<t_kro_navigator_undo_struct> {
public:
    // Command codes of the buttons.
    enum : int {
        code_back = 0,
        code_forward = 1,
        code_zoom_in = 2,
        code_zoom_out = 3,
        code_pan_right = 4,
        code_pan_left = 5,
        code_pan_down = 6,
        code_pan_up = 7,
    };

    // The caption's text size and its baseline's height over the
    // navigator's bottom edge in pixels, above the buttons there.
    static constexpr int caption_size = 13;
    static constexpr int caption_lift = 16;

    kro_navigator();
    ~kro_navigator() override;

    int get_type_code() override { return 39; }
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override { render(); }
    void render();
    // Only releases (origin 1) of the buttons act.
    void command(float code, float value, float value2, float origin) override;

    // Scale by zoom, then translate by the offsets.
    void apply_view_transform();
    // clamped_view, view_pixels, zoom and the offsets from view.
    void update_view();
    // The whole canvas, zoom 1, no offsets; a history step.
    void reset_view();

    t_kro_navigator_undo_struct capture() override;
    void restore(t_kro_navigator_undo_struct snapshot) override;

    unsigned background_texture = 0;
    double background_extent[2] = {0, 0};
    t_rect view{0, 0, 1, 1};
    t_rect clamped_view{0, 0, 1, 1};
    t_rect full_view{0, 0, 1, 1};
    t_rect view_pixels;
    bool panning = false;
    int last_mouse_x = 0, last_mouse_y = 0;
    double offset_x = 0, offset_y = 0;
    double zoom = 1.0;
    kro_stepnextbutton forward_button;
    kro_stepprevbutton back_button;
    kro_addbutton zoom_in_button;
    kro_subtractbutton zoom_out_button;
    // Directions 2, 3, 0, 1 (right, left, up, down by the arrows' symbols).
    kro_arrowbutton arrow_buttons[4];

private:
    // A step of the navigator's own history, told to no undo manager.
    void record_step() { record(kro_wptr<kro_widget>()); }
};
