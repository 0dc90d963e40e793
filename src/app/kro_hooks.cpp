/*
 * Runs the folders' installers in a fixed order and finds the main canvas through the running
 * application, with null at the first missing link.
 */
#include "app/kro_hooks.h"

#include <wx/app.h>

#include "app/kroApp.h"
#include "app/kroFrame.h"

kroGLCanvas *hooked_main_canvas()
{
    auto *app = dynamic_cast<kroApp *>(wxApp::GetInstance());
    return app && app->main_frame ? app->main_frame->canvas : nullptr;
}

void install_upward_hooks()
{
    install_widget_hooks();
    install_audio_hooks();
    install_media_hooks();
    install_clip_hooks();
    install_effect_hooks();
    install_show_hooks();
    install_io_hooks();
    install_osc_hooks();
    install_playlist_hooks();
}
