/*
 * Works out how loud a clip's sound plays and draws the controls for it. The GUI thread combines
 * the clip's own volume with its layers' gains, while decoders fetch only the published result
 * under the snapshot lock.
 */
#include "clips/kro_clip.h"

#include <algorithm>

#include <wx/intl.h>

#include "audio/kro_audiosettings.h"
#include "core/kro_config.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_settingkeys.h"
#include "core/kro_singleton.h"
#include "effects/kro_render.h"
#include "media/kro_cached_media.h"
#include "widgets/kro_textrenderer.h"

double kro_clip::audio_gain()
{
    double gain = 1.0;
    if (cascading_fade.get_value() > 0.5f) {
        // The least gain wins, not the product: layers at 0.8 and 0.5 under output opacity 0.9
        // give 0.5, and a clip volume of 1.2 makes that 0.6.
        for (auto &entry : using_layers) {
            kro_layer *layer = entry.second.get_or_null();
            if (!layer)
                continue;
            gain = std::min(gain, clip_show_hooks.layer_gain ? clip_show_hooks.layer_gain(*layer) : 1.0);
        }
        if (global_render)
            gain = std::min(gain, double(global_render->opacity()));
    }
    // Applies with cascading off too.
    if (using_layers.empty()) {
        singleton_ref<kro_config> cfg;
        if (audio_settings::silent_if_no_layer.get(*cfg))
            gain = 0;
    }
    return clip_audio_fade * gain;
}

void kro_clip::update_audio_controls()
{
    if (!panel)
        return;
    // Channels count from 0 in the field but from 1 on the panel.
    panel->channel_control.set_value(asio_index_channel + 1);
    // The slider tells the clip with origin 4, which changes nothing.
    panel->volume_slider.set_value(float(clip_audio_fade / 2.0));
}

double kro_clip::audio_volume()
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    return snapshot.volume;
}

void kro_clip::draw_audio_settings()
{
    if (!media || !media->has_audio())
        return;
    // The panel must be built before a medium with sound is drawn; a silent one has already
    // returned.
    if (!panel)
        throw "Null pointer";
    auto label = [](const char *text) {
        gl_set_color(col_grey75);
        if (text_renderer_instance)
            text_renderer_instance->draw_text(wxGetTranslation(text), 13);
    };
    // Offsets add up from here: the cascading switch lands at x 0.2, y -8.5.
    gl_matrix_guard matrix;
    gl_translate(0.2, -2.0, 0);
    label("ASIO Audio Support");
    gl_translate(0, -1.3, 0);
    label("Index Channel:");
    gl_translate(0, -1.3, 0);
    gl_set_color(col_grey35);
    panel->channel_control.paint();
    gl_translate(0, -1.3, 0);
    label("Clip Audio Volume:");
    gl_translate(0, -1.3, 0);
    gl_set_color(col_grey35);
    panel->volume_slider.paint();
    gl_translate(0, -1.3, 0);
    gl_set_color(col_grey35);
    cascading_fade.paint();
    gl_translate(1.2, 0.2, 0);
    label("Cascading Fade");
}
