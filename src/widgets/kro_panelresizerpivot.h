#pragma once
// The resize grip in the lower-right corner of a panel: an independent pivot
// whose position the panel reads as its new lower-right corner after every
// drag step (command code, value, 0, -1 to the command target).
#include "widgets/kro_pivot.h"

class kro_panelresizerpivot : public kro_pivot {
public:
    kro_panelresizerpivot() : kro_pivot(true) {}
    void handle_mouse(t_widget_mouse_event &event) override;
    // A dark red triangle in the grip's box, 20 x 20 pixels at its position.
    void paint() override;
};
