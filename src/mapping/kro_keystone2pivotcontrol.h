#pragma once
// The control-point inspector, the "Pivot" page of the keystone editor's
// side panel: it shows what the selected control points have in common and
// edits them together. From the selection it forms five groups (points
// sharing one u, one v, one x, one y, and all of them); each edit reaches
// exactly one group, so that editing u changes only points that already
// share one u. Three pages: "Pos" (the position in output pixels), "UV" (the
// texture coordinate, typed into the spin control bound to the Hor or Ver
// button, or in pixels of the picture) and "Color". GUI thread only.
#include <vector>

#include <wx/arrstr.h>

#include "core/kro_glstate.h"
#include "mapping/kro_keystone2pivot.h"
#include "widgets/kro_button.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_colorpicker.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_spinctrl.h"
#include "widgets/kro_textbutton.h"

class kro_panel;

class kro_keystone2pivotcontrol : public kro_button {
public:
    // Command codes of the children.
    enum : int {
        code_hor = 0,
        code_ver = 1,
        code_spin = 2,
        code_pixel_x = 3,
        code_pixel_y = 4,
        code_pixel_u = 5,
        code_pixel_v = 6,
        code_color = 7,
    };

    kro_keystone2pivotcontrol();
    ~kro_keystone2pivotcontrol() override;

    int get_type_code() override { return 32; }
    void handle_mouse(t_widget_mouse_event &event) override { kro_widget::handle_mouse(event); }
    void paint() override;
    void command(float code, float value, float value2, float origin) override;

    // The selected points in the selection's order: the groups, the fields'
    // ranges and values, the buttons and the colour.
    void set_selection(const std::vector<kro_wptr<kro_keystone2pivot>> &points);

    wxArrayString page_names;
    kro_choice2 page_choice;
    kro_spinctrl spin_control;
    kro_textbutton hor_button;
    kro_textbutton ver_button;
    kro_intcontrol pixel_u_field;
    kro_intcontrol pixel_v_field;
    kro_intcontrol pixel_x_field;
    kro_intcontrol pixel_y_field;
    kro_colorpicker color_picker;

    // 0: the spin control edits the Hor button (u), 1: the Ver button (v).
    int edit_mode = 0;
    // False only while set_selection fills the controls: their echoes then
    // change the inspector's values, never the points.
    bool ready = true;
    std::vector<kro_wptr<kro_keystone2pivot>> same_u, same_v, all_points, same_x, same_y;
    t_rgba color;
    double common_u = 0, common_v = 0;
    double x_pixel = 0, y_pixel = 0;
    // The side panel the page slides with; none: no sliding.
    kro_panel *side_panel = nullptr;

private:
    // Binds the spin control to the button, takes its value as the common
    // coordinate, shows it in the pixel field and writes it into the group.
    void take_coordinate(int axis);
    // The coordinate into the button (without an echo) and into the group.
    void take_pixel_coordinate(int axis);
    void write_coordinate(int axis);
};
