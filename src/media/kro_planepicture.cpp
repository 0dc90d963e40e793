/*
 * Turns a picture held as three textures, one each for y, u and v, into RGB on the GPU. The colour
 * conversion is a GLSL function kept as text, and the converter wraps it in a small program that
 * draws into a target texture. Program and framebuffer are made at the first valid conversion and
 * then reused, so a current GL context is needed there.
 */
#include "media/kro_planepicture.h"

#include <GL/glew.h>

#include "core/kro_drawbatch.h"
#include "core/kro_framebuffer.h"
#include "core/kro_glslproxy.h"
#include "core/kro_rect.h"
#include "media/kro_previewcopy.h"

bool kro_planes_supported()
{
    // The answer of the first call is kept, so that call already needs a current GL context.
    static int units = -1;
    if (units < 0) {
        GLint value = 0;
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &value);
        units = value;
    }
    return units >= int(kro_plane_first_unit + 2 * 8);
}

const std::string &kro_planes_glsl()
{
    // Luma runs from 16 to 235 and chroma is centred on 128: y 235 with neutral chroma gives 219 *
    // 1.164, about 255, so white. The picture is flipped vertically. edge.xy scales a soft border
    // that starts at half strength on the rim, edge.z and edge.w switch it on per axis, and the
    // colour comes back multiplied by the resulting alpha.
    static const std::string text = R"(
vec4 kro_planes_rgba(sampler2D py, sampler2D pu, sampler2D pv, vec2 st, vec4 edge)
{
    vec2 p = vec2(st.s, 1.0 - st.t);
    float y = texture2D(py, p).r * 255.0 - 16.0;
    float u = texture2D(pu, p).r * 255.0 - 128.0;
    float v = texture2D(pv, p).r * 255.0 - 128.0;
    vec3 rgb = vec3(1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v, 1.164 * y + 2.017 * u);
    vec2 inside = clamp(st * edge.xy + 0.5, 0.0, 1.0) * clamp((1.0 - st) * edge.xy + 0.5, 0.0, 1.0);
    float a = mix(1.0, inside.x, edge.z) * mix(1.0, inside.y, edge.w);
    return vec4(clamp(rgb / 255.0, 0.0, 1.0) * a, a);
}
)";
    return text;
}

kro_planeconverter::kro_planeconverter() = default;
kro_planeconverter::~kro_planeconverter() = default;

bool kro_planeconverter::convert(const kro_plane_textures &planes, unsigned target, int width, int height)
{
    if (!planes.y || !planes.u || !planes.v || !target || width <= 0 || height <= 0)
        return false;
    if (!program) {
        program.reset(new kro_glslproxy);
        program->compile("planes::convert", std::string(),
                         "uniform sampler2D py;\nuniform sampler2D pu;\nuniform sampler2D pv;\n" + kro_planes_glsl() +
                             "void main()\n{\n\tgl_FragColor = vec4(kro_planes_rgba(py, pu, pv, gl_TexCoord[0].st, "
                             "vec4(0.0)).rgb, 1.0);\n}\n");
    }
    if (!framebuffer)
        framebuffer.reset(new FramebufferObject);
    // Stays false when the program cannot be used, and nothing is drawn then.
    bool ok = false;
    kro_draw_unit_pass(*framebuffer, target, width, height, [&] {
        ok = program->use_program(true);
        if (ok) {
            const unsigned textures[3] = {planes.y, planes.u, planes.v};
            const char *names[3] = {"py", "pu", "pv"};
            // Counting down leaves unit 0 active for the drawing, and again after the unbinding
            // below.
            for (int i = 2; i >= 0; --i) {
                glActiveTexture(GL_TEXTURE0 + GLenum(i));
                glBindTexture(GL_TEXTURE_2D, textures[i]);
                // Clamping keeps filtered samples at the rim from mixing in the opposite side. The
                // setting belongs to the texture and stays after the pass.
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                // Uniforms go to the program in use, so this has to follow use_program(true).
                glUniform1i(program->uniform_location(names[i]), i);
            }
            gl_draw_fan_multitex(1, 1.0f, 1.0f, 0.0f, 1.0f);
            for (int i = 2; i >= 0; --i) {
                glActiveTexture(GL_TEXTURE0 + GLenum(i));
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        }
        program->use_program(false);
    });
    return ok;
}
