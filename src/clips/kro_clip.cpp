#include "clips/kro_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <sstream>
#include <utility>

#include <tinyxml.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include "audio/kro_audiomanager.h"
#include "audio/kro_audiosettings.h"
#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_loadprogress.h"
#include "core/kro_peeraccess.h"
#include "core/kro_rect.h"
#include "core/kro_settingkeys.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "effects/kro_render.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_muparser.h"
#include "widgets/kro_oscvalue.h"
#include "widgets/kro_panel.h"
#include "widgets/kro_skin.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"

#include <osc/OscOutboundPacketStream.h>

namespace {

const t_rgba red{0.6f, 0, 0, 1};

// An empty slot of the effect chain.
const char *const no_effect_name = "0-No-Effect";

double speed_factor_of(float speed)
{
    return double(speed) * 10 - 5;
}

// The width of the media lists and the buttons of the panel, in panel units.
const float panel_control_width = 13.0f;

struct t_list_kind {
    const char *label;
    int code;
    unsigned rows;
};
const t_list_kind list_kinds[5] = {
    {"Video Media", kro_clip::code_video_list, 8},  {"Live Media", kro_clip::code_live_list, 3},
    {"Flash Media", kro_clip::code_flash_list, 8},  {"Pictures", kro_clip::code_picture_list, 8},
    {"Text", kro_clip::code_text_list, 1},
};

wxArrayString *registry_list(int index)
{
    if (!global_mediacache)
        return nullptr;
    switch (index) {
    case 0: return &global_mediacache->movie_list;
    case 1: return &global_mediacache->live_list;
    case 2: return &global_mediacache->flash_list;
    case 3: return &global_mediacache->picture_list;
    default: return &global_mediacache->text_list;
    }
}

// The list a medium of this kind is listed in; -1 for none.
int list_index_of_kind(int kind)
{
    switch (kind) {
    case 0: case kro_kind_quicktime: case kro_kind_picturefolder: case kro_kind_ffmpeg: return 0;
    case kro_kind_livecapture: return 1;
    case kro_kind_swf: return 2;
    case kro_kind_picture: return 3;
    case kro_kind_text: return 4;
    default: return -1;
    }
}

}  // namespace

kro_clip_show_hooks clip_show_hooks;

kro_clip::t_panel::t_panel() : frame(new kro_panel) {}

kro_clip::t_panel::~t_panel() = default;

// --- the play clock

const std::vector<std::string> &t_playclock::mode_names()
{
    static const std::vector<std::string> names{"stop", "loop", "oneshot", "bounce", "jitter", "random", "stop"};
    return names;
}

t_playclock::t_playclock()
{
    mode_names();
}

void t_playclock::step()
{
    kro_clip *clip = owner.get();  // throws "Null pointer" without an owner
    kro_cached_media *m = clip->media;
    if (!m || !clip->playable())
        return;
    const double N = m->frame_count, F = m->frame_period;
    const double P = clip->position_slider.get_value();
    const double I = clip->keyin_slider.get_value(), O = clip->keyout_slider.get_value();
    const float S_in = clip->speed_slider.get_value();
    const double factor = speed_factor_of(S_in);
    const double Pc = P > O ? O : std::max(I, P);
    const double O_end = std::max(0.0, O - 0.001 / N);
    const double L = O - I;

    const int mode = int(std::lround(clip->mode_slider.get_value() * 6));
    if (last_mode_index == 6) {
        last_mode_index = mode;
        saved_speed = S_in;
    } else if (mode != last_mode_index) {
        if (mode == 0) {
            saved_speed = S_in;
            clip->speed_slider.set_value(0.5f);
        } else {
            clip->speed_slider.set_value(saved_speed);
        }
        last_mode_index = mode;
    }

    clip->hold_time_without_frame();
    const int elapsed = clip->elapsed_ms();
    double dt = double(elapsed - clip->last_step_ms) * factor;
    if (dt < 0 && m->kind() == kro_kind_ffmpeg)
        dt = 0;  // decoder movies do not play backwards

    const double step = dt / F / N;
    double w = 0;
    if (L > 0) {
        w = std::fmod(Pc - I + step + L, L);
        if (w < 0)
            w += L;  // a step back by more than the loop
    }
    const double a = Pc - I + step;
    if ((factor > 0 && a - w > 0.1 * L) || (factor < 0 && w - a > 0.1 * L))
        clip->raise_restart();

    const double T = Pc + step;
    const float S = clip->speed_slider.get_value();
    auto random_fraction = [clip] {
        const int r = clip->random_source ? clip->random_source() : 0;
        return double(std::min(std::max(r, 0), 2147483647)) / 2147483647.0;
    };
    double next;
    switch (mode) {
    case 0:
    case 1:
        next = I + w;
        break;
    case 2:
        if (S == 0.5f) {
            next = Pc;
        } else if (S > 0.5f && T >= O_end) {
            clip->last_speed_factor = speed_factor_of(S);
            clip->speed_slider.set_value(0.5f);
            next = O_end;
        } else if (S < 0.5f && T <= I) {
            clip->last_speed_factor = speed_factor_of(S);
            clip->speed_slider.set_value(0.5f);
            next = I;
        } else {
            next = I + w;
        }
        break;
    case 3:
        if (T > O) {
            next = O;
            clip->speed_slider.set_value(1 - S);
        } else if (T < I) {
            next = I;
            clip->speed_slider.set_value(1 - S);
        } else {
            next = I + w;
        }
        break;
    case 4:
        next = I + w + random_fraction() * (10 / N) - 5 / N;
        break;
    case 5:
        next = I + random_fraction() * L;
        break;
    default:
        next = 0;
        break;
    }

    const float snapped = float(mode) / 6.0f;
    if (clip->mode_slider.get_value() != snapped)
        clip->mode_slider.set_value(snapped);
    if (factor == 0)
        clip->last_step_ms = elapsed;
    position = next;
    clip->push_speed_to_media();
}

// --- the clip

kro_clip::kro_clip()
{
    bbox = {0, 0, 4, 4};
    play_clock.owner = kro_wptr<kro_clip>(this);
    std::random_device seed;
    random_source = [generator = std::minstd_rand(seed())]() mutable {
        return int(std::uniform_int_distribution<int>(0, 2147483647)(generator));
    };

    add_child("KeyIn", &keyin_slider);
    add_child("KeyOut", &keyout_slider);
    add_child("Position", &position_slider);
    add_child("Speed", &speed_slider);
    add_child("Mode", &mode_slider);
    add_child("Reset", &reset_button);

    kro_wptr<kro_widget> self(this);
    reset_button.set_command_target(self, code_reset);
    keyin_slider.set_command_target(self, code_keyin);
    keyout_slider.set_command_target(self, code_keyout);
    speed_slider.set_command_target(self, code_speed);
    seek_slider.set_command_target(self, code_seek);
    mode_slider.set_command_target(self, code_mode);
    speed_spin.set_command_target(self, code_speed_spin);
    speed_spin.set_target(kro_wptr<kro_widget>(&speed_slider));
    speed_spin.set_x2(5);
    info_text.set_bbox(0, 0, 4, 0.6f);
    panel_choice.set_command_target(self, code_panel);
    add_button.set_command_target(self, code_add);
    delete_button.set_command_target(self, code_delete);
    minimize_button.set_command_target(self, code_minimize);

    reset_state();
    remembered_mode_value = mode_slider.get_value();
}

kro_clip::~kro_clip()
{
    panel.reset();
    try {
        set_media(nullptr);
        if (global_effectregistry)
            global_effectregistry->release_user(this);
    } catch (...) {
        // A destructor never throws; the medium forgets the clip by its address.
    }
}

void kro_clip::reset_state()
{
    reset_controls();
    set_media(nullptr);
    play_clock.owner = kro_wptr<kro_clip>(this);
    rendered_frames = 0;
    asio_index_channel = 0;
    clip_audio_fade = 1.0;
    {
        singleton_ref<kro_config> cfg;
        cascading_fade.set_value(audio_settings::use_cascading_fade.get(*cfg) ? 1.0f : 0.0f);
    }
    effect_chain.assign(1, "0-No-Effect");
    selected_effect_slot = 0;
    set_help_tooltip();
    mode_slider.set_tooltip("Mode:" + wxString::FromUTF8(play_mode_name()));
    push_speed_to_media();
}

