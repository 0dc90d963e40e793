#pragma once
// The medium of a Flash movie (kind 5), played live through the Flash kit:
// every frame request advances the movie by the show time that passed (or,
// for long movies, jumps it to the requested frame) and lets the kit draw
// it into pixels, uploaded into a per-frame texture of the pool.
// Nothing is cached. Mouse input from the clip and script variables reach
// the movie.
//
// Settings in "/media/swf/": "open", "ASlimit".
//
// GUI thread only: the kit is not thread-safe.
#include <memory>
#include <string>
#include <vector>

#include "media/kro_cached_media.h"
#include "media/kro_mediakinds.h"
#include "platform/kro_swfreader.h"


class kro_cached_swf : public kro_cached_media {
public:
    kro_cached_swf();
    ~kro_cached_swf() override;

    int kind() override { return kro_kind_swf; }
    bool open(const std::string &path) override;
    // Renders the movie for the frame into a new per-frame texture.
    bool load_frame(int frame, int request) override;
    // The texture of the last render (load_frame, in the same frame).
    unsigned upload_frame(unsigned &texture, kro_media_user *user, int span) override;
    void mouse_event(float x, float y, int status) override;

    bool load_movie();
    void set_variable(const std::string &path, const std::string &value);
    std::string get_variable(const std::string &path);

    bool is_loaded() const { return !not_loaded; }
    // The playing movie; null until loaded.
    kro_swfreader::movie_interface *movie() const { return instance.get(); }

private:
    int last_render_time = 0;
    unsigned texture = 0;
    int rendered_frame = -1;  // frame counter of the last render
    std::vector<uint8_t> pixels;
    bool not_loaded = true;
    std::shared_ptr<kro_swfreader::movie_definition> definition;
    std::shared_ptr<kro_swfreader::movie_interface> instance;
};

// The Flash row of the media kinds.
extern const kro_mediakind kro_cached_swf_kind;
