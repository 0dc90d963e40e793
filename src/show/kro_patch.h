#pragma once
// What a track snapshot needs of a patch: whether running clips are kept,
// the fade-in time of new layers, the clips and layers the patch created,
// and its stored element that snapshots are appended to. GUI thread only.
#include <memory>
#include <vector>

#include <tinyxml.h>

#include "widgets/kro_widget.h"

class kro_clip;
class kro_layer;

class kro_patch {
public:
    bool keep_running = false;
    int fade_in_ms = 0;
    TiXmlElement stored{"Patch"};
    std::vector<kro_wptr<kro_clip>> created_clips;
    std::vector<kro_wptr<kro_layer>> created_layers;

    void register_clip(const kro_wptr<kro_clip> &clip) { created_clips.push_back(clip); }
    void register_layer(const kro_wptr<kro_layer> &layer) { created_layers.push_back(layer); }
    void append_snapshot(const TiXmlElement &track) { stored.InsertEndChild(track); }
};
