// The test FreeFrameGL plug-in (it inverts its input) applied to a
// 1920 x 1080 picture through the effect registry, against the floor of the
// same work: one plain textured-quad pass with an inverting GLSL shader into
// a pool texture on the same GL. Goal: the plug-in's pass at most 1.3 times
// the plain pass. Every side reads back the centre pixel of its result
// (which waits for the frame) and check it is the inverted picture. Each run
// first does a few untimed frames, and the sides alternate, five runs
// each; the medians are compared. Needs an X display for the GL context.
//
// The plain pass does less than our host must: the host hands the plug-in
// its input in a texture of power-of-two size (the picture in its lower
// left corner) and gives it a depth buffer, cleared each frame. A third
// side, host_floor, is the plain pass with that work added in plain GL
// (the picture copied into a 2048 x 2048 texture, a depth buffer attached
// and cleared with the target, the shader reading the copy); its ratio to
// the plain pass is that work's share, and the plug-in's pass is also
// compared with it.
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <GL/glew.h>

#include "core/kro_framebuffer.h"
#include "core/kro_glslproxy.h"
#include "core/kro_glstate.h"
#include "core/kro_platformutils.h"
#include "core/kro_rect.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "platform/kro_headless_gl.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr int width = 1920, height = 1080, warm_up_frames = 3, runs = 5;
constexpr int hardware_width = 2048, hardware_height = 2048;
constexpr unsigned char source_level = 100, inverted_level = 255 - source_level;

class bench_clip : public kro_widget {
public:
    int get_type_code() override { return kro_effect_clip; }
};

unsigned source_picture()
{
    std::vector<unsigned char> pixels(size_t(width) * height * 4, source_level);
    for (size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    const unsigned texture = kro_globalmediacache::acquire_texture(width, height, kro_texture_lifetime::kept,
                                                                   kro_texture_kind::uncompressed, GL_RGBA);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return texture;
}

// The canvas's drawing state: quads are drawn from client vertex arrays.
void canvas_state()
{
    kro_bench::context();
    glEnableClientState(GL_VERTEX_ARRAY);
    gl_set_capability(GL_BLEND, false);
    gl_set_color(col_white);
}

// The red of the result's centre, read through a framebuffer of its own.
bool centre_is_inverted(benchmark::State &state, FramebufferObject &reader, unsigned texture)
{
    reader.bind();
    reader.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture);
    glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    unsigned char pixel[4] = {};
    glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    fbo_reset_bind_stack();
    if (pixel[0] == inverted_level && pixel[1] == inverted_level && pixel[2] == inverted_level)
        return true;
    char text[96];
    std::snprintf(text, sizeof text, "the centre read %d %d %d, not %d", pixel[0], pixel[1], pixel[2],
                  inverted_level);
    state.SkipWithError(text);
    return false;
}

// An effects folder of its own holding the test plug-in's bundle.
std::string plugin_folder(const std::string &root)
{
    const std::string folder = root + "/effects/";
    const std::string bundle = folder + "KroInvert.bundle";
    mkdir(folder.c_str(), 0700);
    mkdir(bundle.c_str(), 0700);
    const std::string copy = "cp '" + std::string(KRO_TEST_PLUGIN_DIR) + "/KroInvert.so' '" + bundle + "/'";
    return std::system(copy.c_str()) == 0 ? folder : std::string();
}

void plugin_pass(benchmark::State &state)
{
    canvas_state();
    kro_bench::private_folder root("kro_freeframe_bench");
    const std::string folder = root.ok() ? plugin_folder(root.path()) : std::string();
    if (folder.empty()) {
        state.SkipWithError("no folder for the plug-in's bundle");
        return;
    }
    widget_registry = new kro_widgetregistry();
    {
        kro_effectregistry registry(folder);
        bench_clip clip;
        kro_effectuser user;
        user.widget = &clip;
        FramebufferObject reader;
        unsigned picture = source_picture();
        auto frame = [&] {
            const int texture = registry.apply(nullptr, picture, "KroInvert", user, width, height);
            fbo_reset_bind_stack();
            const bool ok = texture > 0 && centre_is_inverted(state, reader, unsigned(texture));
            texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
            return ok;
        };
        bool applied = true;
        for (int i = 0; i < warm_up_frames && applied; ++i)
            applied = frame();
        for (auto _ : state)
            if (!applied || !frame())
                break;
        registry.release_user(&clip);
        kro_globalmediacache::release_texture(picture);
    }
    delete widget_registry;
    widget_registry = nullptr;
}

