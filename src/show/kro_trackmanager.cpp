#include "show/kro_trackmanager.h"

#include <cstdio>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_singleton.h"
#include "show/kro_layer.h"
#include "show/kro_track.h"

kro_trackmanager *global_trackmanager = nullptr;

kro_trackmanager::kro_trackmanager()
{
    {
        singleton_ref<kro_config> cfg;
        configured_track_count = cfg->get_int("/windows/misc/", "track_count", default_track_count());
        // Without a track nothing could be active: the count is at least 1.
        if (configured_track_count < 1) {
            configured_track_count = 1;
            cfg->set_int("/windows/misc/", "track_count", configured_track_count);
        }
    }
    global_trackmanager = this;
    for (int n = 1; n <= configured_track_count; ++n) {
        kro_track *made = new kro_track;
        tracks.push_back(kro_wptr<kro_track>(made));
        char name[32];
        std::snprintf(name, sizeof name, "/kro/track/%d", n);
        made->set_name(name);
    }
    active_index = 0;
    active_track()->set_value(1.0f);
}

kro_trackmanager::~kro_trackmanager()
{
    for (kro_wptr<kro_track> &t : tracks) {
        kro_track *gone = t.get_or_null();
        t.reset();
        delete gone;
    }
    if (global_trackmanager == this)
        global_trackmanager = nullptr;
}

kro_wptr<kro_track> kro_trackmanager::track(int index) const
{
    if (index < 0 || size_t(index) >= tracks.size())
        return {};
    return tracks[size_t(index)];
}

bool kro_trackmanager::is_active_track(const kro_wptr<kro_track> &t) const
{
    return t && active_track() == t;
}

int kro_trackmanager::index_of_track(const kro_wptr<kro_track> &t) const
{
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i] == t)
            return int(i);
    return 0;
}

void kro_trackmanager::set_active_track(const kro_wptr<kro_track> &t)
{
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].get() == t.get())  // "Null pointer" for an empty position or an empty t
            active_index = int(i);
    }
}

void kro_trackmanager::track_changed(const kro_wptr<kro_track> &t)
{
    if (app_shutting_down || !t)
        return;
    // The OSC state mirror's snapshot flag joins here once OSC mirrors state.
    t->recompose = true;
}

kro_wptr<kro_layer> kro_trackmanager::place_clip(const kro_wptr<kro_clip> &clip, int track_index, int slot)
{
    kro_wptr<kro_track> target = track_index == -33 ? active_track() : track(track_index);
    if (!target)
        return {};
    set_active_track(target);
    return target->place_clip(clip, slot);
}

void kro_trackmanager::paint()
{
    gl_set_color(col_grey15);
    kro_widget::paint();
    gl_translate(0, 0, 0.01);
    gl_push_matrix();
    gl_translate(bbox.x1, bbox.y1, 0);
    const float n = float(tracks.empty() ? 1 : tracks.size());
    gl_scale((bbox.x2 - bbox.x1) / n, bbox.y2 - bbox.y1, 1);
    for (const kro_wptr<kro_track> &t : tracks) {
        t->paint();
        gl_translate(t->get_width(), 0, 0);
    }
    gl_pop_matrix();
    gl_translate(0, 0, -0.01);
}
