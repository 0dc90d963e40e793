#include "app/kro_hooks.h"

#include <algorithm>

#include "core/kro_framestate.h"
#include "dialogs/kro_ffmpegdialog.h"
#include "effects/kro_render.h"
#include "media/kro_codecchoice.h"
#include "media/kro_compressthread.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_livecapture.h"
#include "media/kro_previewable.h"
#include "osc/kro_osc.h"
#include "show/kro_editor.h"
#include "show/kro_trackmanager.h"

void install_media_hooks()
{
    // Opened files become clips in the editor.
    kro_globalmediacache::open_clip_hook = [](kro_cached_media *medium, int x, int y) {
        if (!global_editor)
            return;
        const float unit = 17.0f / float(std::max(1, canvas_width));
        const float at[2] = {float(x) * unit, float(y) * unit};
        global_editor->create_clip_for_media(medium, x >= 0 && y >= 0 ? at : nullptr);
    };

    // A warmed pool holds the render-size texture of every track.
    kro_globalmediacache::track_count = [] { return global_trackmanager ? global_trackmanager->track_count() : 0u; };

    // The compressor's work shows on the editor's Capture page and goes out
    // as the remote reply.
    compression_hooks.tasks_changed = [](const std::map<kro_cached_media *, t_cachetask> &tasks) {
        if (global_editor)
            global_editor->set_compression_tasks(tasks);
    };
    compression_hooks.progress = [](const kro_compressthread::progress_report &report) {
        if (global_editor)
            global_editor->update_compression_progress(report.medium, report.done, report.total);
    };
    compression_hooks.send_reply = [](const void *packet, std::size_t size) {
        if (global_osc)
            global_osc->send_reply(packet, size);
    };
    // Previews asked for over OSC go back as replies.
    previewable_hooks.osc_running = [] { return global_osc != nullptr; };
    previewable_hooks.send_reply = [](const void *packet, std::size_t size) {
        if (global_osc)
            global_osc->send_reply(packet, size);
    };
    // The codec question of a movie file whose way is not settled yet.
    ask_codec_choice = kro_ffmpegdialog::ask;

    // The built-in live device shows the output stage's virtual output.
    kro_livecapture::virtual_output_texture = []() -> unsigned {
        return global_render ? global_render->read_virtual_output() : 0u;
    };
}
