#pragma once
// The layer manager panel of the main canvas.
#include "widgets/kro_widget.h"

class kro_layermanager : public kro_widget {
public:
    kro_layermanager() = default;
    int get_type_code() override { return 5; }
};

extern kro_layermanager *global_layermanager;
