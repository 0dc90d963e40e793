/*
 * Plays a movie straight from its file by giving each user a running decoder of its own.
 * prepare_open leaves an opened probe in probed; open turns the probe's facts into the medium's
 * format and makes the probe itself the first spare. assign_decoder takes a spare for a user, and
 * when there is none a worker opens the file again, its future waiting in openings until
 * collect_opened_spares makes a spare of it. Decoders thus move from openings through spares to
 * decoders, and stop() is the last call made on each. Uploads for a user without a decoder show a
 * placeholder and ask for one.
 */
#include "media/kro_ffmpegmedia.h"

#include <wx/intl.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_singleton.h"
#include "media/kro_codecchoice.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_syncmaster.h"
#include "media/kro_texturepool.h"
#include "platform/kro_moviereader.h"

namespace {

const char *section = "/media/ffmpeg/";

size_t preloaded_decoders()
{
    singleton_ref<kro_config> cfg;
    const int n = cfg->get_int(section, "preloaded_decoders", 0);
    // Each spare holds an open file, two threads and a ring of textures.
    const int bounded = std::clamp(n, 0, 16);
    // A value out of range is corrected in the settings too: 40 is stored back as 16, and -3 as 0.
    if (bounded != n)
        cfg->set_int(section, "preloaded_decoders", bounded);
    return size_t(bounded);
}

kro_cached_media *create_ffmpegmedia() { return new kro_ffmpegmedia; }

}  // namespace

const kro_mediakind kro_ffmpegmedia_kind{kro_kind_ffmpeg, kro_file_kind::decoder, external_codec_for_file, nullptr,
                                         create_ffmpegmedia, nullptr, kro_media_list::movies};

// Shared by all decoder movies. A replacement counts for decoders made afterwards; a worker
// already running keeps the copy of open_decoder it was started with.
kro_ffmpegmedia::decoder_parts kro_ffmpegmedia::parts{
    [](const std::string &path) -> std::unique_ptr<kro_moviedecoder> {
        return std::make_unique<kro_moviereader>(path, kro_moviereader::mode::playback);
    },
    []() { return std::make_unique<kro_ringstreamtexture>(); },
};

kro_ffmpegmedia::kro_ffmpegmedia() { kind_number = kro_kind_ffmpeg; }

kro_ffmpegmedia::~kro_ffmpegmedia()
{
    // An exception leaving a destructor would end the program, so a failing stop is only logged.
    try {
        close();
    } catch (...) {
        log_message("decoder movie: its decoders could not all be stopped");
    }
}

void kro_ffmpegmedia::close()
{
    // A spare still being opened is waited for and closed with its future.
    openings.clear();
    log_message("drain_spare_decoders - ");
    // The pointers are dropped after stop() and not deleted here; nothing may use a decoder once
    // it was stopped.
    for (t_decoder *d : spares)
        d->stop();
    spares.clear();
    // Users normally leave first; decoders still here stop as well.
    for (auto &entry : decoders)
        entry.second->stop();
    decoders.clear();
    // With both flags off, upload_planes refuses until open has set them again from the next
    // probe.
    yuv420 = false;
    movie_has_video = false;
    kro_cached_media::close();
}

struct kro_ffmpegmedia::probe_result {
    std::string path;
    std::unique_ptr<kro_moviedecoder> decoder;  // null when the file failed
};

bool kro_ffmpegmedia::prepare_open(const std::string &path)
{
    // Set with its path before anything can fail: open then sees that this file was tried already
    // and does not probe it a second time. A null decoder in it means failure, with the reason in
    // error_text.
    probed = std::make_unique<probe_result>();
    probed->path = path;
    std::unique_ptr<kro_moviedecoder> probe;
    try {
        probe = parts.open_decoder(path);
        if (!probe || probe->open() != 0) {
            error_text = "cannot open stream";
            return false;
        }
        if (probe->has_video())
            probe->decode_video();
        // Either stream is enough: a file with sound alone goes on, and open gives it a time line
        // without pictures.
        if (!probe->has_video() && !probe->has_audio()) {
            error_text = "cannot open video or audio codec";
            return false;
        }
        // Back to the start, so that the pictures are numbered from the
        // first.
        if (probe->has_video())
            probe->seek_ms(0);
    } catch (...) {
        error_text = "serious problems";
        return false;
    }
    probed->decoder = std::move(probe);
    return true;
}

