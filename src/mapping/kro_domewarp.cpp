/*
 * Draws the dome projection pass: a shader looks up, for each output pixel, which position of the
 * element picture to show, then scales its colour and raises its black level. The first pass loads
 * three calibration pictures as rectangle textures and builds the shader; later passes reuse both.
 * A map that could not be loaded leaves a zero name, for which the pass binds a shared black texel
 * when it draws. The class keeps the textures and the two flags that stop a failed load or build
 * from being repeated in every frame.
 */
#include "mapping/kro_domewarp.h"

#include <algorithm>
#include <memory>

#include <GL/glew.h>
#include <wx/filename.h>
// After wx: FreeImage's own Windows type names would mislead wx's platform test.
#include <FreeImage.h>

#include "core/kro_config.h"
#include "core/kro_datapath.h"
#include "core/kro_error.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_picture32.h"
#include "core/kro_pictureheader.h"
#include "core/kro_rect.h"

namespace {

struct bitmap_deleter {
    void operator()(FIBITMAP *b) const { FreeImage_Unload(b); }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

const char *const dome_fragment_source = R"(#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect fbo_content;
uniform sampler2DRect kro_tex_warpmap_png_kro;
uniform sampler2DRect kro_tex_blendmap_png_kro;
uniform sampler2DRect kro_tex_blackadjustmap_png_kro;
uniform vec2 rendersize;
void main()
{
    vec2 t = gl_TexCoord[0].st;
    vec4 black = texture2DRect(kro_tex_blackadjustmap_png_kro, t);
    vec4 warp = texture2DRect(kro_tex_warpmap_png_kro, t + vec2(0.5, 0.5));
    vec4 blend = texture2DRect(kro_tex_blendmap_png_kro, t);
    float x = ((warp.r * 256.0 + warp.g) * 256.0) / (0.5 * 65536.0) - 0.5;
    float y = ((warp.b * 256.0 + warp.a) * 256.0) / (0.5 * 65536.0) - 0.5;
    x = x * rendersize.x;
    y = rendersize.y - y * rendersize.y;
    vec4 color = texture2DRect(fbo_content, vec2(x, y));
    color.rgb = color.rgb * blend.rgb;
    gl_FragColor = vec4(vec3(1.0) - (vec3(1.0) - color.rgb) * (vec3(1.0) - black.rgb), 1.0);
}
)";

// The index is the texture unit, so the order must match the textures array in pass().
const char *const sampler_names[4] = {"fbo_content", "kro_tex_warpmap_png_kro", "kro_tex_blendmap_png_kro",
                                      "kro_tex_blackadjustmap_png_kro"};

}  // namespace

unsigned load_dome_map(const std::string &file_name)
{
    // The maps the calibration wizard wrote, else those shipped with the
    // program; nothing is made here.
    std::string path = kro_data_path("domecalibration/" + file_name);
    if (!wxFileName::FileExists(path))
        path = resource_path("domecalibration/" + file_name);
    if (!wxFileName::FileExists(path))
        return 0;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN)
        return 0;
    // The header is judged before FreeImage_Load, so a refused picture is never decoded.
    const std::string refusal = kro_picture_header_refusal(path, format);
    if (!refusal.empty()) {
        report_error("dome picture " + path + " not loaded: " + refusal);
        return 0;
    }
    bitmap_ptr loaded(FreeImage_Load(format, path.c_str(), 0));
    std::string why = "it cannot be decoded";
    bitmap_ptr picture(loaded ? kro_picture_to_32bits(loaded.get(), why) : nullptr);
    if (!picture) {
        report_error("dome picture " + path + " not loaded: " + why);
        return 0;
    }
    const int w = static_cast<int>(FreeImage_GetWidth(picture.get()));
    const int h = static_cast<int>(FreeImage_GetHeight(picture.get()));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // FreeImage may pad its rows; the pitch in bytes over 4 bytes a pixel tells GL the true row
    // length. It goes back to 0 after the upload, or later uploads would step through their rows
    // wrongly.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<int>(FreeImage_GetPitch(picture.get()) / 4));
    glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 FreeImage_GetBits(picture.get()));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    return texture;
}

// The build_failed flag stays as it is, so a shader that failed is not tried again after the maps
// are released.
void kro_domewarp::release_maps()
{
    for (unsigned *t : {&warp_map, &blend_map, &black_adjust_map, &black_texture}) {
        if (*t)
            glDeleteTextures(1, t);
        *t = 0;
    }
    maps_loaded = false;
}

int kro_domewarp::pass(kro_glslproxy &program, unsigned element_texture)
{
    if (!maps_loaded) {
        // Set before the loading, so a missing map is looked for and reported once and not in
        // every frame.
        maps_loaded = true;
        const struct {
            const char *file;
            unsigned *texture;
        } maps[3] = {{"warpmap.png", &warp_map}, {"blendmap.png", &blend_map},
                     {"blackadjustmap.png", &black_adjust_map}};
        for (const auto &m : maps) {
            *m.texture = load_dome_map(m.file);
            if (!*m.texture)
                report_error(std::string("dome calibration: cannot read ") + m.file + " from " +
                             kro_data_path("domecalibration") + " or " + resource_path("domecalibration") +
                             ", using black");
        }
    }
    if (!program.ok && !build_failed) {
        if (!program.compile("domewarp", "", dome_fragment_source))
            build_failed = true;  // reported by the proxy; not tried again every frame
    }
    if (!program.ok)
        return 1;
    const unsigned textures[4] = {element_texture, warp_map, blend_map, black_adjust_map};
    // Made only when a map is missing. A black blend map multiplies the picture to black, while a
    // black adjust map changes nothing: 1 - (1 - c) * 1 = c.
    if (!black_texture && (!warp_map || !blend_map || !black_adjust_map)) {
        const unsigned char black[4] = {0, 0, 0, 0};
        glGenTextures(1, &black_texture);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, black_texture);
        glTexImage2D(GL_TEXTURE_RECTANGLE_ARB, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, black);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
    }

    const float w = static_cast<float>(std::max(render_width, 1));
    const float h = static_cast<float>(std::max(render_height, 1));
    program.use_program(true);
    glUniform2f(program.uniform_location("rendersize"), w, h);
    for (int unit = 0; unit < 4; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        gl_enable_counted(GL_TEXTURE_RECTANGLE_ARB);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, textures[unit] ? textures[unit] : black_texture);
    }
    for (int unit = 0; unit < 4; ++unit)
        glUniform1i(program.uniform_location(sampler_names[unit]), unit);
    gl_set_color(1, 1, 1, 1);
    gl_draw_fan_multitex(4, w, h, 0, 1);
    // Counting down leaves unit 0 active, as code that binds without choosing a unit expects.
    for (int unit = 3; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        gl_disable_counted(GL_TEXTURE_RECTANGLE_ARB);
    }
    program.use_program(false);
    return 1;
}

int dome_warp_pass(kro_glslproxy &program, unsigned element_texture)
{
    // The maps are the process's, as the files are: loaded once per run.
    static kro_domewarp *const dome = new kro_domewarp();
    return dome->pass(program, element_texture);
}
