#pragma once
// A control point of a warp element: a draggable handle that carries the
// point's position (relative to its element), its texture coordinate, its
// fixed place in the element's lattice and its colour, and a list of
// animation states the keystone animation controller stores and blends.
// Stored as "Keystone2Pivot" inside its element. GUI thread only.
#include "core/kro_glstate.h"
#include "mapping/kro_animateable.h"
#include "mapping/kro_selectablepivot.h"

class kro_keystone2element;

// One animation state of a control point.
struct keystone_pivot_animateable {
    double transX = 0;
    double transY = 0;
    t_rgba color{1, 1, 1, 1};
};

class kro_keystone2pivot : public kro_animateable<keystone_pivot_animateable>,
                           public kro_selectablepivot<kro_keystone2pivot> {
public:
    explicit kro_keystone2pivot(kro_keystone2element *element);
    ~kro_keystone2pivot() override;

    // Blends the states around t (t in [k, k + 1] mixes k and k + 1); no
    // states, a negative or NaN t, or t at or beyond the count change nothing.
    // Writes the fields straight: no publish, no undo step.
    void apply_state(float t) override;
    keystone_pivot_animateable get_state() override;
    void save_states(TiXmlNode *parent) override;
    // Appends one state per element from the first "AnimateableState" on.
    void load_states(TiXmlElement *node, intptr_t context) override;

    int get_type_code() override { return 31; }
    // A press or release selects the point (Shift adds); a drag step
    // publishes after the move.
    void handle_mouse(t_widget_mouse_event &event) override;
    // The handle, 9 x 9 pixels, yellow while dragged with the selection.
    void paint() override;
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *node, intptr_t context) override;
    // ".../xposition" and ".../yposition" with a number set x or y within
    // -0.5 .. 1.5 without publishing; anything else is the widget's.
    bool receive_osc(const osc::ReceivedMessage &message, const wxString &message_id) override;

    void get_uv(double &u, double &v) const
    {
        u = u_coord;
        v = v_coord;
    }
    void set_uv(double u, double v);
    void get_grid(double &u, double &v) const
    {
        u = grid_u;
        v = grid_v;
    }
    void set_grid(double u, double v);
    t_rgba get_color() const { return color; }
    void set_color(float r, float g, float b, float a);
    // Relative to the render output: the element's position plus the point's.
    void get_absolute_position(double &x, double &y) const;
    void set_absolute_position(double x, double y);
    bool construction_shown() const;
    // Every write of the point's position, texture coordinate or colour
    // tells its element; so does each publish.
    void moved() override;
    void publish() override;

    kro_keystone2element *element;
    double u_coord = 0, v_coord = 0;
    double grid_u = 0, grid_v = 0;
    t_rgba color;
};
