// A playlist page of 3 x 2000 cels scrolled so that rows 1000 to 1015 fill
// its view, painted as the Playlist tab paints it, against a page of 3 x 16
// cels showing the same rows, both into the same 1700 x 900 target under the
// editor's transform. Both pictures are read back once before the timing
// and must be the same; each timed paint ends with glFinish and a read-back
// of one cel pixel. The walk over the hidden rows is what the big page adds:
// goal at most 1.5 times the small one. Needs an X display.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <GL/glew.h>

#include "kro_bench_support.h"

#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "widgets/kro_widget.h"

namespace {

constexpr int width = 1700, height = 900;
constexpr int shown_rows = 16, first_shown = 1000;

struct scene {
    scene()
    {
        playlist = std::make_unique<kro_playlist>();
        playlist->delete_pages();
        big = &playlist->add_page(3, 2000);
        small = &playlist->add_page(3, shown_rows);
        // Exactly 16 rows high: the small page does not scroll, the big one
        // scrolls row 1000 to its top.
        for (kro_playlistcontainer *page : {big, small})
            page->set_bbox(0, 0, 28.5f, float(1.1 * shown_rows));
        const double H = 1.1 * shown_rows, content = 1.1 * 2000;
        playlist->vertical_scrollbar.kro_widget::set_value(float(1.0 - 1.1 * first_shown / (content - H)));
        big->current_cue = first_shown + 5;
        small->current_cue = 5;
    }
    void begin()
    {
        target.begin();
        gl_scale(17.0 / 30, 9.0 / 31, 1);
    }
    void paint(kro_playlistcontainer &page)
    {
        begin();
        gl_set_color(0.15f, 0.15f, 0.15f, 1);
        page.paint();
    }
    std::vector<unsigned char> picture()
    {
        std::vector<unsigned char> bytes(size_t(width) * height * 4);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        fbo_reset_bind_stack();
        return bytes;
    }
    // One pixel of the first cel column, after glFinish.
    void end(benchmark::State &state)
    {
        if (target.red_at(width / 4, height / 4) == 0)
            state.SkipWithError("no cel was drawn");
    }
    bool same_pictures()
    {
        // The first paint in the fresh context fills the state layer's
        // caches; the pictures compared are the second ones.
        paint(*small);
        picture();
        paint(*big);
        const std::vector<unsigned char> a = picture();
        paint(*small);
        return a == picture();
    }
    kro_bench::widget_target target{width, height};
    std::unique_ptr<kro_playlist> playlist;
    kro_playlistcontainer *big = nullptr, *small = nullptr;
};

// Made at the first use and kept to the end of the process: its widgets
// outlive the benchmarks' widget registry otherwise.
scene &the_scene()
{
    static scene *s = new scene;
    return *s;
}

void page_of_2000_rows(benchmark::State &state)
{
    scene &s = the_scene();
    if (!s.same_pictures())
        state.SkipWithError("the two pages do not show the same picture");
    for (auto _ : state) {
        s.paint(*s.big);
        s.end(state);
    }
}

void page_of_16_rows(benchmark::State &state)
{
    scene &s = the_scene();
    for (auto _ : state) {
        s.paint(*s.small);
        s.end(state);
    }
}

}  // namespace

BENCHMARK(page_of_2000_rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(page_of_16_rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_playlistpage_bench");
    kro_bench::pair_reporter reporter("page_of_2000_rows", "page_of_16_rows");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    kro_bench::print_ratio("playlist page of 3 x 2000 scrolled to rows 1000-1015 / page of 3 x 16",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 1.5);
    return 0;
}
