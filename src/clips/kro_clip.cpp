/*
 * Plays one medium between an in and an out point and draws its current picture through a chain of
 * effects. render_effects drives this once per frame: advance asks t_playclock::step for the next
 * position, writes it to the sliders, derives current_frame and publishes a snapshot, then
 * render_chain makes the texture. Positions are fractions of the medium from 0 to 1.
 * sync_position, chunks_needed and published_rate take the clip's state from that snapshot under
 * snapshot_lock instead of reading the sliders. A medium is swapped through set_media, which also
 * resets what was derived from the old one.
 */
#include "clips/kro_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>

#include <tinyxml.h>
#include <wx/intl.h>

#include "audio/kro_audiosettings.h"
#include "core/kro_config.h"
#include "core/kro_drawbatch.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_settingkeys.h"
#include "core/kro_singleton.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_cached_media.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "widgets/kro_muparser.h"
#include "widgets/kro_skin.h"

namespace {

// Maps the slider's 0..1 to a factor of -5..5: 0.5 stands still, 0.6 is normal speed and 0.4 is
// normal speed backwards. set_speed_factor is the inverse.
double speed_factor_of(float speed)
{
    return double(speed) * 10 - 5;
}

}  // namespace

// Each hook is tested before it is called here, so an unset one just switches that reaction off.
kro_clip_show_hooks clip_show_hooks;

// --- the play clock

const std::vector<std::string> &t_playclock::mode_names()
{
    // The index is the mode number in step(). "stop" stands at both ends, so the slider's full
    // right also reads as stop; a search by name finds the first one, index 0.
    static const std::vector<std::string> names{"stop", "loop", "oneshot", "bounce", "jitter", "random", "stop"};
    return names;
}

t_playclock::t_playclock()
{
    mode_names();
}

// Computes the next position from the time since last_step_ms and leaves it in position; advance
// then copies it to the slider. It may also change the speed and mode sliders, but it moves
// last_step_ms on to the present itself only when the factor is 0.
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
    // Read before a mode change below can rewrite the speed slider, so this step still moves at
    // the old speed. S further down is the slider's value after that change.
    const double factor = speed_factor_of(S_in);
    // The slider may lie outside the in and out points, for instance after one of them was dragged
    // past it, so the step starts from the nearer point.
    const double Pc = P > O ? O : std::max(I, P);
    // A thousandth of a frame before the out point, so that a finished one-shot rests on the last
    // picture and not just past it.
    const double O_end = std::max(0.0, O - 0.001 / N);
    const double L = O - I;

    const int mode = int(std::lround(clip->mode_slider.get_value() * 6));
    // From index 6 the current mode is taken over without touching the speed slider; just the
    // speed is noted for a later return from stop.
    if (last_mode_index == 6) {
        last_mode_index = mode;
        saved_speed = S_in;
    } else if (mode != last_mode_index) {
        // Stop works through the speed: the slider goes to 0.5, whose factor is 0, and the old
        // value is kept. A change to another mode writes the kept value back.
        if (mode == 0) {
            saved_speed = S_in;
            clip->speed_slider.set_value(0.5f);
        } else {
            clip->speed_slider.set_value(saved_speed);
        }
        last_mode_index = mode;
    }

    // Must come before dt is taken: it moves last_step_ms forward over time in which no picture
    // was there, which would otherwise show up as a jump.
    clip->hold_time_without_frame();
    const int elapsed = clip->elapsed_ms();
    double dt = double(elapsed - clip->last_step_ms) * factor;
    if (dt < 0 && m->kind() == kro_kind_ffmpeg)
        dt = 0;  // decoder movies do not play backwards

    // Milliseconds become a fraction of the medium. With 100 frames of 40 ms, 20 ms at factor 1
    // give 20 / 40 / 100 = 0.005.
    const double step = dt / F / N;
    double w = 0;
    // Wraps the offset from the in point into the loop. With I = 0.2, O = 0.8, Pc = 0.79 and a
    // step of 0.02, the offset 0.61 becomes 0.01 and the clip goes on at 0.21. An empty loop skips
    // this, as fmod by 0 gives NaN.
    if (L > 0) {
        w = std::fmod(Pc - I + step + L, L);
        if (w < 0)
            w += L;  // a step back by more than the loop
    }
    const double a = Pc - I + step;
    // The unwrapped and wrapped offsets differ by about L when the loop was crossed, as 0.61 and
    // 0.01 do above. The margin of a tenth of L keeps rounding from counting as a restart.
    if ((factor > 0 && a - w > 0.1 * L) || (factor < 0 && w - a > 0.1 * L))
        clip->raise_restart();

    const double T = Pc + step;
    const float S = clip->speed_slider.get_value();
    // Gives 0 to 1 inclusive. Values from a replaced random_source are clamped first, and without
    // a source the fraction is 0.
    auto random_fraction = [clip] {
        const int r = clip->random_source ? clip->random_source() : 0;
        return double(std::min(std::max(r, 0), 2147483647)) / 2147483647.0;
    };
    double next;
    switch (mode) {
    // Stop needs no case of its own: with factor 0 the step is 0 and the position stays where it
    // was.
    case 0:
    case 1:
        next = I + w;
        break;
    case 2:
        // Equality is reliable here because 0.5 is exact in a float and is the very value written
        // when a pass ends.
        if (S == 0.5f) {
            next = Pc;
        } else if (S > 0.5f && T >= O_end) {
            // Kept because the slider loses its direction at 0.5: sync_position needs the sign to
            // choose the restart point, and copy_from needs the speed to play the pass again.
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
            // Mirrors the speed around 0.5: 0.6 becomes 0.4, so factor 1 turns into -1.
            clip->speed_slider.set_value(1 - S);
        } else if (T < I) {
            next = I;
            clip->speed_slider.set_value(1 - S);
        } else {
            next = I + w;
        }
        break;
    case 4:
        // Normal looping plus a random offset of up to five frames to either side, since the
        // fraction times 10 / N less 5 / N spans -5 / N to 5 / N.
        next = I + w + random_fraction() * (10 / N) - 5 / N;
        break;
    case 5:
        next = I + random_fraction() * L;
        break;
    default:
        next = 0;
        break;
    }

    // Puts the slider on an exact sixth, so the default 0.2 becomes 1/6. On these values the
    // rounding used here and the seven equal parts in play_mode_name agree on the mode.
    const float snapped = float(mode) / 6.0f;
    if (clip->mode_slider.get_value() != snapped)
        clip->mode_slider.set_value(snapped);
    // At rest the time is used up at once, so the following update_time_variables adds next to
    // nothing to progress_as_ms.
    if (factor == 0)
        clip->last_step_ms = elapsed;
    position = next;
    // Sent at the end, since a mode change, a finished pass or a bounce may have rewritten the
    // speed slider above.
    clip->push_speed_to_media();
}

