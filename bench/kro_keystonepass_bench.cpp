// The keystone output pass at 1920 x 1080 with the default element and a
// painted mask, against its floor on the same GL: one plain textured
// full-screen quad into a texture of that size. glFinish after each.
// Goal: the pass at most 2.5 times the plain quad. Needs an X display for
// the GL context.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <GL/glew.h>

#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "mapping/kro_keystone2.h"
#include "platform/kro_headless_gl.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr int width = 1920, height = 1080;
double pass_seconds = 0, plain_seconds = 0;

kro_headless_gl &context()
{
    static std::unique_ptr<kro_headless_gl> gl = [] {
        auto c = std::make_unique<kro_headless_gl>(64, 64);
        glEnableClientState(GL_VERTEX_ARRAY);
        gl_set_capability(GL_BLEND, false);
        return c;
    }();
    gl->make_current();
    return *gl;
}

GLuint make_texture(const std::vector<unsigned char> *pixels)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 pixels ? pixels->data() : nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

void unit_square()
{
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_ortho(0, 1, 0, 1, -1, 1);
    gl_matrix_mode_modelview();
    gl_load_identity();
    gl_set_viewport(0, 0, width, height);
}

void keystone_pass(benchmark::State &state)
{
    context();
    render_width = width;
    render_height = height;
    widget_registry = new kro_widgetregistry();
    {
        const std::vector<unsigned char> pixels(size_t(width) * height * 4, 100);
        const GLuint input = make_texture(&pixels), output = make_texture(nullptr);
        kro_keystone2 keys;
        // A painted mask: a soft ramp across the width.
        for (int y = 0; y < keys.bitmask.height; ++y)
            for (int x = 0; x < keys.bitmask.width; ++x) {
                unsigned char *p = &keys.bitmask.pixels[(size_t(y) * keys.bitmask.width + x) * 4];
                p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 255 / width);
            }
        keys.bitmask.upload_all();
        for (auto _ : state) {
            unit_square();
            gl_set_capability(GL_TEXTURE_2D, true);
            glBindTexture(GL_TEXTURE_2D, input);
            keys.render_output(output);
            fbo_reset_bind_stack();
            glFinish();
        }
        glDeleteTextures(1, &input);
        glDeleteTextures(1, &output);
    }
    delete widget_registry;
    widget_registry = nullptr;
}

void plain_quad(benchmark::State &state)
{
    context();
    FramebufferObject fbo;
    const std::vector<unsigned char> pixels(size_t(width) * height * 4, 100);
    const GLuint input = make_texture(&pixels), output = make_texture(nullptr);
    for (auto _ : state) {
        fbo.bind();
        fbo.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output);
        unit_square();
        glClear(GL_COLOR_BUFFER_BIT);
        gl_set_capability(GL_TEXTURE_2D, true);
        glBindTexture(GL_TEXTURE_2D, input);
        gl_draw_fan_multitex(1, 1, 1, 0, 1);
        fbo_reset_bind_stack();
        glFinish();
    }
    glDeleteTextures(1, &input);
    glDeleteTextures(1, &output);
}

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // With repetitions only the mean of each case counts.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            const double seconds = run.GetAdjustedRealTime() / 1e3;  // reported in ms
            if (run.benchmark_name().find("keystone_pass") != std::string::npos)
                pass_seconds = seconds;
            else if (run.benchmark_name().find("plain_quad") != std::string::npos)
                plain_seconds = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK(plain_quad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keystone_pass)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (plain_seconds > 0 && pass_seconds > 0) {
        const double ratio = pass_seconds / plain_seconds;
        std::printf("keystone pass with a painted mask / plain quad (1920 x 1080): %.3f, goal <= 2.5: %s\n", ratio,
                    ratio <= 2.5 ? "met" : "missed");
    }
    return 0;
}
