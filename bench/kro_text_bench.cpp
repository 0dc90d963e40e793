// Text drawing: 200 labels per iteration, from their vertex arrays (labels
// redrawn every frame) and built anew (texts that change every frame); and
// route evaluations per second.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/kro_framestate.h"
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
    for (auto _ : state) {
        for (const wxString &t : texts)
            r.draw_text(t, 13);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * label_count);
    state.counters["draws_per_ms"] =
        benchmark::Counter(static_cast<double>(state.iterations() * label_count) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextDrawCached)->Unit(benchmark::kMicrosecond);

// Every text is new: quads are built and sent each time, and the cache
// turns its oldest entries over.
void BM_TextDrawUncached(benchmark::State &state)
{
    text_renderer &r = renderer();
    int frame = 0;
    for (auto _ : state) {
        for (int i = 0; i < label_count; ++i)
            r.draw_text(wxString::Format("00:%02d:%02d:%03d", i, frame % 60, frame % 1000), 13);
        ++frame;
        glFinish();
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

BENCHMARK_MAIN();
