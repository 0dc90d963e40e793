// Eight 1920 x 1080 layers of one track composited by the output stage
// (kro_render::render_output: the track pass, the mix, the keystone pass)
// and shown: the output picture drawn over a 1920 x 1080 colour buffer as the
// output window draws it, and one pixel of it read back. The reference draws
// the same eight textures as full-screen quads blended at half opacity by
// fixed-function GL straight into such a buffer and reads back the same
// pixel. Both pixels are compared, so the two provably did the same work; the
// two alternate, five runs each, and the medians are compared (goal: a ratio
// of 1.3 or less). Prints the load average beside the ratio.
//
//   build/bin/kro_layershow_bench     (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/kro_config.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "core/kro_singleton.h"
#include "effects/kro_render.h"
#include "kro_bench_support.h"
#include "media/kro_texturepool.h"
#include "show/kro_track.h"

namespace {

constexpr double goal = 1.3;
constexpr int probe_x = 960, probe_y = 540;

struct scene : kro_bench::track_scene {
    std::unique_ptr<kro_render> stage;
    FramebufferObject shown_fbo;
    GLuint shown = 0;  // the 1920 x 1080 colour buffer the output is shown in

    scene()
    {
        // The program's start-up default: quads are drawn from client arrays.
        glEnableClientState(GL_VERTEX_ARRAY);
        kro_bench::install_render_hooks(*manager);
        stage.reset(new kro_render);
        stage->set_bbox(8.5f, 5, 13, 9);
        for (unsigned i = 1; i < manager->track_count(); ++i)
            manager->track(int(i))->set_value(0.0f);
        glGenTextures(1, &shown);
        glBindTexture(GL_TEXTURE_2D, shown);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kro_bench::scene_width, kro_bench::scene_height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Binds the shown buffer with identity matrices over its whole size.
    void begin_shown()
    {
        shown_fbo.bind();
        shown_fbo.attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, shown);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        gl_set_viewport(0, 0, kro_bench::scene_width, kro_bench::scene_height);
        gl_push_identity_matrices();
    }
    // The probe pixel's RGB; ends the pass.
    int end_shown()
    {
        unsigned char p[4] = {};
        gl_before_read();
        glReadPixels(probe_x, probe_y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        gl_pop_identity_matrices();
        fbo_reset_bind_stack();
        return p[0] << 16 | p[1] << 8 | p[2];
    }
};

scene *shared = nullptr;
int program_pixel = -1, reference_pixel = -1;

void BM_eight_layers_shown(benchmark::State &state)
{
    for (auto _ : state) {
        ++frame_counter;
        shared->stage->render_output();
        shared->begin_shown();
        gl_set_capability(GL_BLEND, false);
        gl_set_color(1, 1, 1, 1);
        gl_draw_textured_quad(-1, -1, 1, 1, 1.0, 1.0, shared->stage->output_texture(false));
        program_pixel = shared->end_shown();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    }
}

void BM_blended_quads_read_back(benchmark::State &state)
{
    for (auto _ : state) {
        shared->begin_shown();
        glClearColor(0, 0, 0, 1);
        gl_clear(GL_COLOR_BUFFER_BIT);
        gl_set_capability(GL_BLEND, true);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // At half opacity: the quad's own colour carries the alpha.
        for (GLuint texture : shared->textures)
            gl_draw_textured_quad_outlined(-1, -1, 1, 1, 1.0, 1.0, texture, false, 1, 1, 1, 0.5f);
        reference_pixel = shared->end_shown();
    }
}

bool near(int a, int b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(((a >> shift) & 255) - ((b >> shift) & 255)) > 3)
            return false;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_layershow_bench", true);
    if (!folder.ok())
        return 1;
    // Held for the whole run, as the program's shared objects hold it.
    singleton_ref<kro_config> config;
    shared = new scene;
    // Compiles the programs and takes the held textures once.
    shared->stage->render_output();
    glFinish();
    texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    for (int i = 0; i < 5; ++i) {
        benchmark::RegisterBenchmark(("eight_layers_shown/run" + std::to_string(i)).c_str(), BM_eight_layers_shown)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("blended_quads_read_back/run" + std::to_string(i)).c_str(),
                                     BM_blended_quads_read_back)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("eight_layers_shown", "blended_quads_read_back");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("probe pixel: shown %06x, reference %06x\n", program_pixel, reference_pixel);
    if (!near(program_pixel, reference_pixel)) {
        std::printf("the two pictures differ: no ratio\n");
        return 1;
    }
    const double a = kro_bench::median(reporter.first_ms), b = kro_bench::median(reporter.second_ms);
    std::printf("medians %.2f ms / %.2f ms\n", a, b);
    kro_bench::print_ratio("eight layers shown / blended quads read back", a, b, goal);
    std::printf("load average: %s\n", kro_bench::load_average().c_str());
    shared->stage.reset();
    return 0;
}
