#pragma once
// The decoder movie (kind 7): a movie that plays straight from its file,
// with its sound, without the frame cache. Each user (a clip) gets a decoder
// of its own that follows the user's sync master; spares are opened ahead so
// that a new user starts at once. The pictures reach OpenGL through each
// decoder's ring stream texture and are turned into colours by the medium's
// conversion effect. Plays forwards at any speed, with sound at 1.
//
// Setting: "preloaded_decoders" of "/media/ffmpeg/", the spares kept ready.
// All operations run on the GUI thread with the main GL context current.
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/kro_cached_media.h"
#include "media/kro_mediakinds.h"

class t_decoder;
class kro_moviedecoder;
class kro_ringstreamtexture;

class kro_ffmpegmedia : public kro_cached_media {
public:
    kro_ffmpegmedia();
    ~kro_ffmpegmedia() override;

    int kind() override { return kro_kind_ffmpeg; }
    // Opens the file, reads its facts and decodes its first picture: all of
    // the open's waiting, safe on a worker thread.
    bool prepare_open(const std::string &path) override;
    bool open(const std::string &path) override;
    bool load_frame(int, int) override { return true; }
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    bool upload_planes(kro_plane_textures &planes, long frame, kro_media_user *user, int span, bool take) override;
    void attach_clip(bool add, const kro_wptr<kro_media_user> &clip) override;
    void set_speed(kro_media_user *user, double &factor) override;
    void seek(kro_media_user *user, float frame, double &position) override;
    bool frame_ready(kro_media_user *user, int frame) override;
    bool frame_shown(kro_media_user *user) override;
    long newest_picture(kro_media_user *user) override;
    bool supports_slow_motion() override { return true; }
    bool is_yuv420() override { return yuv420; }
    std::string conversion_shader_name() override;
    std::string slow_motion_shader_name() override;
    void release_user(kro_media_user *user) override;
    // Spares are opened by workers; the ones ready join at the next upload.
    void prepare_decoders() override;
    // Decoders being opened for spares.
    size_t opening_count() const { return openings.size(); }
    bool has_audio() override { return true; }
    void housekeeping() override;

    // How decoders and their rings are made; tests put fakes here.
    struct decoder_parts {
        std::function<std::unique_ptr<kro_moviedecoder>(const std::string &path)> open_decoder;
        std::function<std::unique_ptr<kro_ringstreamtexture>()> make_ring;
    };
    static decoder_parts parts;

    size_t spare_count() const { return spares.size(); }
    t_decoder *decoder_of(const kro_media_user *user);
    // A decoder for the user (a spare, else a new one); one the user had
    // already is stopped.
    void assign_decoder(kro_media_user *user);
    void remove_decoder(kro_media_user *user);

    bool yuv420 = false;

protected:
    void close() override;

private:
    t_decoder *create_decoder_thread(std::unique_ptr<kro_moviedecoder> decoder);
    // A spare, or null while one is being opened (one is started when none
    // is on its way).
    t_decoder *take_spare_decoder();
    void open_spare_in_background();
    // Turns the decoders opened meanwhile into spares.
    void collect_opened_spares();
    void drain_spare_decoders(size_t n);
    bool movie_has_video = false;

    // What prepare_open found, for open.
    struct probe_result;
    std::unique_ptr<probe_result> probed;
    std::vector<std::future<std::unique_ptr<kro_moviedecoder>>> openings;

    std::vector<t_decoder *> spares;
    // Keyed by the user's address.
    std::map<const kro_media_user *, t_decoder *> decoders;
};

// The decoder movie kind's row: the files external_codec_for_file claims.
extern const kro_mediakind kro_ffmpegmedia_kind;
