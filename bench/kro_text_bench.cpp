// Text drawing: 200 labels per iteration, from their vertex arrays (labels
// redrawn every frame) and built anew (texts that change every frame),
// against plain GL drawing the same number of glyph quads of the same atlas,
// one client-array call a label; and route evaluations per second. Every
// iteration of both sides ends by reading back the labels' pixels, which must
// show the text.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/kro_framestate.h"
#include "kro_bench_support.h"
#include "core/kro_glstate.h"
#include "platform/kro_headless_gl.h"
#include "widgets/kro_route.h"
#include "widgets/kro_textrenderer.h"
#include "widgets/kro_widgetregistry.h"

namespace {

constexpr int label_count = 200;

kro_headless_gl &context()
{
    static kro_headless_gl *gl = [] {
        auto *made = new kro_headless_gl(1700, 1000);
        made->make_current();
        canvas_width = 1700;
        canvas_height = 1000;
        gl_set_viewport(0, 0, 1700, 1000);
        glEnableClientState(GL_VERTEX_ARRAY);
        return made;
    }();
    return *gl;
}

text_renderer &renderer()
{
    context();
    static text_renderer *r = new text_renderer();
    return *r;
}

// Where the labels are drawn: the canvas's projection (17 units across, 100
// pixels a unit here), the origin at pixel (20, 500).
constexpr float unit_per_pixel = 17.0f / 1700;

void place_labels()
{
    gl_matrix_mode_projection();
    gl_load_identity();
    gl_ortho(0, 17, 0, 10, -10, 0);
    gl_matrix_mode_modelview();
    gl_load_identity();
    gl_translate(20 * unit_per_pixel, 500 * unit_per_pixel, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_set_color(1, 1, 1, 1);
}

// Waits for the frame and reads the labels' strip back: false, with the
// state stopped, when no pixel of it is lit.
bool labels_shown(benchmark::State &state)
{
    unsigned char strip[120 * 16 * 4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(20, 496, 120, 16, GL_RGBA, GL_UNSIGNED_BYTE, strip);
    for (size_t i = 0; i < sizeof strip; i += 4)
        if (strip[i] != 0)
            return true;
    state.SkipWithError("the labels' pixels are not lit");
    return false;
}

std::vector<wxString> labels(const char *prefix)
{
    std::vector<wxString> out;
    for (int i = 0; i < label_count; ++i)
        out.push_back(wxString::Format("%s %d", prefix, i));
    return out;
}

// The labels have their vertex arrays: one bind and one draw call each.
void BM_TextDrawCached(benchmark::State &state)
{
    text_renderer &r = renderer();
    const std::vector<wxString> texts = labels("Layer opacity");
    for (int warm = 0; warm < text_renderer::vao_after_draws; ++warm)
        for (const wxString &t : texts)
            r.draw_text(t, 13);
    place_labels();
    for (auto _ : state) {
        for (const wxString &t : texts)
            r.draw_text(t, 13);
        if (!labels_shown(state))
            break;
    }
    state.SetItemsProcessed(state.iterations() * label_count);
    state.counters["draws_per_ms"] =
        benchmark::Counter(static_cast<double>(state.iterations() * label_count) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextDrawCached)->Unit(benchmark::kMicrosecond);

// The reference: as many quads a label as it has glyphs, each of a glyph's
// mean width and the font's height, textured from the same atlas, drawn by
// fixed-function GL from a client array, one call a label.
void BM_PlainGlyphQuads(benchmark::State &state)
{
    text_renderer &r = renderer();
    const std::vector<wxString> texts = labels("Layer opacity");
    r.draw_text(texts.back(), 13);  // bakes the size
    const GLuint atlas = r.atlas_texture(13);
    if (!r.font_ready() || atlas == 0) {
        state.SkipWithError("no skin font");
        return;
    }
    const std::string sample = texts.back().ToStdString();
    const float advance = r.baked_width(sample, 13) / float(sample.size());
    std::vector<std::vector<float>> quads;
    for (const wxString &t : texts) {
        std::vector<float> v;
        for (size_t g = 0; g < t.length(); ++g) {
            // The whole atlas shrunk into the glyph's box: some of it is lit.
            const float x0 = advance * float(g) * unit_per_pixel, x1 = x0 + advance * unit_per_pixel;
            const float y0 = -3 * unit_per_pixel, y1 = 10 * unit_per_pixel;
            const float corner[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
            for (const auto &c : corner)
                v.insert(v.end(), c, c + 4);
        }
        quads.push_back(std::move(v));
    }
    place_labels();
    gl_set_capability(GL_BLEND, true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, atlas);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    for (auto _ : state) {
        for (const std::vector<float> &v : quads) {
            glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), v.data());
            glTexCoordPointer(2, GL_FLOAT, 4 * sizeof(float), v.data() + 2);
            gl_draw_arrays(GL_QUADS, 0, GLsizei(v.size() / 4));
        }
        if (!labels_shown(state))
            break;
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    state.SetItemsProcessed(state.iterations() * label_count);
}
BENCHMARK(BM_PlainGlyphQuads)->Unit(benchmark::kMicrosecond);

// Every text is new: quads are built and sent each time, and the cache
// turns its oldest entries over.
void BM_TextDrawUncached(benchmark::State &state)
{
    text_renderer &r = renderer();
    int frame = 0;
    place_labels();
    for (auto _ : state) {
        for (int i = 0; i < label_count; ++i)
            r.draw_text(wxString::Format("00:%02d:%02d:%03d", i, frame % 60, frame % 1000), 13);
        ++frame;
        if (!labels_shown(state))
            break;
    }
    state.SetItemsProcessed(state.iterations() * label_count);
    state.counters["draws_per_ms"] =
        benchmark::Counter(static_cast<double>(state.iterations() * label_count) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextDrawUncached)->Unit(benchmark::kMicrosecond);

class bench_widget : public kro_widget {
public:
    int get_type_code() override { return 23; }
};

void BM_RouteEvaluate(benchmark::State &state)
{
    context();  // the registry's frame pass at the end asks GL
    widget_registry = new kro_widgetregistry();
    {
        bench_widget source, target;
        source.add_route_to(kro_wptr<kro_widget>(&target));
        kro_route &route = *source.outgoing_route(0).get();
        route.set_formula(state.range(0) ? "clamp(sin(x * _pi) * 0.5 + delta / 100, 0, 1) // wobble" : "1.0 * x");
        double v = 0;
        for (auto _ : state) {
            v += 0.001;
            if (v > 1)
                v = 0;
            source.value = v;
            route.evaluate();
        }
        benchmark::DoNotOptimize(target.value);
        state.SetItemsProcessed(state.iterations());
    }
    widget_registry->frame_pass();
    delete widget_registry;
    widget_registry = nullptr;
}
BENCHMARK(BM_RouteEvaluate)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_TextDrawCached", "BM_PlainGlyphQuads");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Cached labels cost their layout nothing more than a bind: within half
    // again of the plain quads.
    kro_bench::print_ratio("cached labels / plain glyph quads of the same atlas", kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.5);
    kro_bench::print_ratio("labels built anew / plain glyph quads of the same atlas",
                           kro_bench::median(reporter.ms_by_name["BM_TextDrawUncached"]),
                           kro_bench::median(reporter.second_ms), 3.0);
    return 0;
}