void kro_clip::reset_controls()
{
    keyin_slider.set_value(0);
    keyout_slider.set_value(1);
    position_slider.set_value(0);
    speed_slider.set_value(0.6f);
    mode_slider.set_value(0.2f);
    reset_button.set_value(1);
    keyin_slider.set_default_value(0);
    keyout_slider.set_default_value(1);
    position_slider.set_default_value(0);
    speed_slider.set_default_value(0.6f);
    mode_slider.set_default_value(0.2f);
    speed_slider.set_range(-5, 5);
    progress_as_ms = position_as_ms = begin_as_ms = end_as_ms = one_frame_in_ms = 0;
    current_frame = 0;
    last_step_ms = 0;
    start_ms = show_clock_ms.load();
    last_speed_factor = speed_factor_of(speed_slider.get_value());
    clear_restart();
    publish_snapshot();
}

bool kro_clip::playable() const
{
    // A medium without frames or frame time plays nothing: every formula of
    // the clock divides by them.
    return media && media->frame_count > 0 && media->frame_period > 0;
}

int kro_clip::elapsed_ms()
{
    return std::max(0, show_clock_ms.load() - start_ms);
}

void kro_clip::hold_time_without_frame()
{
    if (!media_frame_ready())
        last_step_ms = show_clock_ms.load() - start_ms;
}

bool kro_clip::media_frame_ready()
{
    if (rendered_frames == 0 || !media)
        return false;
    return media->frame_ready(this, int(current_frame));
}

double kro_clip::position()
{
    return media ? position_slider.get_value() : 0.0;
}

double kro_clip::speed_factor()
{
    return media ? speed_factor_of(speed_slider.get_value()) : 0.0;
}

double kro_clip::duration_ms()
{
    if (!media)
        return 0;
    double factor = speed_factor_of(speed_slider.get_value());
    if (factor == 0)
        factor = 1;
    return double(media->frame_count) * media->frame_period / factor;
}

double kro_clip::remaining_ms()
{
    return media ? duration_ms() * (keyout_slider.get_value() - position_slider.get_value()) : 0.0;
}

std::string kro_clip::play_mode_name()
{
    const std::vector<std::string> &names = t_playclock::mode_names();
    const double v = std::min(double(mode_slider.get_value()), 0.99);
    const int index = std::max(0, int(std::floor(v * double(names.size()))));
    return names[size_t(std::min(index, int(names.size()) - 1))];
}

std::string kro_clip::timecode_text(int frame, double ms_per_frame)
{
    if (ms_per_frame == 0)
        return std::string();
    const long long total_s = (long long)(double(frame) * ms_per_frame / 1000.0);
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:", total_s / 3600, total_s / 60 % 60, total_s % 60);
    // Media slower than one frame a second have no frame within a second.
    const int per_second = int(1000.0 / ms_per_frame);
    const int within = per_second >= 1 ? frame % per_second : 0;
    char tail[16];
    std::snprintf(tail, sizeof tail, "%02d", within);
    return std::string(text) + tail;
}

void kro_clip::set_speed_factor(double factor)
{
    speed_slider.set_value(float((5 + factor) / 10));
}

void kro_clip::set_play_mode(const std::string &name)
{
    const std::vector<std::string> &names = t_playclock::mode_names();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return;
    mode_slider.set_value(float(found - names.begin()) / 6.0f);
    command(code_mode, 0, 0, -1);
}

void kro_clip::suspend_playback(bool suspend)
{
    if (suspend) {
        remembered_mode_name = play_mode_name();
        set_play_mode("stop");
    } else {
        set_play_mode(remembered_mode_name);
    }
}

void kro_clip::seek()
{
    hold_time_without_frame();
    last_step_ms = elapsed_ms();
    current_frame = 0;
    clear_restart();
    if (media && playable()) {
        double p = position_slider.get_value();
        const double len = played_length_ms();
        progress_as_ms = len * p;
        current_frame = float(p * media->frame_count);
        media->seek(this, current_frame, p);
        position_slider.set_value(float(p));
        seek_slider.set_value(float(p));
    }
    hold_time_without_frame();
    last_step_ms = elapsed_ms();
    publish_snapshot();
}

// The medium's length in milliseconds at the current speed: a still picture
// lasts all its frames, a movie ends on its last one.
double kro_clip::played_length_ms()
{
    const double N = media->frame_count;
    const double n = media->kind() == kro_kind_picture ? N : N - 1;
    double len = media->frame_period * n;
    const double factor = speed_factor_of(speed_slider.get_value());
    if (factor != 0)
        len /= factor;
    return len;
}

void kro_clip::seek_to_in_point()
{
    position_slider.set_value(keyin_slider.get_value());
    seek();
}

void kro_clip::set_ranges()
{
    if (!media)
        return;
    const double last = media->frame_count > 0 ? double(media->frame_count) - 1 : 0.0;
    keyin_slider.set_range(0, last);
    keyout_slider.set_range(0, last);
    position_slider.set_range(0, last);
    speed_slider.set_range(-5, 5);
}

void kro_clip::publish_time_variables(const wxString &condition, const kro_wptr<kro_widget> &target, int code)
{
    add_condition(condition, target, code, true);
    condition_parser->DefineVar("progress_as_ms", &progress_as_ms);
    condition_parser->DefineVar("position_as_ms", &position_as_ms);
    condition_parser->DefineVar("begin_as_ms", &begin_as_ms);
    condition_parser->DefineVar("end_as_ms", &end_as_ms);
    condition_parser->DefineVar("one_frame_in_ms", &one_frame_in_ms);
    update_time_variables();
}

void kro_clip::update_time_variables()
{
    if (!media || !playable())
        return;
    const double len = played_length_ms();
    hold_time_without_frame();
    progress_as_ms += elapsed_ms() - last_step_ms;
    position_as_ms = len * play_clock.position;
    begin_as_ms = keyin_slider.get_value() * len;
    end_as_ms = keyout_slider.get_value() * len;
    one_frame_in_ms = media->frame_period;
}

void kro_clip::advance()
{
    if (!media || !playable())
        return;
    double pos;
    if (seek_slider.incoming_route_count() > 0) {
        pos = seek_slider.get_value();
    } else {
        play_clock.step();
        pos = play_clock.position;
    }
    update_time_variables();

    if (position_slider.is_mouse_down())
        pos = position_slider.get_value();
    if (keyout_slider.is_mouse_down())
        pos = keyout_slider.get_value();
    if (keyin_slider.is_mouse_down() && keyin_slider.is_expanded())
        pos = keyin_slider.get_value();

    const float I = keyin_slider.get_value(), O = keyout_slider.get_value();
    const float in_point = I > O ? O : std::max(0.0f, I);
    if (in_point != I)
        keyin_slider.set_value(in_point);
    const float out_point = O > 1 ? 1.0f : std::max(in_point, O);
    if (out_point != O)
        keyout_slider.set_value(out_point);

    position_slider.set_value(float(pos));
    if (!seek_slider.is_expanded()) {
        // Shown without asking for a seek: code 0 from a slider does nothing.
        seek_slider.set_command_target(kro_wptr<kro_widget>(this), 0);
        seek_slider.set_value(position_slider.get_value());
        seek_slider.set_command_target(kro_wptr<kro_widget>(this), code_seek);
    }
    hold_time_without_frame();
    last_step_ms = elapsed_ms();
    current_frame = float((double(media->frame_count) - 0.001) * pos);
    publish_snapshot();
}

void kro_clip::push_speed_to_media()
{
    if (!media)
        return;
    double factor = speed_factor_of(speed_slider.get_value());
    media->set_speed(this, factor);
    speed_slider.kro_widget::set_value(float(std::min(1.0, std::max(0.0, (factor + 5) / 10))));
}

void kro_clip::publish_snapshot()
{
    t_sync_snapshot next;
    next.playable = playable();
    if (media) {
        next.kind = media->kind();
        next.frames = media->frame_count;
        next.ms_per_frame = media->frame_period;
    }
    next.key_in = keyin_slider.get_value();
    next.key_out = keyout_slider.get_value();
    next.position = position_slider.get_value();
    next.factor = speed_factor_of(speed_slider.get_value());
    next.last_speed_factor = last_speed_factor;
    next.oneshot = play_mode_name() == "oneshot";
    next.seek_expanded = seek_slider.is_expanded();
    next.current_frame = current_frame;
    next.channel = asio_index_channel;
    next.volume = audio_gain();
    std::lock_guard<std::mutex> guard(snapshot_lock);
    next.restart_pending = snapshot.restart_pending;
    snapshot = next;
}

