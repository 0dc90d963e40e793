#pragma once
// A facet of the drag-and-drop programming map: one key pair of a control
// device, drawn on the picture of its controller (a key, knob, fader, piano
// key or DMX channel). It flashes at every event of the pair, shows the
// pair's last value, whether it is mapped and what it drives; the mouse plays
// it as the hardware would (without OSC forwarding); a slider, button, track
// or patch dropped on it becomes a mapping line of the pair. GUI thread only.
#include <vector>

#include "io/kro_iobase.h"
#include "widgets/kro_maptarget.h"
#include "widgets/kro_widget.h"

// The kinds of device a face shows.
enum : int {
    facet_iotype_keyboard = 0,
    facet_iotype_midi = 1,
    facet_iotype_dmx = 2,
};

// What a facet draws.
enum : int {
    facet_button = 0,
    facet_channel = 1,  // a DMX channel
    facet_knob = 2,
    facet_fader = 3,
    facet_white_key = 4,
    facet_black_key = 5,
};

class kro_mapfacet : public kro_widget, public kro_maptarget {
public:
    kro_mapfacet() = default;
    // Joins the facets of the device's key pair; a null device (a face whose
    // device does not exist) is drawn but posts and connects nothing.
    kro_mapfacet(kro_iobase *device, int iotype, int kind, int keyA, int keyB);
    // Leaves them, when the device still exists.
    ~kro_mapfacet() override;

    int get_type_code() override { return 19; }
    void handle_mouse(t_widget_mouse_event &event) override;
    // Inside the face's unit square.
    void paint() override;
    // Builds a mapping line from the facet's key pair to the dropped widget,
    // delta, time and type from the default table, and merges it into the
    // device's map at once. Throws "Null pointer" for an empty reference.
    void connect_widget(const kro_wptr<kro_widget> &widget) override;
    // The device delivered an event of the facet's pair.
    void notify_event(float value);

    // The Shift state the mouse handling reads; null puts the keyboard's back.
    static void set_shift_source(bool (*source)());

    // The pictures of what the pair drives, refreshed every 52nd frame.
    std::vector<t_texturehandle> previews;
    int iotype = facet_iotype_keyboard;
    int kind = facet_button;
    kro_iobase *device = nullptr;
    int keyA = -33, keyB = -33;
    // Show clock of the last event or mouse move over the facet; the far
    // past before the first, so that nothing flashes at start-up.
    int event_ms = never;
    int hover_ms = 0;  // show clock of the last mouse move over the facet
    float event_value = 0;

    static constexpr int never = -(1 << 30);
};
