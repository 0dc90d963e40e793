// A clip's chain of 4 effects on a 1920 x 1080 picture through the effect
// registry, against the floor of the same work: 4 plain textured-quad passes
// into pool textures on the same GL. Goal: the chain at most 1.2 times the
// plain passes. Each run first does a few untimed frames (programs linked,
// textures taken), and the two sides alternate, five runs each; the medians
// are compared. Needs an X display for the GL context and the build's
// resources (the shipped "0-No-Effect" pack).
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "core/kro_framebuffer.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "effects/kro_effectregistry.h"
#include "media/kro_globalmediacache.h"
#include "media/kro_texturepool.h"
#include "platform/kro_headless_gl.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr int width = 1920, height = 1080, passes = 4, warm_up_frames = 3, runs = 5;

class bench_clip : public kro_widget {
public:
    int get_type_code() override { return kro_effect_clip; }
};

unsigned source_picture()
{
    std::vector<unsigned char> pixels(size_t(width) * height * 4, 100);
    const unsigned texture = kro_globalmediacache::acquire_texture(width, height, kro_texture_lifetime::kept,
                                                                   kro_texture_kind::uncompressed, GL_RGBA);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return texture;
}

// The canvas's baseline for drawing: vertex arrays on, no blending.
void baseline_state()
{
    kro_bench::context();
    glEnableClientState(GL_VERTEX_ARRAY);
    gl_set_capability(GL_BLEND, false);
    gl_set_color(1, 1, 1, 1);
}

void effect_chain(benchmark::State &state)
{
    baseline_state();
    widget_registry = new kro_widgetregistry();
    {
        kro_effectregistry registry;
        bench_clip clip;
        kro_effectuser user;
        user.widget = &clip;
        unsigned picture = source_picture();
        // The frame's last picture read back: the source's grey 100.
        auto frame = [&] {
            int texture = int(picture);
            for (int i = 0; i < passes; ++i)
                texture = registry.apply(nullptr, unsigned(texture), "0-No-Effect", user, width, height);
            fbo_reset_bind_stack();
            const bool made = texture > 0 && kro_bench::read_back_centre_grey(state, unsigned(texture), 100, 2);
            texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
            return made;
        };
        bool applied = true;
        for (int i = 0; i < warm_up_frames; ++i)
            applied = frame() && applied;
        for (auto _ : state) {
            if (!applied || !frame()) {
                if (!state.error_occurred())
                    state.SkipWithError("the shipped 0-No-Effect pack did not apply");
                break;
            }
        }
        kro_globalmediacache::release_texture(picture);
    }
    delete widget_registry;
    widget_registry = nullptr;
}

void plain_passes(benchmark::State &state)
{
    baseline_state();
    FramebufferObject fbo;
    unsigned picture = source_picture();
    auto frame = [&] {
        unsigned texture = picture;
        for (int i = 0; i < passes; ++i) {
            const unsigned target = kro_globalmediacache::acquire_texture(
                width, height, kro_texture_lifetime::per_frame, kro_texture_kind::uncompressed, GL_RGBA);
            fbo.bind();
            fbo.attach_texture(GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target);
            gl_set_viewport(0, 0, width, height);
            glClear(GL_COLOR_BUFFER_BIT);
            gl_matrix_mode_projection();
            gl_load_identity();
            gl_ortho(-1, 1, -1, 1, -1, 1);
            gl_matrix_mode_modelview();
            glActiveTexture(GL_TEXTURE0);
            gl_set_capability(GL_TEXTURE_2D, true);
            glBindTexture(GL_TEXTURE_2D, texture);
            gl_draw_fan_multitex(1, 1, 1, -1, 1);
            texture = target;
        }
        fbo_reset_bind_stack();
        const bool made = kro_bench::read_back_centre_grey(state, texture, 100, 2);
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        return made;
    };
    for (int i = 0; i < warm_up_frames; ++i)
        frame();
    for (auto _ : state)
        if (!frame())
            break;
    kro_globalmediacache::release_texture(picture);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 0; i < runs; ++i) {
        const std::string run = "/run" + std::to_string(i);
        benchmark::RegisterBenchmark(("plain_passes" + run).c_str(), plain_passes)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("effect_chain" + run).c_str(), effect_chain)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("effect_chain", "plain_passes");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("effect chain / plain passes (4 x 1920 x 1080)", kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.2);
    return 0;
}