// The plain pass; with_host_work adds what a host must do for a plug-in.
void shader_pass(benchmark::State &state, bool with_host_work)
{
    canvas_state();
    kro_glslproxy shader;
    if (!shader.compile("invert", "",
                        "uniform sampler2D picture;\n"
                        "void main() { vec4 c = texture2D(picture, gl_TexCoord[0].st);"
                        " gl_FragColor = vec4(1.0 - c.rgb, c.a); }\n")) {
        state.SkipWithError("the inverting shader did not build");
        return;
    }
    FramebufferObject fbo, reader;
    unsigned picture = source_picture();
    unsigned sampled = picture;
    float s = 1, t = 1;
    Renderbuffer depth;
    if (with_host_work) {
        sampled = kro_globalmediacache::acquire_texture(hardware_width, hardware_height, kro_texture_lifetime::kept,
                                                        kro_texture_kind::uncompressed, GL_RGBA);
        s = float(width) / hardware_width;
        t = float(height) / hardware_height;
        depth.set_storage(GL_DEPTH_COMPONENT24, width, height);
    }
    auto frame = [&] {
        const unsigned target = kro_globalmediacache::acquire_texture(
            width, height, kro_texture_lifetime::per_frame, kro_texture_kind::uncompressed, GL_RGBA);
        if (with_host_work)
            glCopyImageSubData(picture, GL_TEXTURE_2D, 0, 0, 0, 0, sampled, GL_TEXTURE_2D, 0, 0, 0, 0, width, height,
                               1);
        fbo.bind();
        fbo.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target);
        if (with_host_work)
            fbo.attach_renderbuffer(GL_DEPTH_ATTACHMENT_EXT, depth.get_id());
        gl_set_viewport(0, 0, width, height);
        glClear(with_host_work ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT);
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(-1, 1, -1, 1, -1, 1);
        gl_matrix_mode_modelview();
        shader.use_program(true);
        glUniform1i(shader.uniform_location("picture"), 0);
        glActiveTexture(GL_TEXTURE0);
        gl_set_capability(GL_TEXTURE_2D, true);
        glBindTexture(GL_TEXTURE_2D, sampled);
        gl_draw_fan_multitex(1, s, t, -1, 1);
        shader.use_program(false);
        if (with_host_work)
            fbo.unbind_attachment(GL_DEPTH_ATTACHMENT_EXT);
        fbo_reset_bind_stack();
        const bool ok = centre_is_inverted(state, reader, target);
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        return ok;
    };
    bool drawn = true;
    for (int i = 0; i < warm_up_frames && drawn; ++i)
        drawn = frame();
    for (auto _ : state)
        if (!drawn || !frame())
            break;
    if (sampled != picture)
        kro_globalmediacache::release_texture(sampled);
    kro_globalmediacache::release_texture(picture);
}

void inverting_pass(benchmark::State &state) { shader_pass(state, false); }
void host_floor(benchmark::State &state) { shader_pass(state, true); }

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 0; i < runs; ++i) {
        const std::string run = "/run" + std::to_string(i);
        benchmark::RegisterBenchmark(("inverting_pass" + run).c_str(), inverting_pass)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("plugin_pass" + run).c_str(), plugin_pass)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("host_floor" + run).c_str(), host_floor)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("plugin_pass", "inverting_pass");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double plugin_ms = kro_bench::median(reporter.first_ms);
    const double plain_ms = kro_bench::median(reporter.second_ms);
    std::vector<double> floor_ms;
    for (const auto &named : reporter.ms_by_name)
        if (named.first.find("host_floor") != std::string::npos)
            floor_ms.insert(floor_ms.end(), named.second.begin(), named.second.end());
    const double host_floor_ms = kro_bench::median(floor_ms);
    kro_bench::print_ratio("FreeFrameGL plug-in pass / inverting shader pass (1920 x 1080)", plugin_ms, plain_ms,
                           1.3);
    kro_bench::print_ratio("the same pass with a host's work (copy to 2048 x 2048, depth buffer) / inverting shader pass",
                           host_floor_ms, plain_ms, 1.3);
    kro_bench::print_ratio("FreeFrameGL plug-in pass / the same pass with a host's work", plugin_ms, host_floor_ms,
                           1.3);
    return 0;
}