void kro_clip::raise_restart()
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    snapshot.restart_pending = true;
}

void kro_clip::clear_restart()
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    snapshot.restart_pending = false;
}

bool kro_clip::restart_pending()
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    return snapshot.restart_pending;
}

void kro_clip::sync_position(double *position_ms, double *restart_ms, double *frame)
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    const t_sync_snapshot &s = snapshot;
    if (!s.playable) {
        *position_ms = 0;
        *restart_ms = -1;
        return;
    }
    *restart_ms = -1;
    if (s.restart_pending && !s.seek_expanded) {
        const bool forward = s.oneshot && s.factor == 0 ? s.last_speed_factor > 0 : s.factor > 0;
        *restart_ms = (forward ? s.key_in : s.key_out) * s.frames * s.ms_per_frame;
        snapshot.restart_pending = false;
    }
    *position_ms = s.position * s.frames * s.ms_per_frame;
    *frame = s.current_frame;
}

int kro_clip::sync_aux()
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    return snapshot.channel;
}

double kro_clip::audio_gain()
{
    double gain = 1.0;
    if (cascading_fade.get_value() > 0.5f) {
        for (auto &entry : using_layers) {
            kro_layer *layer = entry.second.get_or_null();
            if (!layer)
                continue;
            gain = std::min(gain, clip_show_hooks.layer_gain ? clip_show_hooks.layer_gain(*layer) : 1.0);
        }
        if (global_render)
            gain = std::min(gain, double(global_render->opacity()));
    }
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
    panel->channel_control.set_value(asio_index_channel + 1);
    // The slider tells the clip with origin 4, which changes nothing.
    panel->volume_slider.set_value(float(clip_audio_fade / 2.0));
}

double kro_clip::audio_volume()
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    return snapshot.volume;
}

bool kro_clip::chunks_needed(std::vector<long> &chunks, int seconds)
{
    t_sync_snapshot s;
    {
        std::lock_guard<std::mutex> guard(snapshot_lock);
        s = snapshot;
    }
    // Only kinds 1 to 3 play from cache chunks.
    if (!s.playable || s.kind > 3)
        return false;
    if (seconds < 0) {
        singleton_ref<kro_config> cfg;
        seconds = cfg->get_int("/performance/", "video_disk_seconds_loadahead", 8);
    }
    const long N = long(s.frames);
    const long c = long(s.current_frame);
    const long in_f = long(s.key_in * s.frames);
    const long out_f = long(s.key_out * (s.frames - 1));
    const long span = out_f - in_f;
    if (span == 0 || s.factor == 0) {
        chunks.push_back(long(std::floor(double(c) / 50)) * 50);
        return true;
    }
    // Frames per second at the current speed, at most one chunk a second
    // either way.
    const double fps = std::min(50.0, std::max(-50.0, s.factor * (1000.0 / s.ms_per_frame)));
    const long step = std::min(long(fps), 50L);
    if (seconds < 1)
        return true;
    for (long d = 0; d < seconds; ++d) {
        long j = in_f + (c - in_f + d * step) % span;
        if (j > N)
            j = N;
        if (j < 0)
            j = 0;
        chunks.push_back(long(std::floor(double(j) / 50)) * 50);
    }
    return true;
}

void kro_clip::published_rate(double &ms_per_frame, double &factor)
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    ms_per_frame = snapshot.playable ? snapshot.ms_per_frame : 0;
    factor = snapshot.playable ? snapshot.factor : 1;
}

void kro_clip::set_info_text(const wxString &text)
{
    info_text.set_text(text);
}

void kro_clip::update_preview()
{
    render_effects();
    render_preview(rendered_texture, 128, 128);
}

void kro_clip::set_layer_user(const kro_wptr<kro_layer> &layer, bool add)
{
    kro_layer *key = layer.get_or_null();
    if (!key)
        return;
    if (add) {
        using_layers[key] = layer;
        return;
    }
    if (using_layers.erase(key) && using_layers.empty() && clip_show_hooks.layers_gone)
        clip_show_hooks.layers_gone(*this);
}

bool kro_clip::is_on_active_layer()
{
    if (!clip_show_hooks.layer_on_active_track)
        return false;
    for (auto &entry : using_layers) {
        kro_layer *layer = entry.second.get_or_null();
        if (layer && clip_show_hooks.layer_on_active_track(*layer))
            return true;
    }
    return false;
}

void kro_clip::restore_full_size()
{
    if (placement[3] != 0.3f)
        return;
    placement[0] = placement[3] = 1;
    placement[1] = placement[4] = 0.2f;
    placement[2] = placement[5] = 2;
    if (clip_show_hooks.raise)
        clip_show_hooks.raise(*this);
}

void kro_clip::set_target_position(float x, float y)
{
    placement[1] = placement[4] = x;
    placement[2] = placement[5] = y;
}

void kro_clip::set_media(kro_cached_media *medium)
{
    ++media_changes;
    opening_request = 0;
    if (medium == media)
        return;
    kro_wptr<kro_clip> self(this);
    if (media) {
        media->update_clip_users(false, self);
        media->attach_clip(false, self);
    }
    if (medium) {
        medium->update_clip_users(true, self);
        medium->attach_clip(true, self);
    }
    media = medium;
    media_info_lines.clear();
    rendered_texture = 0;
    last_rendered_frame = -1;
    if (media) {
        position_slider.set_value(keyin_slider.get_value());
        seek();
        set_ranges();
        select_media_in_lists();
        set_help_tooltip();
    }
    publish_snapshot();
}

void kro_clip::set_help_tooltip()
{
    set_tooltip(wxGetTranslation("Clip: '+' creates a Layer"));
    if (media && media->kind() == kro_kind_text)
        set_tooltip(wxGetTranslation("Text media. Doubleclick media to change text"));
}

void kro_clip::set_media_by_name(const std::string &name, bool)
{
    if (!global_mediacache) {
        set_media(nullptr);
        return;
    }
    open_media_for_clip(name, [this](kro_cached_media *medium) { set_media(medium); });
}

void kro_clip::open_media_for_clip(const std::string &name, std::function<void(kro_cached_media *)> ready)
{
    pending_media_element.reset();
    reply_when_opened.reset();
    const unsigned request = ++media_changes;
    opening_request = request;
    const kro_wptr<kro_clip> self(this);
    // The peer waiting for the reply hears what the clip shows now.
    auto answer = [](kro_clip &clip, const std::optional<std::pair<std::string, wxString>> &reply) {
        const std::string packet = reply ? clip.clip_info_packet(reply->first, reply->second) : std::string();
        if (!packet.empty() && clip_show_hooks.send_reply)
            clip_show_hooks.send_reply(packet.data(), packet.size());
    };
    // A failed open leaves the clip as it was.
    auto failed = [self, request, answer] {
        kro_clip *clip = self.get_or_null();
        if (!clip || clip->opening_request != request)
            return;
        clip->opening_request = 0;
        clip->pending_media_element.reset();
        const auto reply = std::exchange(clip->reply_when_opened, std::nullopt);
        answer(*clip, reply);
    };
    auto opened = [self, request, ready, answer](kro_cached_media *medium) {
        kro_clip *clip = self.get_or_null();
        if (!clip || clip->opening_request != request)
            return;
        std::shared_ptr<TiXmlElement> stored = std::move(clip->pending_media_element);
        const auto reply = std::exchange(clip->reply_when_opened, std::nullopt);
        ready(medium);
        if (stored && clip->media)
            clip->media->load_xml(stored.get());
        answer(*clip, reply);
    };
    global_mediacache->open_media_in_background(name, opened, failed);
}

namespace {

// Reals as the show files hold them: "C" locale, six significant digits.
std::string real_text(double v)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    return out.str();
}

bool read_real(TiXmlElement *element, const char *name, double &v)
{
    const char *text = element->Attribute(name);
    if (!text)
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double read = 0;
    if (!(in >> read) || !std::isfinite(read))
        return false;
    v = read;
    return true;
}

int read_int(TiXmlElement *element, const char *name)
{
    const char *text = element->Attribute(name);
    return text ? std::atoi(text) : 0;
}

