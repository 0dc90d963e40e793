#pragma once
// The draggable control point of the widget set: a button with a position
// (transX, transY, transZ) and a scale in its owner's drawing space. It is
// dragged alone (independent) or with every other selected pivot, keeps an
// undo history of its position, saves itself as a "Pivot" element, and
// shows its x and y as the child widgets "xposition" and "yposition", which
// move it when written.
#include <set>

#include <wx/gdicmn.h>

#include "widgets/kro_button.h"
#include "widgets/kro_undoable.h"
#include "widgets/kro_valueforwarder.h"

class kro_pivot : public kro_button, public kro_undoable<wxRealPoint> {
public:
    explicit kro_pivot(bool independent = false);
    ~kro_pivot() override;

    int get_type_code() override { return 53; }
    // A press selects (Shift adds; a press inside the selection keeps it) and
    // takes the drag origins; a drag step moves the pivot, or the whole
    // selection by the same amount, in the owner's units.
    void handle_mouse(t_widget_mouse_event &event) override;
    // "Pivot" with scale, transX, transY, transZ and the "Button" child.
    void save_xml(TiXmlNode *parent_node) override;
    // Each attribute only when present and a finite number.
    void load_xml(TiXmlElement *element, intptr_t context) override;

    void undo_step() override { step_back(); }
    void redo_step() override { step_forward(); }
    // The first snapshot is the position before the first drag.
    void on_press() override;
    void on_release() override;
    wxRealPoint capture() override { return wxRealPoint(transX, transY); }
    // Tells the command target (command code, 0, 0, 1) to re-evaluate.
    void restore(wxRealPoint snapshot) override;

    // Reports the position: (command code, value, 0, 100) to the command
    // target, and transX + home_x, transY + home_y to the two children.
    virtual void publish();
    // Draws the box as a handle of width_px x height_px pixels at the
    // position: light grey, or yellow while selected (an independent pivot
    // keeps the caller's colour); records the pixel ratios for dragging.
    void draw_handle(float width_px, float height_px, bool outline);
    void set_home(float x, float y);
    // A position written from outside (a peer, a mapping) stays within
    // [peer_lo, peer_hi] (half the owner's area beyond each edge), or the
    // unit square for a pivot clamped to it.
    void set_x_from_forwarder(float v)
    {
        transX = peer_position(double(v) - home_x);
        moved();
    }
    void set_y_from_forwarder(float v)
    {
        transY = peer_position(double(v) - home_y);
        moved();
    }
    // Called after the pivot's own paths wrote its position (a drag, a move
    // of the selection, undo, a peer, a file); a kind whose drawing keeps
    // what it made from the position learns of the change here.
    virtual void moved() {}
    float peer_position(double v) const;
    static constexpr double peer_lo = -0.5, peer_hi = 1.5;

    // A stored number of a file: a value beyond +-limit or an infinity is
    // read as the limit, a NaN leaves the field; each such read is counted
    // in clamped_reads, which the file's reader reports once. False when
    // the attribute is missing or not a number.
    static bool read_limited(const TiXmlElement &element, const char *name, double &field, double limit);
    // Positions in a file lie within +-position_limit: the float range,
    // unless a file's reader sets a tighter one for its reading (the keystone
    // file: 16 outputs; further off a point only loses the picture to float
    // rounding). Without a limit an infinity leaves the field too.
    static double position_limit;
    static long clamped_reads;

    static void begin_move_selection();
    // Moves every selected pivot to its origin plus (dx, dy); those with
    // clamp_to_unit stay inside [0, 1].
    static void move_selection_by(float dx, float dy);

    // Whether Shift is held; tests replace the window system's answer.
    static bool shift_held();
    static void set_shift_source(bool (*source)());

    // The group that is highlighted and dragged together.
    static std::set<kro_pivot *> selected_pivots;

    float scale = 1.0f;
    float transX = 0, transY = 0, transZ = 0;
    float press_x = 0, press_y = 0;
    float origin_x = 0, origin_y = 0;
    bool spare_flag_a = false, spare_flag_b = false;
    bool independent;
    float pixel_ratio_x = 1.0f, pixel_ratio_y = 1.0f;
    bool clamp_to_unit = false;
    double home_x = 0, home_y = 0;
    kro_valueforwarder<kro_pivot> xposition;
    kro_valueforwarder<kro_pivot> yposition;
};
