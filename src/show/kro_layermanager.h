#pragma once
// The layer manager panel of the main canvas.
#include "widgets/kro_widget.h"

class kro_layermanager : public kro_widget {
public:
    kro_layermanager() = default;
    int get_type_code() override { return 5; }
    // A drag from the panel released over the set or one of its patches
    // captures the tracks into a new patch.
    void handle_mouse(t_widget_mouse_event &event) override;
};

extern kro_layermanager *global_layermanager;
