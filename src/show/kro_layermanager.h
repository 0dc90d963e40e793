#pragma once
// The layer manager panel of the main canvas: the eight layer slots of the
// active track as a column of previews (a click selects the layer, a drag
// onto another preview swaps the two, a drag onto the bottom-left panel
// deletes it), beside them the active layer's panel, or without one the
// patch controls: how many tracks and "Create Patch". A drag from the panel
// onto the set or a patch makes a patch as well.
//
// One instance, published through global_layermanager; GUI thread only.
#include <wx/arrstr.h>

#include "show/kro_layer.h"
#include "widgets/kro_choice2.h"
#include "widgets/kro_symbolbuttons.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_widget.h"

class kro_layermanager : public kro_widget {
public:
    kro_layermanager();
    ~kro_layermanager() override;
    kro_layermanager(const kro_layermanager &) = delete;
    kro_layermanager &operator=(const kro_layermanager &) = delete;

    // The number of layer slots of every track.
    static constexpr int layers_per_track() { return 8; }

    int get_type_code() override { return 5; }
    // A drag from the panel released over the set or one of its patches
    // captures the tracks into a new patch.
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    // With origin 1: code 0 "Create Patch" (tracks as chosen), 1 and 2 two
    // and three tracks, 3 to 10 the previews of slots 0 to 7.
    void command(float code, float value, float value2, float origin) override;
    // Below 1 one of eight bands, from 1 up the slot counted from 1; selects
    // that layer of the active track (none for an empty slot or one outside).
    void set_value(float v) override;
    void paint_patch_controls();

    std::vector<kro_wptr<kro_layerpreviewbutton>> preview_buttons;  // owned
    wxArrayString track_count_names;
    kro_choice2 track_count_choice;
    kro_textbutton create_patch_button;

    // The active layer's panel in the room left of the previews, legible
    // wherever that room holds rows of 10 legible control units (see
    // layer_panel_place).
    t_layer_panel_layout panel_layout() const;

private:
    void preview_released(int slot);
};

extern kro_layermanager *global_layermanager;

// The smallest control that shows its 13-pixel text whole: 15 pixels high,
// in UI units of a canvas so many pixels wide.
float legible_control_size(int canvas_width_px);

// Where the layer manager of the box puts the active layer's panel and its
// own patch controls on a canvas so many pixels wide: the panel's layout and
// top left corner (below the patch controls when the two would share the
// top row), and the size of a control unit of the patch controls.
struct t_layer_panel_place {
    t_layer_panel_layout layout;
    float x = 0, y = 0;
    float patch_control = 0;
};
t_layer_panel_place layer_panel_place(const t_widget_box &manager, int canvas_width_px);

// The layer panel's layout in a room of width x height UI units: the
// controls as large as the panel's own proportions give, but never below
// the legible size, while rows of at least 10 control units fit across;
// the picture takes what the nine control rows leave.
t_layer_panel_layout panel_layout_in(float width, float height, float legible);