struct t_stored_slider {
    const char *element;
    kro_slider kro_clip::*slider;
};
const t_stored_slider stored_sliders[] = {
    {"slider_begin", &kro_clip::keyin_slider}, {"slider_end", &kro_clip::keyout_slider},
    {"slider_pos", &kro_clip::seek_slider},    {"slider_speed", &kro_clip::speed_slider},
    {"slider_mode", &kro_clip::mode_slider},
};

// Relative to the show's folder only for a file below it: a path that climbs
// out of the folder would not be found there again.
std::string stored_path(const std::string &path)
{
    if (!clip_show_hooks.make_relative_path)
        return path;
    const std::string relative = clip_show_hooks.make_relative_path(path);
    if (relative.empty() || relative[0] == '/' || relative == ".." || relative.compare(0, 3, "../") == 0)
        return path;
    return relative;
}

std::string loaded_path(const std::string &text)
{
    return clip_show_hooks.resolve_relative_path ? clip_show_hooks.resolve_relative_path(text) : text;
}

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void kro_clip::save_xml(TiXmlNode *parent_node)
{
    if (!parent_node)
        return;
    TiXmlElement element("Clip");
    if (media) {
        element.SetAttribute("movie", stored_path(media->source_file));
        TiXmlElement stored_media("media");
        media->save_xml(&stored_media);
        element.InsertEndChild(stored_media);
    }
    element.SetAttribute("currentFrame", real_text(current_frame));
    element.SetAttribute("scale", real_text(placement[0]));
    element.SetAttribute("transX", real_text(placement[1]));
    element.SetAttribute("transY", real_text(placement[2]));
    for (const t_stored_slider &stored : stored_sliders) {
        TiXmlElement holder(stored.element);
        (this->*stored.slider).save_xml(&holder);
        element.InsertEndChild(holder);
    }
    element.SetAttribute("clip_audio_fade", real_text(clip_audio_fade));
    char number[16];
    std::snprintf(number, sizeof number, "%d", asio_index_channel);
    element.SetAttribute("asio_index_channel", number);
    std::snprintf(number, sizeof number, "%d", cascading_fade.get_value() > 0.5f ? 1 : 0);
    element.SetAttribute("use_cascading_fade", number);
    TiXmlElement batch("fxbatch");
    for (const std::string &name : effect_chain) {
        TiXmlElement fx("fx");
        fx.SetAttribute("name", name);
        if (global_effectregistry)
            global_effectregistry->save_parameters(name, this, &fx);
        batch.InsertEndChild(fx);
    }
    element.InsertEndChild(batch);
    kro_widget::save_xml(&element);
    parent_node->InsertEndChild(element);
}

void kro_clip::load_xml(TiXmlElement *element, intptr_t context)
{
    if (!element)
        return;
    double v = 0;
    for (int i = 0; i < 3; ++i) {
        static const char *const names[] = {"scale", "transX", "transY"};
        if (read_real(element, names[i], v))
            placement[i] = float(v);
        placement[i + 3] = placement[i];
    }

    std::string refusal;
    if (const char *movie = element->Attribute("movie");
        movie && kro_in_peer_request() && !kro_peer_path_allowed(loaded_path(movie), refusal)) {
        // A snapshot or patch from a peer opens no file outside the
        // permitted folders.
        report_error("Clip: " + loaded_path(movie) + " not loaded: " + refusal);
        set_media(nullptr);
    } else if (movie) {
        const std::string path = loaded_path(movie);
        load_progress_total_text(wxString::FromUTF8(path));
        load_progress_item_text(wxGetTranslation("( Loading .. )"));
        set_media_by_name(path, false);
    } else {
        set_media(nullptr);
    }
    if (TiXmlElement *stored_media = element->FirstChildElement("media")) {
        if (media_opening())
            pending_media_element = std::make_shared<TiXmlElement>(*stored_media);
        else if (media)
            media->load_xml(stored_media);
    }
    // A part missing from the element leaves its control as it was.
    if (TiXmlElement *inner = element->FirstChildElement("InnerWidget"))
        kro_widget::load_xml(inner, context);
    for (const t_stored_slider &stored : stored_sliders) {
        TiXmlElement *holder = element->FirstChildElement(stored.element);
        if (TiXmlElement *inside = holder ? holder->FirstChildElement() : nullptr)
            (this->*stored.slider).load_xml(inside, context);
    }
    position_slider.set_value(keyin_slider.get_value());
    seek();
    mode_slider.set_tooltip("Mode:" + wxString::FromUTF8(play_mode_name()));

    if (TiXmlElement *batch = element->FirstChildElement("fxbatch")) {
        effect_chain.clear();
        for (TiXmlElement *fx = batch->FirstChildElement("fx"); fx; fx = fx->NextSiblingElement()) {
            const char *name = fx->Attribute("name");
            // The media's own conversions are no effect an operator or a file may choose.
            effect_chain.push_back(!name ? "" : kro_effectregistry::is_internal(name) ? "0-No-Effect" : name);
            int i = 0;
            for (TiXmlElement *control = fx->FirstChildElement(); control; control = control->NextSiblingElement(), ++i)
                if (global_effectregistry)
                    global_effectregistry->load_parameter(effect_chain.back(), i, this, control, context);
        }
    }
    sync_effect_choices();

    if (read_real(element, "clip_audio_fade", v))
        clip_audio_fade = v;
    asio_index_channel = read_int(element, "asio_index_channel");
    cascading_fade.set_value(read_int(element, "use_cascading_fade") != 0 ? 1.0f : 0.0f);
    update_audio_controls();
    publish_snapshot();
}

bool kro_clip::receive_osc(const osc::ReceivedMessage &message, const wxString &message_id)
{
    if (message.ArgumentCount() == 0)
        return kro_widget::receive_osc(message, message_id);
    const std::string address = message.AddressPattern();
    if (media && ends_with(address, "media"))
        return media->osc_command(message, message_id.utf8_string());
    auto arg = message.ArgumentsBegin();
    if (!message_id.empty() && arg != message.ArgumentsEnd())
        ++arg;
    if (arg == message.ArgumentsEnd() || !arg->IsString())
        return kro_widget::receive_osc(message, message_id);

    const wxString text = wxString::FromUTF8(arg->AsStringUnchecked());
    if (text.CmpNoCase("clipinfo") == 0) {
        send_clip_info(message, message_id);
    } else if (text.CmpNoCase("clear") == 0) {
        bool keep = false;
        {
            singleton_ref<kro_config> cfg;
            keep = device_settings::ignore_old_tn.get(*cfg);
        }
        if (!keep) {
            set_media(nullptr);
            send_clip_info(message, message_id);
        }
    } else if (text.CmpNoCase("preview") == 0) {
        if (media && media->texture_width > 0 && media->texture_height > 0)
            send_preview(message, message_id.utf8_string(), float(media->get_width()) / float(media->texture_width),
                         float(media->get_height()) / float(media->texture_height));
    } else {
        // A file a peer names is opened only inside the folders the OSC
        // settings allow.
        std::string why;
        if (!kro_peer_path_allowed(text.utf8_string(), why)) {
            report_error("Clip: " + text.utf8_string() + " not loaded: " + why);
            send_clip_info(message, message_id);
            return true;
        }
        set_media_by_name(text.utf8_string(), false);
        // The reply tells of the medium that was asked for: once it is open.
        if (media_opening())
            reply_when_opened = {message.AddressPattern(), message_id};
        else
            send_clip_info(message, message_id);
    }
    return true;
}

std::string kro_clip::clip_info_packet(const std::string &address, const wxString &message_id)
{
    char buffer[8192];
    try {
        osc::OutboundPacketStream out(buffer, sizeof buffer);
        out << osc::BeginBundle(1) << osc::BeginMessage("/kro/reply");
        if (!message_id.empty())
            out << message_id.utf8_string().c_str();
        out << address.c_str() << osc::TimeTag(1);
        int frames = 0, w = 0, h = 0, frame_ms = 0;
        std::string cache = "empty", path = "empty";
        if (media) {
            frames = int(media->frame_count);
            w = media->get_width();
            h = media->get_height();
            frame_ms = int(media->frame_period);
            cache = media->kind() > 3 || media->cache_complete ? "cachecomplete" : "notcachecomplete";
            path = media->source_file;
        }
        out << osc::int32(frames) << osc::int32(w) << osc::int32(h) << osc::int32(frame_ms) << cache.c_str()
            << path.c_str() << osc::EndMessage << osc::EndBundle;
        return std::string(out.Data(), out.Size());
    } catch (const osc::OutOfBufferMemoryException &) {
        return std::string();
    }
}

