#pragma once
// What the widget set asks of the media registry above it: the skin's atlas
// texture from the texture pool, and pictures opened by name for the skin and
// the picture buttons. The registry installs these at start-up
// (kro_globalmediacache::install_widget_media); unset, no texture is given and
// nothing opens.
#include <functional>
#include <string>

class kro_cached_media;

// How far a medium opened for a widget has come.
enum class kro_widget_media_state { loading, ready, failed };

struct kro_widget_media_hooks {
    // A kept, uncompressed GL_RGBA texture of the pool; 0 when none is given.
    std::function<unsigned(int width, int height)> acquire_texture;
    // The registered medium of the name (a resources path or a file name),
    // opened first when needed; null when it cannot be opened.
    std::function<kro_cached_media *(const std::string &name)> open;
    // Whether the medium has its size yet (width and height then set) or failed.
    std::function<kro_widget_media_state(kro_cached_media *medium, int &width, int &height)> state;
    // The medium's current frame as a texture (the pool's placeholder until it
    // has one), with the fraction of it the picture covers.
    std::function<unsigned(kro_cached_media *medium, float &u_extent, float &v_extent)> frame;
};
extern kro_widget_media_hooks widget_media;
