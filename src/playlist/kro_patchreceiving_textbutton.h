#pragma once
// The drop target of a timeline: a patch released over it loads into the
// active track and becomes a new sequence container of the timeline.
#include "widgets/kro_textbutton.h"

class kro_patch;
class kro_timeline;

class kro_patchreceiving_textbutton : public kro_textbutton {
public:
    explicit kro_patchreceiving_textbutton(kro_timeline *owner) : owner(owner) {}
    int get_type_code() override { return 49; }
    // Loads the patch into the active track (as a drop on the track does),
    // then appends a container made from it to the owner timeline.
    void receive_patch(const kro_wptr<kro_patch> &patch);

    kro_timeline *owner;
};

// Adds the sequencer's branch (widgets of type 49) to the show's patch drop
// hook, keeping whatever the hook did for other targets.
void install_sequencer_patch_drop();
