// One track of eight 1920 x 1080 layers composed by kro_track::render (the
// generated program, one draw) against the same eight full-screen textured
// quads blended one after another by fixed-function GL into a texture of the
// same size, in the same run. Each iteration of either side ends by reading
// back the centre of its picture, checked against the colour the eight
// layers blend to, from a complete framebuffer of a 1920 x 1080 texture.
// The goal is a ratio of 1.3 or less.
//
//   build/bin/kro_trackrender_bench        (needs $DISPLAY, e.g. under xvfb-run)
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"
#include "media/kro_texturepool.h"
#include "show/kro_track.h"

namespace {

kro_bench::track_scene *shared_scene = nullptr;

void BM_track_render(benchmark::State &state)
{
    kro_track &track = *shared_scene->manager->track(0).get();
    track.render();  // compiles once
    glFinish();
    texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
    for (auto _ : state) {
        track.render();
        const bool passed = kro_bench::read_back_scene_centre(state, track.composed_texture);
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

BENCHMARK(BM_track_render)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fixed_function_quads)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_trackrender_bench", true);
    if (!folder.ok())
        return 1;
    shared_scene = new kro_bench::track_scene;
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_track_render", "BM_fixed_function_quads");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("track render / fixed-function quads", kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.3);
    return 0;
}