// --- the clip

kro_clip::kro_clip()
{
    bbox = {0, 0, 4, 4};
    play_clock.owner = kro_wptr<kro_clip>(this);
    std::random_device seed;
    // The generator lives inside the closure and advances with each call. Being a replaceable
    // member, the source can be swapped for one that gives known numbers.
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

    // Runs after the owner, children and command targets are set, because it writes to the
    // sliders. The mode value remembered next is therefore the default one.
    reset_state();
    remembered_mode_value = mode_slider.get_value();
}

kro_clip::~kro_clip()
{
    panel.reset();
    try {
        // Takes the clip off the medium's user and clip lists while its members still exist.
        set_media(nullptr);
        if (global_effectregistry)
            global_effectregistry->release_user(this);
        release_still_picture();
        release_plane_pictures();
    } catch (...) {
        // A destructor never throws; the medium forgets the clip by its address.
    }
}

void kro_clip::reset_state()
{
    reset_controls();
    set_media(nullptr);
    play_clock.owner = kro_wptr<kro_clip>(this);
    // Zero makes media_frame_ready answer false, so the clock stands until the first picture has
    // been rendered.
    rendered_frames = 0;
    asio_index_channel = 0;
    clip_audio_fade = 1.0;
    {
        singleton_ref<kro_config> cfg;
        cascading_fade.set_value(audio_settings::use_cascading_fade.get(*cfg) ? 1.0f : 0.0f);
    }
    // The chain keeps one entry even without an effect; the selected slot 0 refers to it.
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
    // Factor 1, normal speed. The mode value 0.2 below means loop: 0.2 * 6 = 1.2 rounds to index
    // 1.
    speed_slider.set_value(0.6f);
    mode_slider.set_value(0.2f);
    reset_button.set_value(1);
    keyin_slider.set_default_value(0);
    keyout_slider.set_default_value(1);
    position_slider.set_default_value(0);
    speed_slider.set_default_value(0.6f);
    mode_slider.set_default_value(0.2f);
    // The range is what the slider displays; its value stays between 0 and 1, and -5 to 5 matches
    // speed_factor_of.
    speed_slider.set_range(-5, 5);
    progress_as_ms = position_as_ms = begin_as_ms = end_as_ms = one_frame_in_ms = 0;
    current_frame = 0;
    last_step_ms = 0;
    // The clip's own time starts again at 0 here, which is why last_step_ms is set to 0 with it.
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

// Moves last_step_ms forward so that the next step counts just the time the medium could keep up
// with. It changes no position and can be called repeatedly; step, seek and advance all rely on
// it.
void kro_clip::hold_time_without_frame()
{
    if (!media_frame_ready()) {
        last_step_ms = show_clock_ms.load() - start_ms;
        return;
    }
    // Pictures that come slower than the clock (a decoder falling behind):
    // the clock moves on to one picture past the newest at most.
    const long newest = media->newest_picture(this);
    const double factor = speed_factor_of(speed_slider.get_value());
    // No limit applies when the medium names no newest picture or when the clip stands still or
    // runs backwards.
    if (newest < 0 || !(factor > 0) || !(media->frame_period > 0))
        return;
    // The room is in clock time, hence the division by the factor. Newest picture 10, current
    // frame 9.5, 40 ms a frame and factor 2 give (11 - 9.5) * 40 / 2 = 30 ms; after a gap of 100
    // ms just the last 30 count.
    const double room_ms = (double(newest) + 1 - double(current_frame)) * media->frame_period / factor;
    const int elapsed = elapsed_ms();
    if (double(elapsed - last_step_ms) > room_ms)
        last_step_ms = elapsed - int(std::floor(std::max(0.0, room_ms)));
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

// A hundred frames of 40 ms last 2000 ms at factor 2. Backward play gives a negative length, and a
// standing clip is measured as if at factor 1.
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
    // The cap at 0.99 keeps a slider at 1.0 on the last name: 0.99 * 7 = 6.93 gives index 6, where
    // 1.0 would give 7.
    const double v = std::min(double(mode_slider.get_value()), 0.99);
    const int index = std::max(0, int(std::floor(v * double(names.size()))));
    return names[size_t(std::min(index, int(names.size()) - 1))];
}

// Writes hours, minutes, seconds and the frame within the second. Frame 110 at 40 ms is 4400 ms,
// and 110 % 25 = 10, so the text is 00:00:04:10. A frame time of 0 gives an empty text.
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

// Sets the slider to the mode's exact sixth and then sends the mode command directly. An unknown
// name changes nothing.
void kro_clip::set_play_mode(const std::string &name)
{
    const std::vector<std::string> &names = t_playclock::mode_names();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return;
    mode_slider.set_value(float(found - names.begin()) / 6.0f);
    command(code_mode, 0, 0, -1);
}

// Calls must alternate: a second suspend in a row would remember "stop" as the mode to return to.
void kro_clip::suspend_playback(bool suspend)
{
    if (suspend) {
        remembered_mode_name = play_mode_name();
        set_play_mode("stop");
    } else {
        set_play_mode(remembered_mode_name);
    }
}

// Moves the medium to the position slider's value. Callers set that slider first, as
// seek_to_in_point and set_media do.
void kro_clip::seek()
{
    hold_time_without_frame();
    last_step_ms = elapsed_ms();
    current_frame = 0;
    // A restart raised before the jump belongs to the old position and must not reach
    // sync_position afterwards.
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
    // The time is taken again because the medium's seek may have lasted a while; without this the
    // next step would count it as playing time.
    hold_time_without_frame();
    last_step_ms = elapsed_ms();
    publish_snapshot();
}

// The medium's length in milliseconds at the current speed: a still picture
// lasts all its frames, a movie ends on its last one.
double kro_clip::played_length_ms()
{
    // Reads media unchecked, so callers test it first. A movie of 101 frames at 40 ms gives 4000
    // ms, or 2000 at factor 2; at factor 0 the length stays undivided.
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
    // These sliders display frame numbers from 0 to the last frame, while their values remain
    // fractions from 0 to 1.
    const double last = media->frame_count > 0 ? double(media->frame_count) - 1 : 0.0;
    keyin_slider.set_range(0, last);
    keyout_slider.set_range(0, last);
    position_slider.set_range(0, last);
    speed_slider.set_range(-5, 5);
}

void kro_clip::publish_time_variables(const wxString &condition, const kro_wptr<kro_widget> &target, int code)
{
    add_condition(condition, target, code, true);
    // muParser stores the address and not the number, so conditions see each later update of these
    // fields. The fields must therefore outlive the parser's use of them.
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
    // Adds the time since the last step, so advance has to call this before it moves last_step_ms;
    // afterwards the difference would be about 0.
    progress_as_ms += elapsed_ms() - last_step_ms;
    position_as_ms = len * play_clock.position;
    begin_as_ms = keyin_slider.get_value() * len;
    end_as_ms = keyout_slider.get_value() * len;
    one_frame_in_ms = media->frame_period;
}

// Moves the clip on by one frame of the show: picks a position, repairs the in and out points,
// shows the result on the sliders and publishes it. Without a playable medium nothing changes.
void kro_clip::advance()
{
    if (!media || !playable())
        return;
    double pos;
    // A seek slider with incoming routes replaces the play clock: its value is the position and
    // step() does not run.
    if (seek_slider.incoming_route_count() > 0) {
        pos = seek_slider.get_value();
    } else {
        play_clock.step();
        pos = play_clock.position;
    }
    update_time_variables();

    // A slider held by the mouse overrides the computed position, so the picture follows the hand.
    // The later test wins, the in point last.
    if (position_slider.is_mouse_down())
        pos = position_slider.get_value();
    if (keyout_slider.is_mouse_down())
        pos = keyout_slider.get_value();
    if (keyin_slider.is_mouse_down() && keyin_slider.is_expanded())
        pos = keyin_slider.get_value();

    const float I = keyin_slider.get_value(), O = keyout_slider.get_value();
    // Keeps 0 <= in <= out <= 1 for inputs in disorder: I = 0.7 with O = 0.5 brings the in point
    // to 0.5, and an out point of 1.2 becomes 1.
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
    // Closes the step: time up to now is used up, and the next step counts from here.
    hold_time_without_frame();
    last_step_ms = elapsed_ms();
    // The 0.001 keeps position 1 inside the medium: with 100 frames it gives 99.999, which is
    // frame 99 and not 100.
    current_frame = float((double(media->frame_count) - 0.001) * pos);
    publish_snapshot();
}

void kro_clip::push_speed_to_media()
{
    if (!media)
        return;
    double factor = speed_factor_of(speed_slider.get_value());
    media->set_speed(this, factor);
    // The base class's set_value is called by its qualified name, so an override in the slider is
    // not run. The limit to 0..1 corresponds to factors from -5 to 5.
    speed_slider.kro_widget::set_value(float(std::min(1.0, std::max(0.0, (factor + 5) / 10))));
}

// Copies the state that the snapshot readers need. It is gathered without the lock, which is then
// held just for the exchange, so readers wait briefly and never see a half-written set.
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
    // The flag is set and cleared directly in the snapshot, so it is carried over; otherwise each
    // publish would drop a restart not yet taken.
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

// Reports the position in medium time, not divided by the speed, and hands over a pending restart
// once. A restart_ms of -1 means there is none.
void kro_clip::sync_position(double *position_ms, double *restart_ms, double *frame)
{
    std::lock_guard<std::mutex> guard(snapshot_lock);
    const t_sync_snapshot &s = snapshot;
    if (!s.playable) {
        *position_ms = 0;
        *restart_ms = -1;
        // *frame is not written on this path, so the caller has to give it a value beforehand.
        return;
    }
    *restart_ms = -1;
    // While the seek slider is expanded the restart is not reported but stays pending.
    if (s.restart_pending && !s.seek_expanded) {
        // Playing forwards restarts at the in point, backwards at the out point. A finished
        // one-shot has factor 0, so its direction comes from the speed it ended with.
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

// Appends the first frames of the 50-frame chunks that playback will touch, one for each second
// ahead; the same chunk can appear several times. Returns false for media that do not play from
// chunks.
bool kro_clip::chunks_needed(std::vector<long> &chunks, int seconds)
{
    t_sync_snapshot s;
    {
        // Copied so that reading the configuration and the loop below run without the lock.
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
    // A standing clip or an empty range needs just the current chunk: frame 120 gives 100. This
    // also keeps the remainder below from dividing by 0.
    if (span == 0 || s.factor == 0) {
        chunks.push_back(long(std::floor(double(c) / 50)) * 50);
        return true;
    }
    // Frames per second at the current speed, at most one chunk a second
    // either way.
    const double fps = std::min(50.0, std::max(-50.0, s.factor * (1000.0 / s.ms_per_frame)));
    // At 40 ms a frame and factor 3 the rate would be 75 frames a second; it is limited to 50, so
    // forward steps cannot skip a chunk between two seconds.
    const long step = std::min(long(fps), 50L);
    if (seconds < 1)
        return true;
    for (long d = 0; d < seconds; ++d) {
        // Wraps within the in and out frames. With in 0, span 199, frame 120 and step 25, the
        // fourth second ahead gives 220 % 199 = 21, chunk 0. The remainder can be negative in
        // backward play, and the limits below keep j within 0 to N.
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
    // Without a playable medium callers get 0 ms a frame and factor 1, so they must test the frame
    // time before dividing by it.
    ms_per_frame = snapshot.playable ? snapshot.ms_per_frame : 0;
    factor = snapshot.playable ? snapshot.factor : 1;
}

void kro_clip::set_info_text(const wxString &text)
{
    info_text.set_text(text);
}

void kro_clip::update_preview()
{
    // Has to run first, as it sets rendered_texture. It does nothing if the clip was already
    // rendered in this frame.
    render_effects();
    render_preview(rendered_texture, 128, 128);
}

// Tracks the layers that show this clip, keyed by address with a guarded pointer as the value. A
// layer that no longer exists is ignored.
void kro_clip::set_layer_user(const kro_wptr<kro_layer> &layer, bool add)
{
    kro_layer *key = layer.get_or_null();
    if (!key)
        return;
    if (add) {
        using_layers[key] = layer;
        return;
    }
    // erase returns 0 for a layer that was not listed, so the hook runs just when this call
    // removed the last one.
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
    // Acts only while the value is exactly 0.3f, so code that shrinks the clip has to store this
    // same literal.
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
    // Counts even when the medium stays the same. The number is part of the still picture's key
    // and goes to the preview copy, so neither keeps a picture from before the call.
    ++media_changes;
    // Abandons an open still under way: its callbacks compare their request with this field and
    // return when it differs.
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
    shown_planes = kro_plane_textures{};
    // Lets render_effects draw again in the same frame; otherwise the new medium would appear a
    // frame late.
    last_rendered_frame = -1;
    if (media) {
        // The seek takes its target from the position slider, so the in point is written there
        // first.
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
    // The raw this in the callback is covered by open_media_for_clip, which calls it only after
    // its guarded pointer shows that the clip still exists.
    open_media_for_clip(name, [this](kro_cached_media *medium) { set_media(medium); });
}

// Opens a medium in the background and passes it to ready. The latest request wins: an older one
// that finishes later finds another opening_request and does nothing.
void kro_clip::open_media_for_clip(const std::string &name, std::function<void(kro_cached_media *)> ready)
{
    // Both belong to a single request, so they are cleared at the start; a caller that wants
    // stored settings loaded or a reply sent has to set them after this call.
    pending_media_element.reset();
    reply_when_opened.reset();
    // Shares the counter with set_media, so a request number differs from those before it, and a
    // medium set directly in between also outdates the request.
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
        // Settings and reply are moved out before ready runs, so they are used once and a new open
        // started from within ready cannot mix with them.
        std::shared_ptr<TiXmlElement> stored = std::move(clip->pending_media_element);
        const auto reply = std::exchange(clip->reply_when_opened, std::nullopt);
        ready(medium);
        // Loaded once the clip has its medium, and before the reply, so the packet describes the
        // finished state.
        if (stored && clip->media)
            clip->media->load_xml(stored.get());
        answer(*clip, reply);
    };
    global_mediacache->open_media_in_background(name, opened, failed);
}

kro_effectuser kro_clip::effect_user()
{
    kro_effectuser user;
    user.widget = this;
    user.media_user = this;
    user.current_frame = std::max(0.0f, current_frame);
    // As sync_position gives it, without taking a pending restart.
    std::lock_guard<std::mutex> guard(snapshot_lock);
    if (snapshot.playable)
        user.play_position_ms = snapshot.position * snapshot.frames * snapshot.ms_per_frame;
    return user;
}

// Renders at most once per value of frame_counter, however many layers or previews ask. The result
// is left in rendered_texture or, for planar movies on a layer, also in shown_planes.
void kro_clip::render_effects()
{
    const int frame = frame_counter.load();
    if (frame == last_rendered_frame)
        return;
    // Stored before the work starts, so a nested call in the same frame returns at once.
    last_rendered_frame = frame;
    if (!media || !global_effectregistry) {
        // Nothing to draw: the clock still runs, without touching GL.
        advance();
        rendered_texture = texture_pool().placeholder_rgb();
        shown_planes = kro_plane_textures{};
        still_shown = false;
        ++rendered_frames;
        return;
    }
    {
        gl_scissor_guard scissor;
        // A scissor set for the window would cut the effects' passes into their own textures; the
        // guard restores it at the end of the block.
        gl_disable_scissor_counted();
        advance();
        gl_viewport_guard viewport;
        gl_push_identity_matrices();
        const bool drew = render_chain();
        fbo_reset_bind_stack();
        // The placeholder has no levels to make; a kept still picture has
        // them from when it was drawn. Levels are made only for a picture
        // drawn minified more than 2 times, from the picture as made.
        float x = 0, y = 0;
        int mw = 0, mh = 0, w = 0, h = 0;
        media->get_frame_size(mw, mh);
        if (drew && !shown_planes.y && !shown_as_it_is && rendered_texture != texture_pool().placeholder_rgb() && drawn_scale(x, y))
            kro_globalmediacache::texture_size(GL_TEXTURE_2D, rendered_texture, w, h);
        // w and h stay 0 unless the picture qualified above. The noted scale refers to the
        // medium's size, so it is converted to the texture's: 3 texels a pixel on a 1920 wide
        // medium, made 640 wide, is 3 * 640 / 1920 = 1 and needs no levels.
        if (w > 0 && h > 0 && mw > 0 && mh > 0 &&
            std::max(x * float(w) / float(mw), y * float(h) / float(mh)) > 2.0f) {
            glBindTexture(GL_TEXTURE_2D, rendered_texture);
            glGenerateMipmap(GL_TEXTURE_2D);
            ++mipmap_builds;
        }
        // Neither picture needs a copy: preview_picture hands out the kept still texture itself.
        if (still_shown || rendered_texture == texture_pool().placeholder_rgb()) {
            preview_copy.release();
        } else if (drew) {
            if (w == 0)
                kro_globalmediacache::texture_size(GL_TEXTURE_2D, rendered_texture, w, h);
            preview_copy.follow(rendered_texture, w, h, long(media_changes));
        }
        gl_pop_identity_matrices();
    }
    ++rendered_frames;
}

// Lists as numbers what the finished still picture depends on. Equal keys mean the kept texture
// can be shown again, so a new influence on the picture has to be added here too. An empty key
// means the picture cannot be kept.
std::vector<double> kro_clip::still_chain_key(const std::string &shader, int width, int height)
{
    const long version = media->still_picture_version();
    if (version < 0)
        return {};
    kro_effectregistry *registry = global_effectregistry;
    const kro_effectuser user = effect_user();
    std::vector<double> key = {double(media_changes), double(version), double(width), double(height)};
    size_t steps = 0;
    for (size_t i = 0; i <= effect_chain.size(); ++i) {
        // Step 0 is the conversion shader and the chain follows shifted by one. The skipped names
        // are the same ones render_chain leaves out.
        const std::string &name = i == 0 ? shader : effect_chain[i - 1];
        if (name.empty() || (i > 0 && name == no_effect_name))
            continue;
        // One effect that gives no key, because its output can change by itself, rules out keeping
        // the whole chain's picture.
        if (!registry->append_still_key(name, user, key))
            return {};
        ++steps;
    }
    if (steps == 0)
        return {};
    return key;
}

unsigned kro_clip::preview_picture()
{
    if (still_shown && rendered_texture == still_texture) {
        // The texture keeps its id when it is redrawn, so the draw count serves as its version.
        draw_damage_texture_version(rendered_texture, uint64_t(still_draws));
        return rendered_texture;
    }
    return preview_copy.shown(rendered_texture);
}

// Notes how strongly the clip is minified where it is drawn. The smallest value per axis counts,
// since the largest view needs the most detail: 4 and 1.5 in one frame leave 1.5.
void kro_clip::note_drawn_scale(float texels_per_pixel_x, float texels_per_pixel_y)
{
    if (!std::isfinite(texels_per_pixel_x) || !std::isfinite(texels_per_pixel_y))
        return;
    const int frame = frame_counter.load();
    if (drawn_now.frame != frame) {
        // The previous notes survive only if they are from the frame directly before; older ones
        // say nothing about the present size.
        drawn_before = drawn_now.frame == frame - 1 ? drawn_now : t_drawn_scale{};
        drawn_now = t_drawn_scale{frame, texels_per_pixel_x, texels_per_pixel_y};
        return;
    }
    drawn_now.x = std::min(drawn_now.x, texels_per_pixel_x);
    drawn_now.y = std::min(drawn_now.y, texels_per_pixel_y);
}

// Combines this frame and the last one, because the clip may be rendered before its layers have
// drawn in the current frame. False means that no drawing was noted in either.
bool kro_clip::drawn_scale(float &x, float &y) const
{
    const int frame = frame_counter.load();
    bool found = false;
    for (const t_drawn_scale *s : {&drawn_now, &drawn_before}) {
        if (s->frame < 0 || s->frame < frame - 1 || s->frame > frame)
            continue;
        x = found ? std::min(x, s->x) : s->x;
        y = found ? std::min(y, s->y) : s->y;
        found = true;
    }
    return found;
}

// Loads the current frame and fetches its Y, U and V textures. It fails unless all three are
// there, and callers then fall back to the packed path.
bool kro_clip::take_planes(kro_plane_textures &planes, bool take)
{
    if (!media || !kro_planes_supported())
        return false;
    const long frame = long(media->wrap_frame_index(double(std::max(0.0f, current_frame))));
    media->load_frame(int(frame), 0);
    return media->upload_planes(planes, frame, this, 1, take) && planes.y && planes.u && planes.v;
}

void kro_clip::convert_planes(const kro_plane_textures &planes, int width, int height, bool small)
{
    int w = std::max(width, 1), h = std::max(height, 1);
    // Halving rounds up, so neither side can reach 0: 1921 becomes 961, and a height of 1 stays 1.
    while (small && w > kro_previewcopy::widest) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    if (!plane_picture || plane_picture_width != w || plane_picture_height != h) {
        release_plane_pictures();
        plane_picture =
            kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::kept, kro_texture_kind::uncompressed, GL_RGBA);
        plane_picture_width = w;
        plane_picture_height = h;
    }
    const long turn = long(show_clock_ms64.load() / kro_previewcopy::period_ms);
    // The small picture is converted once per preview period and stays unchanged in between; a
    // full-size one is converted on each call. Turn -1, set for a new texture or after a full-size
    // conversion, forces the next small one.
    if (!small || turn != plane_picture_turn) {
        if (!plane_converter)
            plane_converter.reset(new kro_planeconverter);
        if (plane_converter->convert(planes, plane_picture, w, h) && small)
            ++small_conversions;
        plane_picture_turn = small ? turn : -1;
    }
    rendered_texture = plane_picture;
}

void kro_clip::release_plane_pictures()
{
    if (plane_picture)
        kro_globalmediacache::release_texture(plane_picture);
    plane_picture = 0;
    plane_picture_width = plane_picture_height = 0;
    plane_picture_turn = -1;
}

void kro_clip::release_still_picture()
{
    if (still_texture)
        kro_globalmediacache::release_texture(still_texture);
    still_texture = 0;
    still_valid = false;
    still_shown = false;
}

// Chooses the cheapest way to make the current picture: the kept still, planes, a texture shown
// directly, or passes through the effects. Returns false only when the kept still is reused, so
// the caller makes no mipmaps for it again.
bool kro_clip::render_chain()
{
    kro_effectregistry *registry = global_effectregistry;
    const unsigned placeholder = texture_pool().placeholder_rgb();
    const kro_effectuser user = effect_user();
    int width, height;
    media->get_frame_size(width, height);
    // An effect with several samplers reads the medium itself, so the conversion step is left out
    // and the effect becomes the first step.
    const bool multi = !effect_chain.empty() && registry->uses_multiple_samplers(effect_chain[0]);
    // The slider holds a float: 0.4 reads as factor -0.99999994, which is
    // full speed backwards.
    const double factor = std::fabs(speed_factor_of(speed_slider.get_value()));
    const double float_step = 1e-6;
    // Applies to speeds strictly between standing still and normal, in either direction. The small
    // margin keeps a float slider's rounding error from turning normal speed into slow motion.
    const bool slow = media->supports_slow_motion() && factor > float_step && factor < 1 - float_step && !multi;
    const std::string shader = multi ? std::string() : slow ? media->slow_motion_shader_name()
                                                            : media->conversion_shader_name();

    // A still picture through effects that change only with their inputs
    // is drawn into a texture of the clip's own, and drawn again only when
    // something it depends on changes.
    std::vector<double> key = still_chain_key(shader, width, height);
    still_shown = !key.empty();
    if (!still_shown) {
        release_still_picture();
    } else {
        int w, h;
        registry->output_size(user, width, height, w, h);
        w = std::max(w, 1);
        h = std::max(h, 1);
        if (!still_texture || still_width != w || still_height != h) {
            release_still_picture();
            still_texture = kro_globalmediacache::acquire_texture(w, h, kro_texture_lifetime::kept,
                                                                  kro_texture_kind::uncompressed, GL_RGBA);
            still_width = w;
            still_height = h;
        }
        // Set again because release_still_picture above clears it.
        still_shown = true;
        if (still_valid && key == still_key) {
            rendered_texture = still_texture;
            return false;
        }
    }

    // The medium is given for the step that reads it and is null for steps that read the previous
    // texture. The string pointers refer to shader and effect_chain, so neither may change until
    // the last step has run.
    std::vector<std::pair<kro_cached_media *, const std::string *>> steps;
    if (!shader.empty())
        steps.emplace_back(media, &shader);
    for (size_t i = 0; i < effect_chain.size(); ++i)
        if (effect_chain[i] != no_effect_name)
            steps.emplace_back(i == 0 && multi ? media : nullptr, &effect_chain[i]);
    // A planar movie through nothing but its conversion, on a layer: the
    // layer's composition samples its planes, and the clip's own picture is
    // a small one for the previews.
    shown_planes = kro_plane_textures{};
    shown_as_it_is = false;
    size_t first_step = 0;
    if (!still_shown && !multi && !steps.empty() && steps[0].first == media) {
        float x = 0, y = 0;
        kro_plane_textures planes;
        if (!slow && steps.size() == 1 && drawn_scale(x, y) && take_planes(planes, true)) {
            shown_planes = planes;
            ++plane_frames;
            convert_planes(planes, width, height, true);
            return true;
        }
        // A cached movie's picture, compressed, is drawn as it is: the
        // layer's composition samples it, filtered, with no pass.
        if (!slow && steps.size() == 1 && *steps[0].second == no_effect_name && media->kind() == kro_kind_quicktime &&
            drawn_scale(x, y)) {
            const long frame = long(media->wrap_frame_index(double(std::max(0.0f, current_frame))));
            const unsigned picture = effect_frame_texture(media, frame, this);
            // A placeholder means the frame is not there yet, and the usual path below takes over.
            if (picture && !texture_pool().is_placeholder(picture)) {
                rendered_texture = picture;
                shown_as_it_is = true;
                ++direct_frames;
                return true;
            }
        }
        // A picture that came as planes before: converted here, effects
        // follow. Slow motion blends packed pictures: until the first of them
        // is there, the last picture stays, converted whole.
        if (take_planes(planes, false)) {
            convert_planes(planes, width, height, steps.size() == 1 && !slow);
            if (steps.size() == 1)
                return true;
            // The conversion is already done, so the passes start with the first effect and take
            // plane_picture as input.
            first_step = 1;
        }
    }
    // The medium's conversion alone is made at the size it is drawn: a
    // movie shown smaller than its own size is never converted whole.
    if (!still_shown && steps.size() == 1 && steps[0].first == media) {
        float x = 0, y = 0;
        const bool on_layer = drawn_scale(x, y);
        if (!on_layer && layer_user_count() == 0) {
            // Only previews show it: at most 512 wide.
            x = y = 1;
            while (float(width) / x > 512)
                x = y = x * 2;
        }
        // Drawn at 3 texels a pixel, a 1920 wide movie is converted 640 wide. A scale below 1
        // counts as 1, so a picture is never enlarged here.
        const int w = std::clamp(int(std::ceil(float(width) / std::max(x, 1.0f))), 1, std::max(width, 1));
        const int h = std::clamp(int(std::ceil(float(height) / std::max(y, 1.0f))), 1, std::max(height, 1));
        if (w < width || h < height) {
            width = w;
            height = h;
            ++reduced_conversions;
        }
    }
    rendered_texture = first_step > 0 ? plane_picture : 0;
    for (size_t i = first_step; i < steps.size(); ++i) {
        // Only the last step draws into the kept texture; target 0 leaves the choice to the
        // registry.
        const unsigned target = still_shown && i + 1 == steps.size() ? still_texture : 0;
        const int texture =
            registry->apply(steps[i].first, rendered_texture, *steps[i].second, user, width, height, target);
        // A failed step passes the placeholder on to the next one, so the chain ends with a valid
        // texture either way.
        rendered_texture = texture > 0 ? unsigned(texture) : placeholder;
    }
    if (rendered_texture == 0)
        rendered_texture = placeholder;
    // Kept only when the last step drew it; a failed step is tried again.
    still_valid = still_shown && rendered_texture == still_texture;
    still_shown = still_valid;
    if (still_valid) {
        still_key = std::move(key);
        ++still_draws;
    }
    return true;
}

kro_wptr<kro_widget> kro_clip::effect_param_control(int n, int m)
{
    // The sign is tested before the cast, as a negative n would become a huge index. A slot
    // outside the chain gives an empty pointer.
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

// Takes over medium, range, speed, mode, effects and audio settings, but not the position: the
// copy starts at its in point. The medium is shared between both clips, not duplicated.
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
        // A stopped source is left out on purpose of this test: the copy then keeps its own speed
        // and mode.
        speed_slider.set_value(other.speed_slider.get_value());
        mode_slider.set_value(other.mode_slider.get_value());
    }
    effect_chain = other.effect_chain;
    if (global_effectregistry) {
        for (const std::string &name : effect_chain) {
            if (name == no_effect_name)
                continue;
            // Parameters are stored per clip in the registry, so they travel through a temporary
            // XML element: saved for the other clip, then loaded for this one, child by child with
            // n as the index.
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
    // set_media moved to the in point the clip had before; the copied one applies only now, so the
    // position is set and sought again.
    position_slider.set_value(keyin_slider.get_value());
    seek();
}
