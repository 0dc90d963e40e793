#pragma once
// The output stage widget: composes the final output texture of each frame.
#include "widgets/kro_widget.h"

class kro_render : public kro_widget {
public:
    kro_render() = default;
    int get_type_code() override { return 7; }
    // Binds the final output texture as the current 2D texture (none yet: 0).
    void bind_output_texture();
};

extern kro_render *global_render;
