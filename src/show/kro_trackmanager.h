#pragma once
// The track manager panel of the main canvas.
#include "widgets/kro_widget.h"

class kro_trackmanager : public kro_widget {
public:
    kro_trackmanager() = default;
    int get_type_code() override { return 13; }
};

extern kro_trackmanager *global_trackmanager;