bool kro_ffmpegmedia::open(const std::string &path)
{
    set_name(path);
    // set_name comes first because the probe is compared with source_file. A probe made for
    // another path, or none at all, means that the probing is done here and the caller waits for
    // it.
    if (!probed || probed->path != source_file)
        prepare_open(source_file);
    // The probe is used up by this open, whether it succeeds or not; the next open needs a fresh
    // one.
    std::unique_ptr<kro_moviedecoder> probe = std::move(probed->decoder);
    probed.reset();
    if (!probe)
        return false;
    const kro_codecfacts facts = probe->codec_facts();
    if (probe->has_video()) {
        video_codec = facts.video_codec;
        video_bitrate = facts.video_bitrate;
        if (!facts.pixel_format_name.empty())
            pixel_format = wxGetTranslation(facts.pixel_format_name).utf8_string();
    }
    if (probe->has_audio()) {
        audio_codec = facts.audio_codec;
        audio_channels = facts.audio_channels;
        audio_samplerate = facts.audio_samplerate;
        audio_bitrate = facts.audio_bitrate;
    }
    int width = 1, height = 1;
    double frames;
    float period;
    movie_has_video = probe->has_video();
    if (movie_has_video) {
        yuv420 = facts.planar_yuv420;
        alpha = facts.bits_per_coded_sample == 32;
        width = probe->width();
        height = probe->height();
        // A movie that names no rate plays at 25.
        const double rate = probe->frame_rate() > 0 ? probe->frame_rate() : 25.0;
        // Rounded to the nearest whole frame: 10.01 seconds at 25 are 250.25 and give 250 frames
        // of 40 ms.
        frames = std::floor(probe->duration_seconds() * rate + 0.5);
        period = float(1000.0 / rate);
    } else {
        yuv420 = false;
        alpha = false;
        // Sound alone is counted in steps of 50 ms, 20 to the second: 3.07 seconds are 61.4 and
        // give 61 frames.
        frames = std::trunc(probe->duration_seconds() * 20);
        period = 50.0f;
    }
    // Kept within 32 bits, as turning a larger or a negative double into an unsigned is undefined.
    frames = std::min(std::max(frames, 0.0), 4294967295.0);
    if (!set_format(width, height, unsigned(frames), period, alpha, false)) {
        error_text = "setDimensions failed";
        return false;
    }
    // The probe stands at the start of the file, so the first user gets it without a second open.
    // When its thread cannot be started the open still succeeds, and a worker opens a decoder once
    // a user asks.
    if (t_decoder *d = create_decoder_thread(std::move(probe)))
        spares.push_back(d);
    return true;
}

// Takes the decoder over and answers null on any failure. yuv420 and alpha are passed on here, so
// open must have set them before the first call.
t_decoder *kro_ffmpegmedia::create_decoder_thread(std::unique_ptr<kro_moviedecoder> decoder)
{
    if (!decoder)
        return nullptr;
    try {
        auto *d = new t_decoder(std::move(decoder), yuv420, alpha, parts.make_ring());
        d->run();
        return d;
    } catch (...) {
        log_message("decoder movie: no decoder for %s", source_file.c_str());
        return nullptr;
    }
}

// Null is a normal answer, and the user asks again at its next upload. While an opening is on its
// way no other is started, so asking at every frame does not pile up workers.
t_decoder *kro_ffmpegmedia::take_spare_decoder()
{
    collect_opened_spares();
    if (!spares.empty()) {
        t_decoder *d = spares.back();
        spares.pop_back();
        return d;
    }
    // Opening the file waits for the disk and the demuxer: a worker does it,
    // and the user is served at an upload after it is done.
    if (openings.empty())
        open_spare_in_background();
    return nullptr;
}

void kro_ffmpegmedia::open_spare_in_background()
{
    // The worker gets copies of the opener and the path and does not touch the medium, whose
    // members stay with the calling thread. Each failure comes back as a null decoder.
    openings.push_back(std::async(
        std::launch::async, [open_decoder = parts.open_decoder, path = source_file]() {
            std::unique_ptr<kro_moviedecoder> d;
            try {
                d = open_decoder(path);
                if (d && d->open() != 0)
                    d.reset();
            } catch (...) {
                d.reset();
            }
            return d;
        }));
}

