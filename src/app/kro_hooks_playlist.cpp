#include "app/kro_hooks.h"

#include "playlist/kro_patchreceiving_textbutton.h"

void install_playlist_hooks()
{
    // Patches dropped on a sequencer timeline; other drops go on to the hook
    // installed before, so this one comes after the lower folders' installers.
    install_sequencer_patch_drop();
}
