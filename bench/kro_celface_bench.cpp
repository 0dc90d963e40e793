// The faces of a 3 x 20 page's 60 cels (fade cels, so each names its action
// and adds nothing more) drawn with draw_face, against 60 plain text buttons
// of the same size and label painted on the same GL, both into the same
// 1700 x 900 target. Each timed pass ends with glFinish and a read-back of
// one pixel of the last cel, which must not be black. Goal: at most 1.3
// times the plain buttons. Needs an X display.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kro_bench_support.h"

#include "core/kro_glstate.h"
#include "playlist/kro_playlist.h"
#include "playlist/kro_playlistcontainer.h"
#include "playlist/kro_playlistitem.h"
#include "widgets/kro_textbutton.h"
#include "widgets/kro_widget.h"

namespace {

constexpr int width = 1700, height = 900;
constexpr int columns = 3, rows = 20;

struct scene {
    scene()
    {
        playlist = std::make_unique<kro_playlist>();
        playlist->delete_pages();
        page = &playlist->add_page(columns, rows);
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) {
                kro_playlistitem &cel = *page->cel_at(c, r);
                kro_playlistitem_state s = cel.get_state();
                s.Type = int(cel_type::fade);
                cel.set_state(s);
                cel.set_bbox(0, 0, 5, 0.4f);
                auto button = std::make_unique<kro_textbutton>();
                button->set_bbox(0, 0, 5, 0.4f);
                button->set_text("Fade Clip");
                buttons.push_back(std::move(button));
            }
    }
    // Each of the 60 at its grid place, in the column grey.
    template <class F>
    void draw_grid(F &&draw)
    {
        target.begin();
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) {
                gl_push_matrix();
                gl_translate(0.2 + 5.5 * c, 8.5 - 0.44 * (r + 1), 0);
                gl_set_color(0.5f, 0.5f, 0.5f, 1);
                draw(c, r);
                gl_pop_matrix();
            }
    }
    void faces()
    {
        draw_grid([&](int c, int r) { page->cel_at(c, r)->draw_face(); });
    }
    void plain()
    {
        draw_grid([&](int c, int r) { buttons[size_t(c * rows + r)]->paint(); });
    }
    // One pixel of the last cel, after glFinish.
    void end(benchmark::State &state)
    {
        const int x = int((0.2 + 5.5 * 2 + 4.9) * width / 17), y = int((8.5 - 0.44 * rows + 0.35) * height / 9);
        if (target.red_at(x, y) == 0)
            state.SkipWithError("no cel was drawn");
    }
    kro_bench::widget_target target{width, height};
    std::unique_ptr<kro_playlist> playlist;
    kro_playlistcontainer *page = nullptr;
    std::vector<std::unique_ptr<kro_textbutton>> buttons;
};

// Made at the first use and kept to the end of the process: its widgets
// outlive the benchmarks' widget registry otherwise.
scene &the_scene()
{
    static scene *s = new scene;
    return *s;
}

void cel_faces(benchmark::State &state)
{
    scene &s = the_scene();
    for (auto _ : state) {
        s.faces();
        s.end(state);
    }
}

void plain_text_buttons(benchmark::State &state)
{
    scene &s = the_scene();
    for (auto _ : state) {
        s.plain();
        s.end(state);
    }
}

}  // namespace

BENCHMARK(cel_faces)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(plain_text_buttons)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_celface_bench");
    kro_bench::pair_reporter reporter("cel_faces", "plain_text_buttons");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    kro_bench::print_ratio("60 cel faces of a 3 x 20 page / 60 plain text buttons", kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.3);
    return 0;
}
