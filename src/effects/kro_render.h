#pragma once
// The output stage widget: composes the final output texture of each frame.
#include <functional>

#include "widgets/kro_widget.h"

// What the output stage asks of the show model above it; unset, nothing.
struct kro_render_hooks {
    // Brings every track's clips up to date and composes each track.
    std::function<void()> render_tracks;
};
extern kro_render_hooks render_hooks;

class kro_render : public kro_widget {
public:
    kro_render() = default;
    int get_type_code() override { return 7; }
    // Binds the final output texture as the current 2D texture (none yet: 0).
    void bind_output_texture();
    // Each frame, output window shown or not: the tracks' pictures first.
    void render_frame();
    // The generated mix program is rebuilt before the next output frame (a
    // track's wipe mode changed).
    void rebuild_mix_program() { mix_program_stale = true; }

    // The output offset frames back (offset below 0) or the current output.
    // The stage keeps no history yet: the caller's current picture.
    static unsigned history_texture(int offset, unsigned current) { return (void)offset, current; }
    // The averaged luminance of the output picture, 0..1 (none measured yet).
    static double output_luminance() { return 0.0; }

    bool mix_program_stale = true;
};

extern kro_render *global_render;
