/*
 * Uploads picture files as textures and hands out sprites and single skin pictures. The atlas is
 * decoded here with FreeImage, while the pictures of get_picture go through the widget_media hooks
 * and a cache that outlives any skin object. Each cached picture starts as loading and moves once,
 * to ready or failed, as callers ask for it again.
 */
#include "widgets/kro_skin.h"

#include <map>
#include <memory>

#include <FreeImage.h>

#include "core/kro_config.h"
#include "core/kro_drawbatch.h"
#include "core/kro_error.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_pictureheader.h"
#include "core/kro_rect.h"
#include "widgets/kro_widgetmedia.h"

skin *global_skin = nullptr;
// Each hook is tested before use, and a missing one counts as a failure: no texture or no picture.
kro_widget_media_hooks widget_media;

namespace {

// Lets bitmap_ptr own a FreeImage bitmap, so it is released on every way out of the upload.
struct bitmap_deleter {
    void operator()(FIBITMAP *bitmap) const
    {
        if (bitmap)
            FreeImage_Unload(bitmap);
    }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

// A picture is waiting for its loader, has been entered with its size, or
// is given up (reported once).
enum class picture_stage { loading, ready, failed };

// The texture in the record stays 0; get_picture fills it only in the copy it returns.
struct cached_picture {
    t_skinmedia record;
    picture_stage stage = picture_stage::loading;
};

std::map<wxString, cached_picture> &picture_cache()
{
    static std::map<wxString, cached_picture> cache;
    return cache;
}

}  // namespace

// The string why steers the whole function: as soon as a step sets it, the later ones are skipped
// and the text goes back to the caller.
t_skin_picture skin_upload_picture(const std::string &path, const std::function<unsigned(int, int)> &acquire)
{
    t_skin_picture result;
    const auto format = FREE_IMAGE_FORMAT(kro_picture_format(path));
    // The header first: a damaged picture must not make the decoder allocate what it claims.
    std::string why = format == FIF_UNKNOWN ? "cannot be read" : kro_picture_header_refusal(path, format);
    bitmap_ptr picture(why.empty() ? FreeImage_Load(format, path.c_str(), 0) : nullptr);
    bitmap_ptr pixels(picture ? FreeImage_ConvertTo32Bits(picture.get()) : nullptr);
    // The bitmap as loaded is no longer needed once converted, so its memory is freed before the
    // upload.
    picture.reset();
    const int width = pixels ? static_cast<int>(FreeImage_GetWidth(pixels.get())) : 0;
    const int height = pixels ? static_cast<int>(FreeImage_GetHeight(pixels.get())) : 0;
    if (why.empty() && (!pixels || !FreeImage_GetBits(pixels.get()) || width <= 0 || height <= 0))
        why = "cannot be decoded";
    if (why.empty()) {
        GLint limit = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        // With a limit of 16384 a picture 20000 pixels wide is refused. A limit of 0 means OpenGL
        // gave no answer, and this is refused as well.
        if (limit <= 0 || width > limit || height > limit)
            why = "larger than the graphics card's textures (" + std::to_string(limit) + ")";
    }
    // Asked for only after every check has passed, so no texture is taken for a picture that
    // cannot be used.
    const unsigned name = why.empty() && acquire ? acquire(width, height) : 0;
    if (!name) {
        // The header check's texts end in a blank.
        while (!why.empty() && why.back() == ' ')
            why.pop_back();
        // "no texture" means the picture itself was fine, but acquire was missing or returned 0.
        result.why = why.empty() ? "no texture" : why;
        return result;
    }
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // 32-bit rows are never padded; FreeImage keeps them bottom row first, as GL does.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // This setting is global in the context and may be left over from another upload; 0 takes the
    // row length from the width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Fills storage that must exist already, so acquire has to return a texture with room for
    // width x height pixels.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    FreeImage_GetBits(pixels.get()));
    glBindTexture(GL_TEXTURE_2D, 0);
    result.texture = name;
    result.width = width;
    result.height = height;
    return result;
}

skin::skin() { load_texture(); }

// Takes back the mark set in load_texture, and only if that call got as far as setting it.
skin::~skin()
{
    if (loaded)
        draw_damage_stable_texture(texture, false);
}

void skin::load_texture()
{
    const std::string path = resource_path("./skin/default.bmp");
    const t_skin_picture atlas = skin_upload_picture(path, widget_media.acquire_texture);
    // On failure texture and atlas_width keep their 0 and loaded stays false, which draw_sprite
    // and the destructor rely on.
    if (!atlas.texture) {
        report_error("cannot load skin texture " + path + ": " + atlas.why);
        return;
    }
    atlas_width = static_cast<float>(atlas.width);
    texture = atlas.texture;
    draw_damage_stable_texture(texture, true);
    loaded = true;
}

void skin::draw_sprite(int x0, int x1, int y0, int y1)
{
    gl_lift_guard lifted(0.01);
    // Without an atlas the width is 0, and 1 avoids the division by zero. With an atlas 480 pixels
    // wide, x1 = 240 becomes the texture coordinate 0.5.
    const float w = atlas_width > 0 ? atlas_width : 1.0f;
    gl_draw_textured_quad_uv(0, 0, 1, 1, x0 / w, y0 / w, x1 / w, y1 / w, texture);
}

// The parts "a", null and "b" give "./skin/a/b.png": a null part leaves no empty folder behind.
wxString skin::picture_path(const char *const parts[8])
{
    wxString path = "./skin";
    for (int i = 0; i < 8; ++i) {
        if (parts[i])
            path << "/" << wxString::FromUTF8(parts[i]);
    }
    return path + ".png";
}

t_skinmedia skin::get_picture(const char *p1, const char *p2, const char *p3, const char *p4, const char *p5,
                              const char *p6, const char *p7, const char *p8)
{
    const char *const parts[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
    const wxString path = picture_path(parts);
    auto &cache = picture_cache();
    auto found = cache.find(path);
    if (found == cache.end()) {
        cached_picture entry;
        entry.record.media = widget_media.open ? widget_media.open(resource_path(path.utf8_string())) : nullptr;
        if (!entry.record.media) {
            // The failed entry is cached too, so later calls neither open the file again nor
            // repeat the report.
            entry.stage = picture_stage::failed;
            report_error("cannot load skin picture " + path.utf8_string());
        }
        found = cache.emplace(path, entry).first;
    }
    cached_picture &entry = found->second;
    switch (entry.stage) {
    case picture_stage::failed:
        return t_skinmedia{};
    case picture_stage::loading: {
        int width = 0, height = 0;
        const kro_widget_media_state state =
            widget_media.state ? widget_media.state(entry.record.media, width, height)
                               : kro_widget_media_state::failed;
        if (state == kro_widget_media_state::failed) {
            entry.stage = picture_stage::failed;
            // Drops the media pointer together with the rest, so nothing asks a failed picture for
            // a frame.
            entry.record = t_skinmedia{};
            report_error("cannot load skin picture " + path.utf8_string());
            return t_skinmedia{};
        }
        if (state == kro_widget_media_state::ready) {
            entry.stage = picture_stage::ready;
            entry.record.width = width;
            entry.record.height = height;
            entry.record.u_extent = 1.0;
            entry.record.v_extent = 1.0;
        }
        // This call may just have learned the size, but it still answers with texture 0; the next
        // one goes on to ask for the frame.
        t_skinmedia answer = entry.record;
        answer.texture = 0;
        return answer;
    }
    case picture_stage::ready:
        break;
    }
    t_skinmedia answer = entry.record;
    float u = 1, v = 1;
    // Asked for anew on each call and not cached, so the caller gets whichever texture the media
    // has at that time.
    answer.texture = widget_media.frame ? widget_media.frame(answer.media, u, v) : 0;
    return answer;
}

// Drops the media pointers without releasing them. Pictures that had failed are tried again, and
// may be reported again, on the next request.
void skin::forget_pictures() { picture_cache().clear(); }
