#pragma once
// The drag-drop IO programming map of the Preload tab: a picture of a
// control surface (keyboard, MIDI controller, DMX desk) whose regions connect
// dropped widgets to a device's events. The preload bank owns one and paints
// it while no place is open. Until its faces are built the map is an empty
// widget that draws nothing. GUI thread only.
#include "widgets/kro_widget.h"

class kro_programmablemap : public kro_widget {
public:
    kro_programmablemap();
    ~kro_programmablemap() override;

    int get_type_code() override { return 17; }
    void paint() override {}
    // The map draws its own outline.
    void draw_bbox_outline() override {}
    void command(float, float, float, float) override {}
};
