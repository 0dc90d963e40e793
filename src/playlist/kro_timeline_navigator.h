#pragma once
// The horizontal range selector of a timeline: the visible window of the
// time axis as a start and a size, both fractions of the whole axis. A press
// near an edge drags that edge (the left wins when both are in reach), a
// press inside drags the window, a double click shows everything. GUI thread
// only.
#include "widgets/kro_widget.h"

class kro_timeline_navigator : public kro_widget {
public:
    static constexpr int grab_pixels = 10;

    int get_type_code() override { return 48; }
    void handle_mouse(t_widget_mouse_event &event) override;
    void paint() override;

    double window_size = 1;
    double window_start = 0;
    int drag_mode = -1;  // -1 none, 0 left edge, 1 whole window, 2 right edge
    int press_x = 0;
    float start_at_press = 0;
    float size_at_press = 1;
};
