// The mask painting view at 1920 x 1080: kro_bitmask::render (the picking
// draw of the mask element, its one-pixel read into a pixel buffer, and the
// preview of the mask through the element) against its reference on the
// same GL, two plain textured draws of the mask element into the same
// target. glFinish after each; both read one pixel back to show they drew.
// Goal: render at most 1.3 times the reference. Needs an X display.
#include <benchmark/benchmark.h>

#include <memory>

#include <GL/glew.h>

#include "kro_bench_support.h"

#include "core/kro_framebuffer.h"
#include "core/kro_framestate.h"
#include "core/kro_glstate.h"
#include "core/kro_rect.h"
#include "mapping/kro_bitmask.h"

namespace {

constexpr int width = 1920, height = 1080;

// The target both draw into, the unit square covering it.
struct target {
    target()
    {
        kro_bench::context();
        fbo = std::make_unique<FramebufferObject>();
        glEnableClientState(GL_VERTEX_ARRAY);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        canvas_width = width;
        canvas_height = height;
        render_width = width;
        render_height = height;
    }
    ~target() { glDeleteTextures(1, &texture); }
    void begin()
    {
        fbo->bind();
        fbo->attach_texture(GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture);
        gl_set_viewport(0, 0, width, height);
        gl_matrix_mode_projection();
        gl_load_identity();
        gl_ortho(0, 1, 0, 1, -10, 10);
        gl_matrix_mode_modelview();
        gl_load_identity();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // One pixel of the middle, after the frame's work is done.
    unsigned char end()
    {
        unsigned char p[4] = {};
        glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        fbo_reset_bind_stack();
        glFinish();
        return p[0];
    }
    GLuint texture = 0;
    std::unique_ptr<FramebufferObject> fbo;  // made once the context is current
};

void with_mask(benchmark::State &state, void (*frame)(kro_bitmask &))
{
    {
        target t;
        kro_bitmask mask;
        mask.set_size(width, height);
        for (size_t i = 0; i < mask.pixels.size(); i += 4)
            mask.pixels[i] = mask.pixels[i + 1] = mask.pixels[i + 2] = 200;
        mask.upload_all();
        ui_set_mouse_source([] { return t_pixel{width / 2, height / 2}; }, nullptr);
        kro_widget::cache_picking_projection();
        int seen = 0;
        for (auto _ : state) {
            ++frame_counter;
            t.begin();
            frame(mask);
            seen += t.end() != 0;
        }
        if (seen == 0)
            state.SkipWithError("nothing was drawn");
        ui_set_mouse_source(nullptr, nullptr);
    }
}

void bitmask_render(benchmark::State &state)
{
    with_mask(state, [](kro_bitmask &mask) { mask.render(); });
}

void two_textured_element_draws(benchmark::State &state)
{
    with_mask(state, [](kro_bitmask &mask) {
        gl_set_capability(GL_TEXTURE_RECTANGLE_ARB, true);
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, mask.texture);
        gl_set_color(1, 1, 1, 1);
        for (int i = 0; i < 2; ++i) {
            mask.element->draw_surface();
            gl_translate(0, 0, 0.01);
        }
        glBindTexture(GL_TEXTURE_RECTANGLE_ARB, 0);
        gl_set_capability(GL_TEXTURE_RECTANGLE_ARB, false);
    });
}

}  // namespace

BENCHMARK(two_textured_element_draws)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bitmask_render)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    kro_bench::pair_reporter reporter("bitmask_render", "two_textured_element_draws");
    kro_bench::run_with_widget_registry(argc, argv, reporter);
    kro_bench::print_ratio("kro_bitmask::render / two textured draws of the mask element (1920 x 1080)",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 1.3);
    return 0;
}
