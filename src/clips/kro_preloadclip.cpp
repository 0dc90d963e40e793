#include "clips/kro_preloadclip.h"

std::function<std::unique_ptr<kro_widget>(kro_preloadclip &)> kro_preloadclip::make_embedded_layer;

kro_preloadclip::kro_preloadclip()
{
    if (make_embedded_layer)
        embedded_layer_widget = make_embedded_layer(*this);
}

kro_preloadclip::~kro_preloadclip()
{
    // The layer leaves the preload's layer users while the preload is whole.
    embedded_layer_widget.reset();
}