void kro_clip::send_clip_info(const osc::ReceivedMessage &request, const wxString &message_id)
{
    const std::string address = request.AddressPattern();
    const std::string packet = clip_info_packet(address, message_id);
    if (packet.empty()) {
        report_error("Error: the clip information for " + address + " does not fit in one reply");
        return;
    }
    if (clip_show_hooks.send_reply)
        clip_show_hooks.send_reply(packet.data(), packet.size());
}

void kro_clip::parameter_values(const std::string &prefix, std::map<std::string, double> &values)
{
    const std::pair<const char *, kro_slider *> sliders[] = {
        {"keyin", &keyin_slider}, {"keyout", &keyout_slider}, {"position", &position_slider},
        {"speed", &speed_slider}, {"mode", &mode_slider},
    };
    for (const auto &entry : sliders)
        values[prefix + entry.first] = entry.second->get_value();  // loval to hival
    values[prefix + "reset"] = reset_button.get_value();
    if (!global_effectregistry)
        return;
    // Each chain entry under its own number, each control as the resolver
    // addresses it.
    for (size_t i = 0; i < effect_chain.size(); ++i) {
        std::map<std::string, double> controls;
        global_effectregistry->parameter_values(std::string(), controls, effect_chain[i], this);
        for (const auto &control : controls) {
            const int m = std::atoi(control.first.c_str());
            values[prefix + "effect/" + std::to_string(i + 1) + "/param/" + std::to_string(m + 1)] = control.second;
        }
    }
}

bool kro_clip::matches_movie_element(TiXmlElement *element)
{
    if (!media || !element)
        return false;
    const char *movie = element->Attribute("movie");
    return kro_globalmediacache::normalised_path(movie ? movie : "") == media->source_file;
}

kro_wptr<kro_widget> kro_clip::menu_choice(int n)
{
    if (n < 0 || n >= effect_slot_count)
        return {};
    build_panel();
    return kro_wptr<kro_widget>(&panel->effect_slots[n]);
}

void kro_clip::sync_effect_choices()
{
    if (!panel)
        return;
    // By name: the slots' list need not be the registry's of this moment.
    for (size_t i = 0; i < effect_chain.size() && i < size_t(effect_slot_count); ++i)
        panel->effect_slots[i].set_selection_by_text(wxString::FromUTF8(effect_chain[i]));
}

void kro_clip::refresh_effect_names()
{
    if (!panel)
        return;
    panel->effect_names.Clear();
    if (global_effectregistry)
        for (const std::string &name : global_effectregistry->selectable_names)
            panel->effect_names.Add(wxString::FromUTF8(name));
    for (int i = 0; i < effect_slot_count; ++i)
        panel->effect_slots[i].set_items(&panel->effect_names);
    sync_effect_choices();
}

void kro_clip::rebuild_chain_from_slots()
{
    if (!panel)
        return;
    effect_chain.clear();
    for (int i = 0; i < effect_slot_count; ++i) {
        const std::string name = panel->effect_slots[i].get_selection_text().utf8_string();
        if (i == 0 || (!name.empty() && name != "0-No-Effect"))
            effect_chain.push_back(name.empty() ? std::string("0-No-Effect") : name);
    }
}

bool kro_clip::receive_text(const wxString &text)
{
    set_media_by_name(text.utf8_string(), media != nullptr);
    return true;
}

void kro_clip::select_media_in_lists()
{
    if (!panel || !media)
        return;
    const int index = list_index_of_kind(media->kind());
    if (index >= 0)
        panel->lists[index].list.set_selection_by_text(wxString::FromUTF8(media->source_file));
}

void kro_clip::build_panel()
{
    if (panel)
        return;
    panel.reset(new t_panel);
    kro_wptr<kro_widget> self(this);
    // A preload clip's panel reaches further down and shows at once.
    if (get_type_code() == 14) {
        panel->frame->set_bbox(0, -2, 3.5f, 4);
        panel_choice.set_value(1);
    } else {
        panel->frame->set_bbox(0, 0, 3.5f, 4);
    }
    panel->frame->store_size();
    for (int i = 0; i < 5; ++i) {
        t_media_list &entry = panel->lists[i];
        entry.label.set_text(wxGetTranslation(list_kinds[i].label));
        entry.label.set_bbox(0, 0, panel_control_width, 1);
        entry.label.highlight = false;
        entry.list.set_items(registry_list(i));
        entry.list.set_visible_rows(list_kinds[i].rows);
        entry.list.set_x2(panel_control_width);
        entry.list.set_command_target(self, list_kinds[i].code);
    }
    panel->open_button.set_text(wxGetTranslation("Open ") + "...");
    panel->open_button.set_bbox(0, 0, panel_control_width, 1);
    panel->open_button.set_command_target(self, code_open);
    panel->reload_button.set_text(wxGetTranslation("Reload media"));
    panel->reload_button.set_bbox(0, 0, panel_control_width, 1);
    panel->reload_button.set_command_target(self, code_reload);
    if (global_effectregistry)
        for (const std::string &name : global_effectregistry->selectable_names)
            panel->effect_names.Add(wxString::FromUTF8(name));
    for (int i = 0; i < effect_slot_count; ++i) {
        kro_choice2 &slot = panel->effect_slots[i];
        slot.set_items(&panel->effect_names);
        slot.set_visible_rows(12);
        slot.set_x2(12);
        slot.set_command_target(self, code_effect_slot + i);
        kro_textbutton &index = panel->index_buttons[i];
        index.set_text(wxString::Format("%u", unsigned(i)));
        index.set_bbox(0, 0, 1, 1);
        index.set_command_target(self, code_effect_slot + i);
    }
    sync_effect_choices();
    panel->media_tab.set_text(wxGetTranslation("Media"));
    panel->effects_tab.set_text(wxGetTranslation("Effects"));
    panel->media_tab.set_bbox(0, 0, 6.5f, 1);
    panel->effects_tab.set_bbox(0, 0, 6.5f, 1);
    panel->media_tab.set_command_target(self, code_media_tab);
    panel->effects_tab.set_command_target(self, code_effects_tab);
    panel_tab = code_media_tab;
    const kro_audiomanager *audio = Singleton<kro_audiomanager>::peek();
    panel->channel_control.set_range(1, std::max(1, audio ? audio->channel_count() : 1), 1);
    panel->channel_control.set_x2(11);
    panel->channel_control.set_command_target(self, code_audio_channel);
    panel->volume_slider.horizontal = true;
    panel->volume_slider.set_bbox(0, 0, 11, 1);
    panel->volume_slider.loval = 0;
    panel->volume_slider.hival = 2;
    panel->volume_slider.set_range(0, 2);
    panel->volume_slider.set_default_value(0.5f);
    panel->volume_slider.set_command_target(self, code_audio_volume);
    update_audio_controls();
    select_media_in_lists();
}

