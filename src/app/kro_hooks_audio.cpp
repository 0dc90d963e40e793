/*
 * Tells the audio side whether the live editor tab is active.
 */
#include "app/kro_hooks.h"

#include "audio/kro_linksunten.h"
#include "show/kro_editor.h"

void install_audio_hooks()
{
    live_editor_tab_hook = [] { return !global_editor || global_editor->is_live_editor_tab_active(); };
}
