// One output frame of the output stage with one track of eight 1920 x 1080
// layers (kro_render::render_output: the track pass, the mix program with
// the final transforms, the keystone copy and the virtual output; the clips'
// textures are made beforehand) against the same eight full-screen textured quads blended
// one after another by fixed-function GL into a texture of the same size.
// The two alternate, five runs each; the medians are compared. Each
// iteration of either side ends by reading back the centre of its picture
// (the output stage's output texture), checked against the colour the eight
// layers blend to, from a complete framebuffer of a 1920 x 1080 texture.
// The goal is a ratio of 1.3 or less.
//
//   build/bin/kro_render_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/kro_config.h"
#include "core/kro_framestate.h"
#include "core/kro_singleton.h"
#include "effects/kro_render.h"
#include "kro_bench_support.h"
#include "media/kro_texturepool.h"
#include "show/kro_track.h"

namespace {

// The eight-layer track with the output stage drawing it.
struct scene : kro_bench::track_scene {
    std::unique_ptr<kro_render> stage;

    scene()
    {
        kro_bench::install_render_hooks(*manager);
        stage.reset(new kro_render);
        stage->set_bbox(8.5f, 5, 13, 9);
        for (unsigned i = 1; i < manager->track_count(); ++i)
            manager->track(int(i))->set_value(0.0f);
    }
};

scene *shared_scene = nullptr;

void BM_output_frame(benchmark::State &state)
{
    for (auto _ : state) {
        ++frame_counter;
        shared_scene->stage->render_output();
        const bool passed = kro_bench::read_back_scene_centre(state, shared_scene->stage->output_texture(false));
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        if (!passed)
            return;
    }
}

void BM_fixed_function_quads(benchmark::State &state)
{
    kro_bench::fixed_function_quads(state, shared_scene->textures);
}

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_render_bench", true);
    if (!folder.ok())
        return 1;
    // Held for the whole run, as the program's shared objects hold it.
    singleton_ref<kro_config> config;
    shared_scene = new scene;
    // Compiles the programs and takes the held textures once.
    shared_scene->stage->render_output();
    glFinish();
    texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    for (int i = 0; i < 5; ++i) {
        benchmark::RegisterBenchmark(("output_frame/run" + std::to_string(i)).c_str(), BM_output_frame)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("fixed_function_quads/run" + std::to_string(i)).c_str(),
                                     BM_fixed_function_quads)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("output_frame", "fixed_function_quads");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double a = kro_bench::median(reporter.first_ms), b = kro_bench::median(reporter.second_ms);
    std::printf("medians %.2f ms / %.2f ms\n", a, b);
    kro_bench::print_ratio("output frame / fixed-function quads", a, b, 1.3);
    shared_scene->stage.reset();
    return 0;
}