void kro_clip::command(float code_value, float, float, float origin)
{
    const int code = static_cast<int>(code_value);
    const int from = static_cast<int>(origin);  // the mouse code or value origin
    if (code >= code_video_list && code <= code_text_list) {
        if (from != 1 || !panel || !global_mediacache)
            return;
        const kro_choice2 &list = panel->lists[code - code_video_list].list;
        if (list.items && list.get_selection() >= 0 && size_t(list.get_selection()) < list.items->GetCount())
            set_media_by_name(list.get_selection_text().utf8_string(), false);
        return;
    }
    if (code >= code_effect_slot && code < code_effect_slot + effect_slot_count) {
        if (from == 1) {
            selected_effect_slot = code - code_effect_slot;
            rebuild_chain_from_slots();
        }
        return;
    }
    switch (code) {
    case code_reset:
        if (from != 1)
            break;
        if (reset_button.playing()) {
            mode_slider.set_value(remembered_mode_value);
        } else {
            // "stop" and its twin at the top are no mode to come back to.
            const float mode = mode_slider.get_value();
            if (mode != 0.0f && mode != 1.0f)
                remembered_mode_value = mode;
            mode_slider.set_value(0);
        }
        break;
    case code_mode:
        if (from == -1 || from == 4) {
            mode_slider.set_tooltip("Mode:" + wxString::FromUTF8(play_mode_name()));
            if (widget_frame_hooks.show_status)
                widget_frame_hooks.show_status("[ " + mode_slider.tooltip + " ]");
        }
        break;
    case code_speed:
        if (from == -1 || from == 4)
            push_speed_to_media();
        else if (from == 1)
            speed_spin.set_target(kro_wptr<kro_widget>(&speed_slider));
        break;
    case code_keyin:
        if (from == 1) {
            seek_to_in_point();
            keyin_slider.set_value(position_slider.get_value());
            speed_spin.set_target(kro_wptr<kro_widget>(&keyin_slider));
        }
        break;
    case code_keyout:
        if (from == 1)
            speed_spin.set_target(kro_wptr<kro_widget>(&keyout_slider));
        break;
    case code_seek:
        if (from == 1) {
            if (seek_slider.get_value() != position_slider.get_value()) {
                position_slider.set_value(seek_slider.get_value());
                seek();
            }
            speed_spin.set_target(kro_wptr<kro_widget>(&position_slider));
        }
        break;
    case code_open:
        if (from == 1 && global_mediacache && global_mediacache->load_dialog(true))
            set_media_by_name(global_mediacache->current_file().utf8_string(), false);
        break;
    case code_panel:
        if ((from == 0 || from == 1) && panel_choice.get_value() > 0.5f)
            build_panel();
        break;
    case code_media_tab:
    case code_effects_tab:
        if (from == 1)
            panel_tab = code;
        break;
    case code_delete:
        if (from == 1 && using_layers.empty() && clip_show_hooks.remove)
            clip_show_hooks.remove(*this);
        break;
    case code_minimize:
        if (from == 1)
            minimize();
        break;
    case code_reload:
        if (from == 1 && media && global_mediacache)
            set_media(global_mediacache->reload_media(media->source_file));
        break;
    case code_audio_channel:
        if (from == 2 && panel) {
            asio_index_channel = panel->channel_control.get_value() - 1;
            publish_snapshot();
        }
        break;
    case code_audio_volume:
        if ((from == -1 || from == 1) && panel) {
            clip_audio_fade = panel->volume_slider.get_value();
            publish_snapshot();
        }
        break;
    case code_add:
        if (from == 1 && clip_show_hooks.add_to_active_track)
            clip_show_hooks.add_to_active_track(*this);
        break;
    default:
        break;
    }
}

kro_effectuser kro_clip::effect_user()
{
    kro_effectuser user;
    user.widget = this;
    user.media_user = this;
    user.current_frame = std::max(0.0f, current_frame);
    return user;
}

void kro_clip::render_effects()
{
    const int frame = frame_counter.load();
    if (frame == last_rendered_frame)
        return;
    last_rendered_frame = frame;
    if (!media || !global_effectregistry) {
        // Nothing to draw: the clock still runs, without touching GL.
        advance();
        rendered_texture = texture_pool().placeholder_rgb();
        ++rendered_frames;
        return;
    }
    {
        gl_scissor_guard scissor;
        gl_disable_scissor_counted();
        advance();
        gl_viewport_guard viewport;
        gl_push_identity_matrices();
        render_chain();
        fbo_reset_bind_stack();
        // The placeholder has no levels to make.
        if (rendered_texture != texture_pool().placeholder_rgb()) {
            glBindTexture(GL_TEXTURE_2D, rendered_texture);
            glGenerateMipmap(GL_TEXTURE_2D);
        }
        gl_pop_identity_matrices();
    }
    ++rendered_frames;
}

void kro_clip::render_chain()
{
    kro_effectregistry *registry = global_effectregistry;
    const unsigned placeholder = texture_pool().placeholder_rgb();
    const kro_effectuser user = effect_user();
    int width, height;
    media->get_frame_size(width, height);
    const bool multi = !effect_chain.empty() && registry->uses_multiple_samplers(effect_chain[0]);
    // The slider holds a float: 0.4 reads as factor -0.99999994, which is
    // full speed backwards.
    const double factor = std::fabs(speed_factor_of(speed_slider.get_value()));
    const double float_step = 1e-6;
    const bool slow = media->supports_slow_motion() && factor > float_step && factor < 1 - float_step && !multi;
    const std::string shader = multi ? std::string() : slow ? media->slow_motion_shader_name()
                                                            : media->conversion_shader_name();
    auto step = [&](kro_cached_media *source, unsigned input, const std::string &name) {
        const int texture = registry->apply(source, input, name, user, width, height);
        rendered_texture = texture > 0 ? unsigned(texture) : placeholder;
    };
    rendered_texture = 0;
    if (!shader.empty())
        step(media, 0, shader);
    for (size_t i = 0; i < effect_chain.size(); ++i) {
        if (effect_chain[i] == no_effect_name)
            continue;
        step(i == 0 && multi ? media : nullptr, rendered_texture, effect_chain[i]);
    }
    if (rendered_texture == 0)
        rendered_texture = placeholder;
}

kro_wptr<kro_widget> kro_clip::effect_param_control(int n, int m)
{
    if (n < 0 || size_t(n) >= effect_chain.size() || !global_effectregistry)
        return kro_wptr<kro_widget>();
    return global_effectregistry->param_control(effect_chain[size_t(n)], this, m);
}

kro_wptr<kro_widget> kro_clip::effect_color_control(int n, int m)
{
    if (n < 0 || size_t(n) >= effect_chain.size() || !global_effectregistry)
        return kro_wptr<kro_widget>();
    return global_effectregistry->color_control(effect_chain[size_t(n)], this, m);
}

void kro_clip::copy_from(kro_clip &other)
{
    set_media(other.media);
    keyin_slider.set_value(other.keyin_slider.get_value());
    keyout_slider.set_value(other.keyout_slider.get_value());
    const std::string mode = other.play_mode_name();
    if (mode == "oneshot" && speed_factor_of(other.speed_slider.get_value()) == 0) {
        // A finished pass: the copy plays again at the speed of that pass.
        speed_slider.set_value(float((other.last_speed_factor + 5) / 10));
        mode_slider.set_value(other.mode_slider.get_value());
    } else if (mode != "stop") {
        speed_slider.set_value(other.speed_slider.get_value());
        mode_slider.set_value(other.mode_slider.get_value());
    }
    effect_chain = other.effect_chain;
    if (global_effectregistry) {
        for (const std::string &name : effect_chain) {
            if (name == no_effect_name)
                continue;
            TiXmlElement fx("fx");
            global_effectregistry->save_parameters(name, &other, &fx);
            int n = 0;
            for (TiXmlElement *node = fx.FirstChildElement(); node; node = node->NextSiblingElement(), ++n)
                global_effectregistry->load_parameter(name, n, this, node, show_clock_ms.load());
        }
    }
    asio_index_channel = other.asio_index_channel;
    clip_audio_fade = other.clip_audio_fade;
    cascading_fade.set_value(other.cascading_fade.get_value() > 0.5f ? 1.0f : 0.0f);
    push_speed_to_media();
    position_slider.set_value(keyin_slider.get_value());
    seek();
}

void kro_clip::output_texture()
{
    if (rendered_texture == 0)
        render_effects();
    gl_translate(0, 0, 0.01);
    draw_texture_fitted(rendered_texture, get_width(), get_width() * 0.75f);
    gl_translate(0, 0, -0.01);
}

void kro_clip::draw_texture_fitted(unsigned texture, float w, float h)
{
    int media_width = 0, media_height = 0;
    if (media)
        media->get_frame_size(media_width, media_height);
    if (!media || media_width <= 0 || media_height <= 0)
        return;
    const float a = w / 2, b = h / 2;
    const float e = get_width() / 2, f = get_height() / 2;
    const float g = float(media_height) / float(media_width);
    float half_w, half_h;
    if (g > 1) {
        half_h = std::min(b, f);
        half_w = std::min(a, f / g);
    } else {
        half_w = std::min(a, e);
        half_h = std::min(b, g * e);
    }
    gl_push_matrix();
    gl_translate(current_x(), current_y(), 0);
    gl_scale(current_scale(), current_scale(), 1);
    const float cx = bbox.x1 + e, cy = bbox.y1 + f;
    gl_set_color(col_quad_default);
    gl_draw_textured_quad(cx - half_w, cy - half_h, cx + half_w, cy + half_h, media->texture_scale_x,
                          media->texture_scale_y, texture);
    gl_pop_matrix();
}

