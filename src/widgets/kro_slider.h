#pragma once
// The continuous control of the widget set: a box that shows its value as a
// filled bar and takes it from the pointer in steps of 0.001. A slider maps
// its widget value (0..1) onto its own real range loval..hival, grows to its
// expanded box while active, and starts value routes and device mappings when
// a drag from it is dropped on another control.
#include <functional>

#include "core/kro_rect.h"
#include "widgets/kro_widget.h"

class kro_layer;
class kro_track;

class kro_slider : public kro_widget {
public:
    kro_slider();
    ~kro_slider() override {}

    int get_type_code() override { return 3; }
    void set_x2(float v) override;
    void set_y2(float v) override;
    void set_bbox(float x1, float y1, float x2, float y2) override;
    void activate() override;
    void deactivate() override;
    bool is_expanded() override;
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;
    void save_xml(TiXmlNode *parent_node) override;
    void load_xml(TiXmlElement *element, intptr_t context) override;
    // The real value: loval + (hival - loval) * value.
    float get_value() override;
    // Stores the widget value, then tells the command target that a slider
    // changed (origin 4); the receiver reads the value itself.
    void set_value(float v) override;

    // The widget value under the pointer: the fraction along the longer side
    // of the painted rectangle (a square box goes by y), clamped and floored
    // to steps of 0.001.
    static float pointer_fraction(const t_widget_mouse_event &event);

    // Whether Shift is held while a drag is dropped; the window system's key
    // state unless a test put its own source in.
    static void set_shift_source(bool (*source)());

    bool horizontal = false;
    t_rect expanded_box{0, -2, 1, 4};
    t_rect normal_box{0, 0, 0, 0};
    float loval = 0;
    float hival = 1;
};

// A slider that shows an audio level as a green-yellow-red meter.
class kro_audioslider : public kro_slider {
public:
    void paint() override;

    double level = 0;  // written by the owner before painting
};

// A slider of a layer's parameter; a change is reported to the track so that
// the other layers of its transform set follow.
class kro_layerslider : public kro_slider {
public:
    // The show model's transform-set report: the track sets the same slider
    // of the other members of its transform set. Installed at start-up.
    static std::function<void(kro_layerslider &slider)> sync_transform_set_hook;

    void set_command_target(const kro_wptr<kro_widget> &target, int code) override;
    void set_value(float v) override;

    kro_wptr<kro_layer> layer;  // the command target when it is a layer
    kro_wptr<kro_track> track;  // the track it reports to, set by its owner

    // Set while a transform-set report runs, so that the other members'
    // sliders, which the track sets in turn, do not report again. One flag for
    // all layer sliders: it guards one call chain on the GUI thread.
    static bool transform_set_report_running;
};
