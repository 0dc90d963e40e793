/*
 * Loads a patch dropped on a timeline's button into the active track and appends a sequence
 * container for it to the owner. The installed hook is a link in a chain: a drop on another kind
 * of widget goes to the function that was there before.
 */
#include "playlist/kro_patchreceiving_textbutton.h"

#include <functional>

#include "playlist/kro_timeline.h"
#include "show/kro_patch.h"
#include "show/kro_trackmanager.h"

void kro_patchreceiving_textbutton::receive_patch(const kro_wptr<kro_patch> &patch)
{
    // Without a track manager the container is still added.
    const kro_wptr<kro_track> track = global_trackmanager ? global_trackmanager->active_track() : kro_wptr<kro_track>();
    if (global_trackmanager)
        global_trackmanager->load_patch(patch, track);
    owner->add_sequence_container(patch);
}

namespace {

// Takes drops on a patch receiver and hands every other drop on.
struct sequencer_drop {
    std::function<void(kro_patch &patch, const kro_wptr<kro_widget> &target)> previous;
    void operator()(kro_patch &patch, const kro_wptr<kro_widget> &target) const
    {
        auto *receiver = dynamic_cast<kro_patchreceiving_textbutton *>(target.get_or_null());
        if (receiver)
            receiver->receive_patch(kro_wptr<kro_patch>(&patch));
        else if (previous)
            previous(patch, target);
    }
};

}  // namespace

void install_sequencer_patch_drop()
{
    if (patch_drop_hook.target<sequencer_drop>())
        return;  // installed already
    // The present hook is copied into previous before the assignment replaces it.
    patch_drop_hook = sequencer_drop{patch_drop_hook};
}