void kro_clip::set_outline_colour()
{
    const bool active = clip_show_hooks.shown_on_active_layer && clip_show_hooks.shown_on_active_layer(*this);
    gl_set_color(active ? red : col_grey75);
}

void kro_clip::paint()
{
    paint_box();
}

void kro_clip::paint_box()
{
    // A clip above the editor's visible top is brought down to it.
    if (kro_widget *editor = clip_show_hooks.editor ? clip_show_hooks.editor() : nullptr) {
        const t_widget_box &r = editor->window_rect;
        const float pixels_wide = r.x2 - r.x1;
        if (pixels_wide > 0) {
            const float top = (r.y2 - r.y1) / pixels_wide * editor->get_width() + editor->bbox.y1;
            if (!is_mouse_down() && placement[5] > top - 1.5f)
                placement[5] = placement[2] = top - 1.5f;
        }
    }
    gl_matrix_guard matrix;
    gl_translate(placement[4], placement[5], 0);
    gl_scale(placement[3], placement[3], 1);
    // A clip being moved floats above the others.
    const bool moving = placement[4] != placement[1] && placement[5] != placement[2];
    if (moving)
        gl_translate(0, 0, 0.2);
    gl_set_color(col_grey15);
    kro_widget::paint();
    set_outline_colour();
    gl_translate(0, 0, 0.01);
    draw_bbox_outline();
}

void kro_clip::paint_controls()
{
    if (current_scale() < 0.7f)
        return;
    gl_matrix_guard matrix;
    gl_translate(current_x(), current_y(), 0);
    gl_scale(current_scale(), current_scale(), 1);

    // The play-state strip, over the picture: one look while stopped,
    // another while playing.
    gl_translate(0, 0, 0.02);
    {
        gl_matrix_guard strip;
        gl_translate(0, 0.5, 0);
        gl_scale(4, 0.25, 1);
        gl_set_color(col_quad_default);
        const float mode = mode_slider.get_value();
        if (global_skin) {
            if (mode == 0.0f || mode == 1.0f)
                global_skin->draw_sprite_0_240_437_452();
            else
                global_skin->draw_sprite_0_240_452_467();
        }
    }
    gl_translate(0, 0, 0.01);
    set_outline_colour();
    draw_bbox_outline();

    gl_translate(0, 0, 0.01);
    {
        gl_matrix_guard row;
        gl_scale(0.25, 0.5, 1);
        for (kro_slider *slider : {&keyin_slider, &keyout_slider, &seek_slider, &speed_slider, &mode_slider}) {
            gl_set_color(col_grey35);
            slider->paint();
            gl_translate(1, 0, 0);
        }
        gl_set_color(col_grey35);
        reset_button.paint();
    }
    gl_translate(0, 0, 0.01);
    {
        gl_matrix_guard spin;
        gl_translate(1.5, 0.25, 0);
        gl_scale(0.5, 0.25, 1);
        gl_set_color(col_grey35);
        speed_spin.paint();
    }
    gl_translate(0, 0, 0.01);
    if (!info_text.get_text().empty()) {
        gl_matrix_guard info;
        gl_translate(bbox.x1, bbox.y2 - 0.85, 0);
        gl_set_color(col_grey35);
        info_text.paint();
    }
    gl_translate(0, 0, 0.01);
    {
        gl_matrix_guard corner;
        gl_translate(bbox.x2 - 0.25, bbox.y2 - 0.25, 0);
        gl_scale(0.45, 0.45, 1);
        gl_set_color(col_grey35);
        panel_choice.paint();
    }
    gl_translate(0, 0, 0.01);
    if (panel_choice.get_value() > 0.5f) {
        build_panel();
        gl_matrix_guard beside;
        gl_translate(get_width(), 0, 0);
        paint_panel();
    }
    update_info_text();
}

void kro_clip::update_info_text()
{
    if (!media)
        return;
    char number[64];
    wxString text;
    if (position_slider.is_mouse_over() || seek_slider.is_mouse_over()) {
        // The seek slider is the drawn face of the play position.
        std::snprintf(number, sizeof number, "%d", int(current_frame));
        text = wxString::FromUTF8(timecode_text(int(current_frame), media->frame_period)) + "     |     Frame " + number;
    } else if (keyout_slider.is_mouse_over()) {
        const double frame = keyout_slider.get_value() * (double(media->frame_count) - 1);
        std::snprintf(number, sizeof number, "%f", frame);
        text = wxString::FromUTF8(timecode_text(int(frame), media->frame_period)) + "     |     KeyOut " + number;
    } else if (keyin_slider.is_mouse_over()) {
        const double frame = keyin_slider.get_value() * double(media->frame_count);
        std::snprintf(number, sizeof number, "%f", frame);
        text = wxString::FromUTF8(timecode_text(int(frame), media->frame_period)) + "     |     KeyIn " + number;
    } else if (mode_slider.is_mouse_over()) {
        text = "Play " + mode_slider.get_tooltip();
    } else if (speed_slider.is_mouse_over()) {
        std::snprintf(number, sizeof number, "Speed %.2f", speed_factor());
        text = number;
    } else if (is_mouse_over()) {
        text = wxString::FromUTF8(media->display_name());
    }
    set_info_text(text);
}

void kro_clip::draw_buttons()
{
    if (current_scale() < 0.7f)
        return;
    gl_matrix_guard matrix;
    gl_translate(current_x(), current_y(), 0);
    gl_scale(current_scale(), current_scale(), 1);
    gl_translate(bbox.x2 - 1.05, bbox.y2 - 0.25, 0.06);
    gl_scale(0.225, 0.225, 1);
    for (kro_textbutton *button : std::initializer_list<kro_textbutton *>{&minimize_button, &delete_button, &add_button}) {
        gl_set_color(col_grey35);
        button->paint();
        gl_translate(1.2, 0, 0);
    }
}

namespace {

// Each control of a panel page stands below the one before it, drawn at its
// own origin.
struct t_column {
    float y = 0;
    void down(float step) { y -= step; }
};

}  // namespace

void kro_clip::paint_panel()
{
    t_panel &p = *panel;
    gl_set_color(col_grey35);
    p.frame->paint();
    p.frame->begin_clip();
    {
        gl_matrix_guard content;
        gl_translate(0.05, p.frame->bbox.y2 + 6 * p.frame->get_scroll_position(), 0.01);
        gl_scale(0.25, 0.25, 1);
        {
            gl_matrix_guard tabs;
            gl_translate(0, -1.3, 0);
            gl_set_color(panel_tab == code_media_tab ? red : col_grey35);
            p.media_tab.paint_with_frame();
            gl_translate(p.media_tab.get_width() + 0.1, 0, 0);
            gl_set_color(panel_tab == code_effects_tab ? red : col_grey35);
            p.effects_tab.paint_with_frame();
        }
        gl_translate(0, -1.3 - 1.5, 0);
        if (panel_tab == code_effects_tab)
            paint_effects_tab();
        else
            paint_media_tab();
    }
    p.frame->end_clip();
}

void kro_clip::paint_media_tab()
{
    t_panel &p = *panel;
    float y = 0;
    auto at = [&y](float down) {
        y -= down;
        gl_push_matrix();
        gl_translate(0, y, 0);
    };
    at(0);
    gl_set_color(col_grey35);
    p.open_button.paint_with_frame();
    gl_pop_matrix();
    for (int i = 0; i < 5; ++i) {
        t_media_list &entry = p.lists[i];
        // The first label stands 1.4 below the Open button, the others 1.1
        // below the list before them; an open list hides what follows it.
        at(i == 0 ? 1.4f : 1.1f);
        gl_set_color(red);
        entry.label.paint();
        gl_pop_matrix();
        at(1.1f);
        gl_set_color(col_grey35);
        entry.list.paint();
        gl_pop_matrix();
        if (entry.list.is_open())
            return;
    }
    at(2.1f);
    y -= draw_media_info();
    gl_pop_matrix();
    if (media && media->is_reloadable()) {
        at(1.5f);
        gl_set_color(red);
        p.reload_button.paint_with_frame();
        gl_pop_matrix();
    }
    gl_matrix_guard audio;
    gl_translate(0, y, 0);
    draw_audio_settings();
}

