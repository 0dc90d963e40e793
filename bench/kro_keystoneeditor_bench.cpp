// The keystone editor's canvas with eight warp elements of 4 x 4 points,
// their construction shown, painted as the "Keystone 2" tab paints it (the
// output frame, labels, the elements' pictures and construction, the
// navigator and the side panel with its "Keystone" page), against the same
// eight surfaces drawn alone with draw_surface into the same 1700 x 900
// target under the same transform. glFinish after each; both read back one
// pixel of the first element's picture to show the work was done. Goal: the
// canvas at most 3 times the bare surfaces. Then the canvas with 1, 100, 512
// and the most elements a keystone file may hold, tiling the output, painted
// in the widget pass's draw batch: 512 and the most at most 2 times 100.
// Needs an X display.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <GL/glew.h>

#include "kro_bench_support.h"

#include "core/kro_drawbatch.h"
#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "mapping/kro_keystone2.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr int width = 1700, height = 900;

struct scene {
    scene()
    {
        kro_bench::context();
        glEnableClientState(GL_VERTEX_ARRAY);
        fbo = std::make_unique<FramebufferObject>();
        canvas_width = width;
        canvas_height = height;
        render_width = 1920;
        render_height = 1080;
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        input = kro_bench::gradient_texture(1920, 1080, 4);
        keys = std::make_unique<kro_keystone2>();
        keys->clear_elements();
        for (int i = 0; i < 8; ++i) {
            auto *e = new kro_keystone2element(-0.1f, -0.2f, 0.1f, 0.2f, 0, 0, 1, 1, 4, 10, 0, 0.1f);
            e->transX = 0.1f + 0.115f * float(i);
            e->transY = 0.5f;
            e->bshowconstruction = true;
            e->fopacity = 1;
            e->helper_texture.clear();
            keys->elements.emplace_back(e);
        }
        const int viewport[4] = {0, 0, width, height};
        const double projection[16] = {2.0 / 17, 0, 0, 0, 0, 2.0 / 9, 0, 0, 0, 0, -0.2, 0, -1, -1, 1, 1};
        kro_widget::set_picking_projection(viewport, projection);
        kro_widget::set_picking_enabled(true);
        // One paint places the editor's widgets, whose painted rectangles
        // both cases read.
        begin();
        keys->paint();
        fbo_reset_bind_stack();
    }
    // The canvas's projection and the editor's page over the whole target.
    void begin()
    {
        fbo->bind();
        fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target);
        gl_set_viewport(0, 0, width, height);
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(0, 17, 0, 9, -10, 0);
        gl_matrix_mode_modelview();
        gl_load_identity();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl_scale(17.0 / 30, 9.0 / 31, 1);
    }
    // One pixel of the first element's picture, after glFinish.
    void end(benchmark::State &state)
    {
        const t_widget_box r = keys->elements.front()->get_window_extents();
        unsigned char p[4] = {};
        glReadPixels(int(r.x1) - 20, int(r.y1), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        fbo_reset_bind_stack();
        glFinish();
        if (p[0] + p[1] + p[2] == 0)
            state.SkipWithError("nothing was drawn under the first element");
    }
    GLuint target = 0, input = 0;
    std::unique_ptr<FramebufferObject> fbo;
    std::unique_ptr<kro_keystone2> keys;
};

// Made at the first use and kept to the end of the process: its widgets
// outlive the benchmarks' widget registry otherwise.
scene &the_scene()
{
    static scene *s = new scene;
    return *s;
}

void keystone_canvas(benchmark::State &state)
{
    scene &s = the_scene();
    for (auto _ : state) {
        kro_widget::clear_extents_list();
        s.begin();
        glBindTexture(GL_TEXTURE_2D, s.input);
        s.keys->paint();
        s.end(state);
    }
}

void bare_surfaces(benchmark::State &state)
{
    scene &s = the_scene();
    // The canvas transform the editor paints with, from its last paint.
    const t_widget_box w = s.keys->get_window_extents();
    const double k = (double(w.x2 - w.x1) / 30) / (double(w.y2 - w.y1) / 31);
    for (auto _ : state) {
        s.begin();
        s.keys->apply_canvas_transform(1920.0 / 1080.0, k);
        gl_set_capability(GL_TEXTURE_2D, true);
        glBindTexture(GL_TEXTURE_2D, s.input);
        for (const auto &e : s.keys->elements)
            e->draw_surface();
        gl_set_capability(GL_TEXTURE_2D, false);
        s.end(state);
    }
}

// The canvas with N plain elements tiling the output, their construction
// hidden, as a file of many elements leaves it: what is drawn per element
// is its picture, its handle and its delete button.
void canvas_with_tiles(benchmark::State &state)
{
    scene &s = the_scene();
    std::vector<kro_wptr<kro_keystone2element>> kept = s.keys->elements;
    s.keys->elements.clear();
    int columns = 1;
    for (kro_keystone2element *e : kro_bench::keystone_tiles(int(state.range(0)), columns)) {
        e->fopacity = 1;
        s.keys->elements.emplace_back(e);
    }
    // The first element is the one end reads under.
    std::swap(s.keys->elements.front(), s.keys->elements.back());
    kro_keystone2element &last = *s.keys->elements.back();
    // The last element's place on the canvas, from a first paint that
    // places it (its handle painted, or its place kept where the handle is
    // not drawn).
    last.window_rect = {-1, -1, -1, -1};
    auto paint = [&] {
        kro_widget::clear_extents_list();
        s.begin();
        glBindTexture(GL_TEXTURE_2D, s.input);
        // As the widget pass paints.
        draw_batch_scope batch;
        s.keys->paint();
    };
    paint();
    const t_widget_box r = last.get_window_extents();
    for (auto _ : state) {
        paint();
        // Something is drawn at the last element's place on the cleared
        // target: the whole list was drawn.
        unsigned char p[4] = {};
        glReadPixels(int(r.x1 + r.x2) / 2, int(r.y1 + r.y2) / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        fbo_reset_bind_stack();
        glFinish();
        if (r.x1 < 0 || p[0] + p[1] + p[2] == 0)
            state.SkipWithError("the last element was not drawn");
    }
    for (kro_wptr<kro_keystone2element> &e : s.keys->elements)
        delete e.get_or_null();
    s.keys->elements = kept;
}

}  // namespace

BENCHMARK(canvas_with_tiles)
    ->Arg(1)
    ->Arg(100)
    ->Arg(512)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(kro_keystone2::max_elements)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(keystone_canvas)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(bare_surfaces)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_keystoneeditor_bench");
    kro_bench::pair_reporter reporter("keystone_canvas", "bare_surfaces");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    kro_bench::print_ratio("keystone canvas with eight 4 x 4 elements / their bare surfaces",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 3.0);
    const auto canvas_of = [&](int n) {
        const auto found = reporter.ms_by_name.find("canvas_with_tiles/" + std::to_string(n) + "/real_time");
        return found == reporter.ms_by_name.end() ? 0.0 : kro_bench::median(found->second);
    };
    kro_bench::print_ratio("keystone canvas, 512 tiles / 100 tiles", canvas_of(512), canvas_of(100), 2.0);
    kro_bench::print_ratio("keystone canvas, most elements a file may hold / 100 tiles",
                           canvas_of(kro_keystone2::max_elements), canvas_of(100), 2.0);
    return 0;
}
