#pragma once
// The process-wide effect registry: the effects found in "./effects/".
#include <string>

class kro_cached_media;
class kro_media_user;
class kro_widget;

class kro_effectregistry {
public:
    kro_effectregistry();
    ~kro_effectregistry();
    kro_effectregistry(const kro_effectregistry &) = delete;
    kro_effectregistry &operator=(const kro_effectregistry &) = delete;

    // Rescans the effects folder and rebuilds the lists (main context current).
    void scan();

    // Renders the named effect for the widget: the texture name, or -33 when
    // no effect of that name exists (reported). The source medium, when
    // given, is the effect's input at the frame (below 0: its first), taken
    // for the user (the owner as the medium's user, or null); else the input
    // texture. A null widget throws "Null pointer". GUI thread, main context
    // current.
    int apply(kro_cached_media *source, unsigned input, const std::string &name, kro_widget *owner,
              kro_media_user *user, int frame, int width, int height);
};

extern kro_effectregistry *global_effectregistry;