void kro_ffmpegmedia::collect_opened_spares()
{
    for (auto it = openings.begin(); it != openings.end();) {
        // A wait of zero seconds only asks whether the worker is done, so an upload is not held up
        // by a slow disk.
        if (it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        std::unique_ptr<kro_moviedecoder> opened;
        try {
            opened = it->get();
        } catch (...) {
        }
        // The future leaves the list even when its opening failed; otherwise take_spare_decoder
        // would see one on its way for good and start no other.
        it = openings.erase(it);
        if (!opened) {
            log_message("decoder movie: %s could not be opened again", source_file.c_str());
            continue;
        }
        if (t_decoder *d = create_decoder_thread(std::move(opened)))
            spares.push_back(d);
    }
}

t_decoder *kro_ffmpegmedia::decoder_of(const kro_media_user *user)
{
    auto found = decoders.find(user);
    return found == decoders.end() ? nullptr : found->second;
}

void kro_ffmpegmedia::assign_decoder(kro_media_user *user)
{
    if (!user)
        return;
    t_decoder *d = take_spare_decoder();
    // Without a decoder the user keeps no entry and is served at its next
    // upload.
    if (!d)
        return;
    // The entry is made only now that there is a decoder, so the map holds no null decoders and
    // decoder_of can answer null for "none".
    t_decoder *&slot = decoders[user];
    if (slot)
        slot->stop();
    slot = d;
    // A user that is no sync master gives null here.
    d->set_syncmaster(dynamic_cast<kro_syncmaster *>(user));
}

void kro_ffmpegmedia::remove_decoder(kro_media_user *user)
{
    auto found = decoders.find(user);
    if (found == decoders.end()) {
        // Reached as well by a user that leaves before any decoder was ready for it.
        log_message("remove non-existing decoder?");
        return;
    }
    t_decoder *d = found->second;
    decoders.erase(found);
    d->stop();
    // Spares beyond the setting are kept while other users remain and stopped when the last one
    // leaves.
    if (decoders.empty())
        drain_spare_decoders(preloaded_decoders());
}

void kro_ffmpegmedia::drain_spare_decoders(size_t n)
{
    log_message("drain_spare_decoders - ");
    while (spares.size() > n) {
        spares.back()->stop();
        spares.pop_back();
    }
}

void kro_ffmpegmedia::prepare_decoders()
{
    collect_opened_spares();
    const size_t n = preloaded_decoders();
    // Openings on their way count as well: with a setting of 3, one spare and one opening, a
    // single worker is started.
    while (spares.size() + openings.size() < n)
        open_spare_in_background();
}

void kro_ffmpegmedia::housekeeping() { collect_opened_spares(); }

unsigned kro_ffmpegmedia::upload_frame(unsigned &texture, kro_media_user *user, int span)
{
    if (t_decoder *d = decoder_of(user)) {
        // texture carries the frame number in and the texture's name out.
        texture = d->texture_for_frame(int(texture), span);
        if (!movie_has_video)
            texture = texture_pool().placeholder_rgba();
        return texture;
    }
    // A decoder assigned now serves from the next upload on; this one still shows the placeholder.
    assign_decoder(user);
    // Black through the conversion: a planar movie's effect reads planes.
    const unsigned planar_black = texture_pool().placeholder_yuv420();
    texture = yuv420 && planar_black ? planar_black : texture_pool().placeholder_rgb();
    return texture;
}

bool kro_ffmpegmedia::upload_planes(kro_plane_textures &planes, long frame, kro_media_user *user, int span,
                                    bool take)
{
    // False tells the caller that there are no planes to draw, which holds for good with a movie
    // that is not planar or has no pictures.
    if (!yuv420 || !movie_has_video)
        return false;
    t_decoder *d = decoder_of(user);
    if (!d) {
        assign_decoder(user);  // served from a later frame, as upload_frame does
        return false;
    }
    return d->planes_for_frame(int(frame), span, planes, take);
}

void kro_ffmpegmedia::attach_clip(bool add, const kro_wptr<kro_media_user> &clip)
{
    // The clip may be gone by now; there is then no address to look up.
    kro_media_user *user = clip.get_or_null();
    if (!user)
        return;
    if (add)
        assign_decoder(user);
    else
        remove_decoder(user);
}

void kro_ffmpegmedia::release_user(kro_media_user *user) { remove_decoder(user); }

// The factor is corrected for the caller too, even when the user has no decoder yet: -2 comes back
// as 0.
void kro_ffmpegmedia::set_speed(kro_media_user *user, double &factor)
{
    // Backwards is not played (each picture would cost a seek and the
    // decoding from its key frame): the movie stands. Faster than 1 plays
    // the pictures due and seeks where the clock runs far ahead, without
    // sound (the decoder feeds sound at exactly 1 only).
    factor = std::max(0.0, factor);
    if (t_decoder *d = decoder_of(user))
        d->set_speed(factor);
}

void kro_ffmpegmedia::seek(kro_media_user *user, float frame, double &position)
{
    // The decoder thread seeks: its lock may be held by a decode for a
    // while. The position asked is the position reached.
    t_decoder *d = decoder_of(user);
    // Without a decoder nothing is sought and position keeps the caller's value.
    if (!d)
        return;
    const float ms = std::trunc(frame * frame_period);
    d->request_seek(int(ms));
    // The position is a share of the whole length: frame 100 of 250 at 40 ms is 4000 of 10000 ms,
    // so 0.4.
    const double length = double(frame_count) * double(frame_period);
    if (length > 0)
        position = std::clamp(double(ms) / length, 0.0, 1.0);
}

bool kro_ffmpegmedia::frame_ready(kro_media_user *user, int frame)
{
    t_decoder *d = decoder_of(user);
    return d && d->keeps_up_with(frame);
}

long kro_ffmpegmedia::newest_picture(kro_media_user *user)
{
    const t_decoder *d = decoder_of(user);
    return d ? d->newest_picture() : -1;
}

bool kro_ffmpegmedia::frame_shown(kro_media_user *user)
{
    t_decoder *d = decoder_of(user);
    return d && d->ring().gave_frame();
}

// Both shader names follow the flag that upload_frame picks its placeholder by, so that effect and
// texture fit together.
std::string kro_ffmpegmedia::conversion_shader_name() { return yuv420 ? "sys_yuv420bgra" : "sys_FFMpegBGRA"; }

std::string kro_ffmpegmedia::slow_motion_shader_name()
{
    return yuv420 ? "sys_yuv420bgra_slomo" : "sys_FFMpegBGRASlowMotion";
}
