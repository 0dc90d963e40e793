/*
 * Plays a Flash movie live, rendering it anew for the frames asked for. open reads size, rate and
 * frame count, and load_movie builds the definition and the instance from it. load_frame then
 * moves the movie on by the show clock, draws it into pixels and copies them into a pooled
 * texture, which upload_frame hands out. The calls into the instance depend on not_loaded, so
 * before a successful load they have no effect.
 */
#include "media/kro_cached_swf.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "core/kro_config.h"
#include "core/kro_error.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "media/kro_texturepool.h"

namespace {

bool is_flash_movie(const std::string &file) { return kro_media_extension(file) == "swf"; }
kro_cached_media *create_swf() { return new kro_cached_swf(); }

}  // namespace

const kro_mediakind kro_cached_swf_kind{kro_kind_swf, kro_file_kind::swf, is_flash_movie, nullptr, create_swf,
                                        nullptr, kro_media_list::flash};

kro_cached_swf::kro_cached_swf() { kind_number = kro_kind_swf; }

kro_cached_swf::~kro_cached_swf()
{
    instance.reset();
    definition.reset();
}

bool kro_cached_swf::open(const std::string &path)
{
    set_source_file(path);
    singleton_ref<kro_config> cfg;
    if (!cfg->get_bool("/media/swf/", "open", true))
        return false;
    const kro_swfreader::movie_info info = kro_swfreader::get_movie_info(path);
    // The registry reports a failed open with its error text, once.
    if (info.version == 0) {
        error_text = "flash error: can't get info";
        return false;
    }
    // A rate of 0 plays a frame a second; a movie without frames shows its
    // first.
    const float rate = info.frame_rate > 0 ? info.frame_rate : 1.0f;
    // The rate becomes a period in milliseconds: 25 frames a second give 1000 / 25 = 40. A frame
    // count of 0 is raised to 1.
    set_format(info.width, info.height, unsigned(std::max(1, info.frame_count)), 1000.0f / rate, false, false);
    return load_movie();
}

bool kro_cached_swf::load_movie()
{
    kro_swfreader::set_verbose_parse(true);
    definition = kro_swfreader::create_movie(source_file);
    if (!definition)
        return false;
    instance = kro_swfreader::create_instance(definition);
    if (!instance)
        return false;
    // Cleared only once definition and instance both exist; the other methods use instance without
    // a null check on the strength of this flag.
    not_loaded = false;
    return true;
}

bool kro_cached_swf::load_frame(int frame, int)
{
    if (not_loaded)
        return false;
    singleton_ref<kro_config> cfg;
    const int limit = cfg->get_int("/media/swf/", "ASlimit", 10);
    int w, h;
    get_frame_size(w, h);
    texture = texture_pool().acquire_texture(w, h, kro_texture_lifetime::per_frame, kro_texture_kind::uncompressed,
                                             GL_RGBA);
    const int now = show_clock_ms.load();
    // The movie draws its frame into pixels of its own; they become the
    // frame's texture.
    try {
        // With the default limit of 10, an 11-frame movie jumps to the requested frame, while a
        // 10-frame one just runs on by the clock.
        if (limit < int(frame_count) && frame_count > 1)
            instance->goto_frame(frame);
        instance->advance(double(now - last_render_time) / 1000.0);
        if (instance->has_looped())
            instance->restart();
        instance->set_display_viewport(0, 0, w, h);
        instance->render(pixels, w, h);
    } catch (...) {
        log_message("SWF playback problems");
    }
    // glTexSubImage2D reads w * h * 4 bytes whatever the vector holds, so pixels left empty or at
    // another size by a failed render must not reach it.
    if (pixels.size() == size_t(w) * size_t(h) * 4) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    last_render_time = now;
    rendered_frame = frame_counter.load();
    return true;
}

// On entry out carries the frame number, on return the texture. Without a loaded movie it stays as
// it was.
unsigned kro_cached_swf::upload_frame(unsigned &out, kro_media_user *, int)
{
    if (not_loaded)
        return out;
    // Per-frame textures go back to the pool at the end of every frame: an
    // upload without its render this frame renders first.
    if (rendered_frame != frame_counter.load() || !texture)
        load_frame(int(out), 0);
    out = texture;
    return out;
}

void kro_cached_swf::mouse_event(float x, float y, int status)
{
    if (not_loaded || status == 3)
        return;
    int w, h;
    get_frame_size(w, h);
    // The clip's y runs the other way from the movie's: with h = 480, y = 0.25 becomes 360. Status
    // 0 is passed on as button state 1, the remaining ones as 0.
    instance->notify_mouse_state(int(float(w) * x), int((1.0f - y) * float(h)), status == 0 ? 1 : 0);
}

void kro_cached_swf::set_variable(const std::string &path, const std::string &value)
{
    if (!not_loaded)
        instance->set_variable(path, value);
}

std::string kro_cached_swf::get_variable(const std::string &path)
{
    return not_loaded ? std::string() : instance->get_variable(path);
}
