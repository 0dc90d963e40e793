#pragma once
// A preload clip: the clip that waits in a place of the preload bank with
// its stored clip and layer settings until it is triggered onto a layer. Its
// embedded layer keeps the settings a copy starts with; the layer playing a
// copy writes its changes back into it. The layer belongs to the show model
// above this folder, which makes it through a hook.
//
// GUI thread only.
#include <functional>
#include <memory>

#include "clips/kro_clip.h"

class kro_preloadclip : public kro_clip {
public:
    kro_preloadclip();
    ~kro_preloadclip() override;

    int get_type_code() override { return 14; }

    // Set while the preload plays from its place.
    bool running = false;
    kro_wptr<kro_layer> embedded_layer;

    // Makes the embedded layer showing the preload (and sets embedded_layer);
    // installed at start-up. Unset, a preload has no embedded layer.
    static std::function<std::unique_ptr<kro_widget>(kro_preloadclip &preload)> make_embedded_layer;

private:
    std::unique_ptr<kro_widget> embedded_layer_widget;
};
