// The keystone output pass at 1920 x 1080 with the default element, once
// with a painted mask and once with the all-white mask of a new keystone,
// against its floor on the same GL: one plain textured full-screen quad into
// a texture of that size, each ending with a pixel read back. Goals: the pass at most 2.5
// times the plain quad with the painted mask, 1.3 times with the white one
// (whose multiply is skipped). Then 1, 100, 512 and the most elements a
// keystone file may hold, tiling the output: the pass with 512 and with the
// most at most 2 times the one with 100. Needs an X display for the GL context.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include <GL/glew.h>

#include "kro_bench_support.h"

#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "mapping/kro_keystone2.h"
#include "platform/kro_headless_gl.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr int width = 1920, height = 1080;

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

// tiles > 0: that many elements tiling the output (each its share of the
// picture) in place of the default one: the pixels drawn stay one output's,
// only the count of elements grows.
void run_pass(benchmark::State &state, bool painted, int tiles = 0)
{
    context();
    render_width = width;
    render_height = height;
    widget_registry = new kro_widgetregistry();
    {
        const std::vector<unsigned char> pixels(size_t(width) * height * 4, 100);
        const GLuint input = make_texture(&pixels), output = make_texture(nullptr);
        kro_keystone2 keys;
        if (painted) {
            // A soft ramp across the width.
            for (int y = 0; y < keys.bitmask.height; ++y)
                for (int x = 0; x < keys.bitmask.width; ++x) {
                    unsigned char *p = &keys.bitmask.pixels[(size_t(y) * keys.bitmask.width + x) * 4];
                    p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 255 / width);
                }
            keys.bitmask.upload_all();
        }
        int columns = 1;
        if (tiles > 0) {
            keys.clear_elements();
            for (kro_keystone2element *e : kro_bench::keystone_tiles(tiles, columns))
                keys.elements.emplace_back(e);
        }
        const float edge = 1.0f / float(columns);
        const int last = std::max(tiles, 1) - 1;
        FramebufferObject probe;
        for (auto _ : state) {
            unit_square();
            gl_set_capability(GL_TEXTURE_2D, true);
            glBindTexture(GL_TEXTURE_2D, input);
            keys.render_output(output);
            fbo_reset_bind_stack();
            // The last element's pixel shows the whole list was drawn.
            unsigned char pixel[4] = {};
            probe.bind();
            probe.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output);
            glReadPixels(int((float(last % columns) + 0.5f) * edge * width),
                         int((float(last / columns) + 0.5f) * edge * height), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            fbo_reset_bind_stack();
            glFinish();
            if (pixel[0] == 0)
                state.SkipWithError("the last element drew nothing");
        }
        glDeleteTextures(1, &input);
        glDeleteTextures(1, &output);
    }
    delete widget_registry;
    widget_registry = nullptr;
}

void keystone_pass_elements(benchmark::State &state) { run_pass(state, false, int(state.range(0))); }
void keystone_pass_painted_mask(benchmark::State &state) { run_pass(state, true); }
void keystone_pass_white_mask(benchmark::State &state) { run_pass(state, false); }

void plain_quad(benchmark::State &state)
{
    context();
    FramebufferObject fbo;
    const std::vector<unsigned char> pixels(size_t(width) * height * 4, 100);
    const GLuint input = make_texture(&pixels), output = make_texture(nullptr);
    // The quad is drawn in white, whatever colour a case before it left.
    gl_set_color(1, 1, 1, 1);
    for (auto _ : state) {
        fbo.bind();
        fbo.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output);
        unit_square();
        glClear(GL_COLOR_BUFFER_BIT);
        gl_set_capability(GL_TEXTURE_2D, true);
        glBindTexture(GL_TEXTURE_2D, input);
        gl_draw_fan_multitex(1, 1, 1, 0, 1);
        fbo_reset_bind_stack();
        if (!kro_bench::read_back_centre_grey(state, output, 100, 6))
            break;
    }
    glDeleteTextures(1, &input);
    glDeleteTextures(1, &output);
}

// Keeps the mean of each case's repetitions.
class case_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean")
                continue;
            const double ms = run.GetAdjustedRealTime();
            const std::string name = run.benchmark_name();
            if (name.find("painted_mask") != std::string::npos)
                painted_ms = ms;
            else if (name.find("white_mask") != std::string::npos)
                white_ms = ms;
            else if (name.find("plain_quad") != std::string::npos)
                plain_ms = ms;
            else if (name.find("elements/") != std::string::npos)
                elements_ms[std::stoi(name.substr(name.find("elements/") + 9))] = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double painted_ms = 0, white_ms = 0, plain_ms = 0;
    std::map<int, double> elements_ms;
};

}  // namespace

BENCHMARK(plain_quad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keystone_pass_painted_mask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keystone_pass_white_mask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keystone_pass_elements)
    ->Arg(1)
    ->Arg(100)
    ->Arg(512)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(kro_keystone2::max_elements)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    case_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("keystone pass with a painted mask / plain quad (1920 x 1080)", reporter.painted_ms,
                           reporter.plain_ms, 2.5);
    kro_bench::print_ratio("keystone pass with a white mask / plain quad (1920 x 1080)", reporter.white_ms,
                           reporter.plain_ms, 1.3);
    kro_bench::print_ratio("keystone pass, 100 tiles / plain quad (1920 x 1080)", reporter.elements_ms[100],
                           reporter.plain_ms, 2.5);
    kro_bench::print_ratio("keystone pass, 512 tiles / 100 tiles", reporter.elements_ms[512], reporter.elements_ms[100],
                           2.0);
    kro_bench::print_ratio("keystone pass, most elements a file may hold / 100 tiles",
                           reporter.elements_ms[kro_keystone2::max_elements], reporter.elements_ms[100], 2.0);
    return 0;
}
