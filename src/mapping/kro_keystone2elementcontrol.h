#pragma once
// The element inspector, the "Element" page of the keystone editor's side
// panel: number fields for the evaluation grade, the pivot count, the
// rotation (tenths of a degree) and the scale of the selected warp elements,
// four buttons that move them in the drawing order, "Load 3DS" and
// "Duplicate" for a single element (its projector and viewer once it holds a
// scene), and the input source of the selection: the video of the whole
// output, a track or a layer, or a test picture of a chosen size from the
// skin folder "keystone". A number field edits only the elements that share
// the first one's value; with none sharing it shows "---". The grabber
// inspectors derive from it. GUI thread only.
#include <vector>

#include <wx/arrstr.h>

#include "mapping/kro_keystone2element.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_intcontrol.h"
#include "widgets/kro_textbutton.h"

class kro_keystone2elementcontrol : public kro_widget {
public:
    enum : int {
        code_grade = 10000,
        code_pivots = 10001,
        code_rotation = 10002,
        code_scale = 10003,
        code_order_first = 10004,  // "++", "+", "-", "--"
        code_duplicate = 10008,
        code_load_3ds = 10009,
        code_viewer = 10010,
        code_projector = 10011,
        code_viewer_fov = 10012,
        code_projector_fov = 10013,
        code_texture = 10014,
        code_texture_size = 10015,
        code_track = 10016,
        code_layer = 10017,
    };
    // The test-picture scan stops at these.
    static constexpr int max_scan_depth = 8;
    static constexpr int max_scan_files = 10000;

    kro_keystone2elementcontrol();
    ~kro_keystone2elementcontrol() override;

    int get_type_code() override { return 34; }
    void handle_mouse(t_widget_mouse_event &event) override { kro_widget::handle_mouse(event); }
    void paint() override;
    void command(float code, float value, float value2, float origin) override;

    // Loads the groups and fields from the elements; an empty list only
    // empties the groups and the selection, the fields keep what they show.
    virtual void set_selection(std::vector<kro_wptr<kro_keystone2element>> &list);
    // The one selected element; empty (reported when asked) otherwise.
    kro_wptr<kro_keystone2element> single_selected_element(bool report);
    void reload_selection();
    // The grade and pivot fields where they changed, rotation and scale always.
    void apply_int_controls();
    // The pictures of the resource folder "skin/keystone" into texture_names
    // and texture_sizes.
    void scan_test_pictures();

    std::vector<kro_wptr<kro_keystone2element>> selection;
    kro_intcontrol grade_control;
    kro_intcontrol pivots_control;
    kro_intcontrol rotation_control;
    kro_intcontrol scale_control;
    kro_textbutton order_buttons[4];
    kro_textbutton load_3ds_button;
    // Copies of the element's names: they stay valid when the element goes.
    wxArrayString projector_names, viewer_names;
    kro_choice2 projector_choice;
    kro_choice2 viewer_choice;
    kro_intcontrol viewer_fov_control;
    kro_intcontrol projector_fov_control;
    kro_textbutton duplicate_button;
    wxArrayString texture_sizes;
    wxArrayString texture_names;
    kro_choice2 texture_size_choice;
    kro_choice2 texture_choice;
    wxArrayString track_names, layer_names;
    kro_choice2 track_choice;
    kro_choice2 layer_choice;
    std::vector<kro_wptr<kro_keystone2element>> same_grade, same_pivots, same_rotation, same_scale;
    int shown_grade = 0, shown_pivots = 0;
    double shown_rotation = 0;
    int shown_scale = 0;
    bool commands_enabled = true;

private:
    void apply_input_source();
    void load_3ds();
};
