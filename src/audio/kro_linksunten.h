#pragma once
// The bottom-left panel: deletion area, audio channel sliders, damp
// controller, beat slider and tap button.
#include "widgets/kro_widget.h"

class kro_linksunten : public kro_widget {
public:
    kro_linksunten() = default;
    int get_type_code() override { return 4; }
};

// The one panel; null until the main canvas creates it.
extern kro_linksunten *global_linksunten;
