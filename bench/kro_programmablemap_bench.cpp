// The programming map open on its MIDI face, the picture and all 48 facets
// flashing, painted as the preload bank paints it, against the same picture
// and as many plain filled quads (one per facet, each in a colour of its own)
// on the same GL, both into the same 1700 x 900 target. Each timed pass ends
// with glFinish and a read-back of one pixel of a white key, which must not
// be black. Goal: at most 3 times the plain quads. Needs an X display.
#include <benchmark/benchmark.h>

#include <memory>

#include "kro_bench_support.h"

#include "core/kro_framestate.h"
#include "core/kro_glguards.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "io/kro_mapfacet.h"
#include "io/kro_programmablemap.h"

namespace {

constexpr int width = 1700, height = 900;

struct scene {
    scene()
    {
        kro_bench::context();
        map = std::make_unique<kro_programmablemap>(kro_bench::build_resource("skin"));
        map->open_toggle.kro_widget::set_value(1);
        map->face_choice.set_value(2);  // "Midi"
    }
    // The map in bank units scaled by 10: its box spans 50 to 900 pixels
    // across and 0 to 300 up.
    void paint_map()
    {
        target.begin();
        // Every facet flashes, as under a stream of controller events.
        show_clock_ms = show_clock_ms + 1;
        for (auto &facet : map->face().facets)
            facet->event_ms = show_clock_ms;
        gl_matrix_guard scaled;
        gl_scale(10, 10, 1);
        map->paint();
    }
    void paint_quads()
    {
        target.begin();
        gl_matrix_guard scaled;
        gl_scale(10, 10, 1);
        gl_translate(0, 0, 0.03);
        kro_programmablemapface &face = map->face();
        gl_draw_textured_quad(0.05f, 0, 0.9f, 0.3f, 1, 1, face.texture);
        gl_translate(0, 0, 0.01);
        gl_translate(0.05, 0, 0);
        gl_scale(0.85, 0.3, 1);
        int i = 0;
        for (auto &facet : face.facets) {
            gl_set_color(0.8f, 0.1f * float(i++ % 8), 0, 0.5f);
            t_rect(facet->bbox.x1, facet->bbox.y1, facet->bbox.x2, facet->bbox.y2).fill();
        }
    }
    // A white key's middle, between the red flash quads' reach: above black.
    void end(benchmark::State &state)
    {
        const int x = int((0.05 + 0.85 * 70 / 1024) * 10 * width / 17), y = int(0.3 * 60 / 384 * 10 * height / 9);
        if (target.red_at(x, y) == 0)
            state.SkipWithError("the face was not drawn");
    }
    kro_bench::widget_target target{width, height};
    std::unique_ptr<kro_programmablemap> map;
};

// Made at the first use and kept to the end of the process: its widgets
// outlive the benchmarks' widget registry otherwise.
scene &the_scene()
{
    static scene *s = new scene;
    return *s;
}

void midi_face_with_facets(benchmark::State &state)
{
    scene &s = the_scene();
    if (s.map->face().facets.size() != 48) {
        state.SkipWithError("the MIDI face did not load");
        return;
    }
    for (auto _ : state) {
        s.paint_map();
        s.end(state);
    }
}

void picture_and_plain_quads(benchmark::State &state)
{
    scene &s = the_scene();
    for (auto _ : state) {
        s.paint_quads();
        s.end(state);
    }
}

}  // namespace

BENCHMARK(midi_face_with_facets)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(picture_and_plain_quads)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_programmablemap_bench");
    kro_bench::pair_reporter reporter("midi_face_with_facets", "picture_and_plain_quads");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    kro_bench::print_ratio("the MIDI face with its 48 facets / its picture and 48 plain quads",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 3.0);
    return 0;
}