void kro_clip::paint_effects_tab()
{
    t_panel &p = *panel;
    for (int j = 0; j < effect_slot_count; ++j) {
        const t_rgba &colour = j == selected_effect_slot ? red : col_grey35;
        gl_set_color(colour);
        p.index_buttons[j].paint_with_frame();
        {
            gl_matrix_guard beside;
            gl_translate(1, 0, 0);
            gl_set_color(colour);
            p.effect_slots[j].paint();
        }
        if (p.effect_slots[j].is_open())
            return;
        gl_translate(0, -1.3, 0);
    }
    if (!global_effectregistry)
        return;
    const std::string name = p.effect_slots[selected_effect_slot].get_selection_text().utf8_string();
    if (name.empty() || name == no_effect_name || !global_effectregistry->find_loaded(name))
        return;
    gl_translate(0.1, 0, 0);
    for (int m = 0;; ++m) {
        kro_widget *control = global_effectregistry->param_control(name, this, m).get_or_null();
        if (!control)
            break;
        gl_translate(0, -(control->get_height() + 0.3), 0);
        gl_set_color(col_grey35);
        control->paint();
    }
}

float kro_clip::draw_media_info()
{
    if (!media)
        return 0;
    if (media_info_lines.empty()) {
        std::vector<std::string> lines;
        char text[256];
        lines.push_back(media->source_file);
        std::snprintf(text, sizeof text, "Size:%ux%u", unsigned(media->get_width()), unsigned(media->get_height()));
        lines.push_back(text);
        if (media->frame_period > 0) {
            std::snprintf(text, sizeof text, "Length:%u/%ffps", media->frame_count, 1000.0 / media->frame_period);
            lines.push_back(text);
        }
        if (!media->video_codec.empty()) {
            lines.push_back("Video: " + media->video_codec + " / " + media->pixel_format);
            if (media->video_bitrate != 0) {
                std::snprintf(text, sizeof text, "Video Bitrate:%u", unsigned(media->video_bitrate));
                lines.push_back(text);
            }
        }
        if (!media->audio_codec.empty()) {
            lines.push_back("Audio: " + media->audio_codec);
            std::snprintf(text, sizeof text, "Channels:%u / %u Hz", unsigned(media->audio_channels),
                          unsigned(media->audio_samplerate));
            lines.push_back(text);
            std::snprintf(text, sizeof text, "Audio Bitrate:%u", unsigned(media->audio_bitrate));
            lines.push_back(text);
        }
        for (const std::string &line : lines) {
            auto button = std::make_unique<kro_textbutton>(wxString::FromUTF8(line));
            button->set_bbox(0, 0, panel_control_width, 1);
            media_info_lines.push_back(std::move(button));
        }
    }
    float y = 0;
    for (size_t i = 0; i < media_info_lines.size(); ++i) {
        kro_textbutton &line = *media_info_lines[i];
        if (i > 0)
            y -= 1.1f * line.get_height();
        gl_matrix_guard at;
        gl_translate(0, y, 0);
        gl_set_color(col_grey35);
        line.paint();
    }
    return -y;
}

void kro_clip::draw_audio_settings()
{
    if (!media || !media->has_audio())
        return;
    if (!panel)
        throw "Null pointer";
    auto label = [](const char *text) {
        gl_set_color(col_grey75);
        if (text_renderer_instance)
            text_renderer_instance->draw_text(wxGetTranslation(text), 13);
    };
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

// --- mouse

void kro_clip::handle_mouse(t_widget_mouse_event &event)
{
    kro_widget::handle_mouse(event);
    if (kro_widget *target = command_target.get_or_null())
        target->command(float(command_code), 0, 0, float(event.code));

    kro_widget *under = widget_registry ? widget_registry->drop_target.get_or_null() : nullptr;
    switch (event.code) {
    case mouse_press: {
        drag_anchor[0] = float(event.x);
        drag_anchor[1] = float(event.y);
        drag_anchor[2] = placement[1];
        drag_anchor[3] = placement[2];
        const float w = event.x2 - event.x1, h = event.y2 - event.y1;
        drag_anchor[4] = w > 0 ? std::clamp((float(event.x) - event.x1) / w, 0.0f, 1.0f) : 0.0f;
        drag_anchor[5] = h > 0 ? std::clamp((float(event.y) - event.y1) / h, 0.0f, 1.0f) : 0.0f;
        drag_anchor[6] = placement[0];
        if (clip_show_hooks.raise)
            clip_show_hooks.raise(*this);
        break;
    }
    case mouse_drag: {
        if (under && under != this && under->get_type_code() == 4) {
            // The deletion area takes only a clip that no layer shows.
            if (using_layers.empty() && clip_show_hooks.remove)
                clip_show_hooks.remove(*this);
            return;
        }
        auto over = [](const std::function<kro_widget *()> &hook) {
            kro_widget *widget = hook ? hook() : nullptr;
            return widget && widget->is_mouse_over();
        };
        if (!over(clip_show_hooks.layer_manager) && !over(clip_show_hooks.editor))
            return;
        if (event.canvas_width <= 0 || event.canvas_height <= 0)
            return;
        const float H = float(event.canvas_height);
        const float s = std::clamp(6 * (H - 1.3f * float(event.y)) / H, 0.3f, 1.0f);
        const float units_per_pixel = 17.0f / float(event.canvas_width);
        placement[3] = s;
        placement[4] = drag_anchor[2] + drag_anchor[4] * (drag_anchor[6] - s) * get_width() +
                       (float(event.x) - drag_anchor[0]) * units_per_pixel;
        placement[5] = drag_anchor[3] + drag_anchor[5] * (drag_anchor[6] - s) * get_height() +
                       (float(event.y) - drag_anchor[1]) * units_per_pixel;
        update_tooltip(s < 0.7f, true);
        break;
    }
    case mouse_release: {
        const int type = under ? under->get_type_code() : -1;
        if (!under || under == this || type == 10 || type == 55) {
            placement[0] = placement[3];
            placement[1] = placement[4];
            placement[2] = placement[5];
        } else {
            if ((type == 6 || type == 5) && clip_show_hooks.place_on_active_track)
                clip_show_hooks.place_on_active_track(*this);
            placement[3] = placement[0];
            placement[4] = placement[1];
            placement[5] = placement[2];
        }
        const float cleared[7] = {50, 50, 1, 1, 0.2f, 0.2f, 1};
        std::copy(std::begin(cleared), std::end(cleared), drag_anchor);
        break;
    }
    case mouse_double_click:
        minimize();
        break;
    case mouse_left:
        set_info_text(wxString());
        break;
    default:
        break;
    }

    if (!media)
        return;
    // The preview lies between 10 % and 90 % of the clip's height.
    const float w = event.x2 - event.x1, h = event.y2 - event.y1;
    if (w <= 0 || h <= 0)
        return;
    const float u = (float(event.x) - event.x1) / w;
    const float v = ((float(event.y) - event.y1) / h - 0.1f) * 1.25f;
    media->mouse_event(u, v, event.code);
}

void kro_clip::minimize()
{
    double x = placement[4], y = placement[5];
    kro_layer *first = nullptr;
    for (auto &entry : using_layers)
        if ((first = entry.second.get_or_null()))
            break;
    if (clip_show_hooks.clip_position)
        clip_show_hooks.clip_position(first, x, y);
    placement[4] = float(x);
    placement[5] = float(y);
    placement[0] = placement[3] = 0.3f;
    update_tooltip(true, false);
    placement[1] = placement[4];
    placement[2] = placement[5];
}

void kro_clip::update_tooltip(bool shrunk, bool snap)
{
    if (!shrunk) {
        set_help_tooltip();
        return;
    }
    if (snap) {
        placement[4] = std::floor(1.5f * placement[4]) / 1.5f;
        placement[5] = std::ceil(2 * placement[5]) / 2;
    }
    if (!media)
        return;
    wxString text = wxFileName(wxString::FromUTF8(media->source_file)).GetFullName() + " / layer: ";
    for (auto &entry : using_layers) {
        kro_layer *layer = entry.second.get();  // an empty entry throws "Null pointer"
        const int slot = clip_show_hooks.layer_slot ? clip_show_hooks.layer_slot(*layer) : 0;
        text << wxString::Format("%d", slot + 1) << " ";
    }
    set_tooltip(text);
}
