// Per-frame cost of the widget pass without painting: the update of every
// widget in the update set (faders, routes and conditions) plus the mouse
// delivery of one move to every registered widget, for a tree of 2,000;
// against a plain loop doing that work over an array of 2,000 boxes (the
// same share of faders, conditions and routes, the same hit test and mouse
// code a box), which reads its result back.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/kro_framestate.h"
#include "kro_bench_support.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetfader.h"
#include "widgets/kro_widgetregistry.h"

namespace {

class bench_widget : public kro_widget {
public:
    int get_type_code() override { return 23; }
};

struct widget_tree {
    std::vector<std::unique_ptr<bench_widget>> widgets;

    explicit widget_tree(int count)
    {
        canvas_width = 1700;
        canvas_height = 900;
        widget_registry = new kro_widgetregistry();
        const int viewport[4] = {0, 0, 1700, 900};
        const double projection[16] = {2.0 / 17, 0, 0, 0, 0, 2.0 / 9, 0, 0, 0, 0, -0.2, 0, -1, -1, 1, 1};
        kro_widget::set_picking_projection(viewport, projection);
        kro_widget::clear_extents_list();
        const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        auto root = std::make_unique<bench_widget>();
        root->set_bbox(0, 0, 17, 9);
        for (int i = 1; i < count; ++i) {
            auto w = std::make_unique<bench_widget>();
            const float x = static_cast<float>(i % 40) * 0.42f, y = static_cast<float>(i / 40) * 0.17f;
            w->set_bbox(x, y, x + 0.4f, y + 0.15f);
            root->add_child(wxString::Format("w%d", i), w.get());
            // A quarter of the tree does per-frame work, as in a large show.
            if (i % 12 == 0)
                w->add_condition("value>0.5", kro_wptr<kro_widget>(), 1, false);
            else if (i % 12 == 1)
                widget_fader_start(w->get_fader(), 0, 0, 1, 1e9, 0, 1);
            else if (i % 12 == 2 && i > 2)
                w->add_route_to(kro_wptr<kro_widget>(widgets.back().get()));
            w->record_for_picking(identity, false, t_widget_box{});
            widgets.push_back(std::move(w));
        }
        widgets.push_back(std::move(root));
    }
    ~widget_tree()
    {
        // Routes sit in the overlay list; the registry's clear deletes them.
        widgets.clear();
        delete widget_registry;
        widget_registry = nullptr;
    }
};

void BM_widget_update_and_dispatch(benchmark::State &state)
{
    widget_tree tree(static_cast<int>(state.range(0)));
    // Only the update step here: the overlays hold routes, which paint.
    std::vector<kro_wptr<kro_widget>> overlays = widget_registry->overlay_list();
    for (const auto &o : overlays)
        widget_registry->remove_overlay(o);
    int x = 0;
    for (auto _ : state) {
        show_clock_ms = show_clock_ms + 40;
        show_clock_double = show_clock_ms;
        kro_widget::condition_millis = show_clock_double;
        widget_registry->frame_pass();
        x = (x + 37) % 1700;
        widget_dispatch_mouse(-1, mouse_move, x, 450);
    }
    for (const auto &o : overlays)
        if (o)
            widget_registry->add_overlay(o);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_widget_update_and_dispatch)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_widget_dispatch_only(benchmark::State &state)
{
    widget_tree tree(static_cast<int>(state.range(0)));
    int x = 0;
    for (auto _ : state) {
        x = (x + 37) % 1700;
        widget_dispatch_mouse(-1, mouse_move, x, 450);
    }
}
BENCHMARK(BM_widget_dispatch_only)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The reference: the tree's boxes in one array, in window pixels as the
// picking records them; a quarter of them do per-frame work.
struct plain_box {
    float x1, y1, x2, y2;
    double value = 0;
    int kind = 0;  // 1 condition, 2 fader, 3 route to the box before
    bool condition = false;
    int mouse_code = 3;
};

void BM_plain_boxes_update_and_dispatch(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<plain_box> boxes(static_cast<size_t>(count));
    for (int i = 1; i < count; ++i) {
        plain_box &b = boxes[static_cast<size_t>(i)];
        const float x = static_cast<float>(i % 40) * 0.42f * 100, y = static_cast<float>(i / 40) * 0.17f * 100;
        b = plain_box{x, y, x + 40, y + 15};
        b.kind = i % 12 == 0 ? 1 : i % 12 == 1 ? 2 : i % 12 == 2 && i > 2 ? 3 : 0;
    }
    boxes[0] = plain_box{0, 0, 1700, 900};
    int x = 0;
    double now = 0;
    for (auto _ : state) {
        now += 40;
        for (size_t i = 0; i < boxes.size(); ++i) {
            plain_box &b = boxes[i];
            if (b.kind == 1)
                b.condition = b.value > 0.5;
            else if (b.kind == 2)
                b.value = std::min(1.0, now / 1e9);
            else if (b.kind == 3)
                boxes[i - 1].value = b.value;
        }
        x = (x + 37) % 1700;
        const float px = float(x), py = 450;
        for (plain_box &b : boxes) {
            const bool inside = px >= b.x1 && px < b.x2 && py >= b.y1 && py < b.y2;
            b.mouse_code = inside ? 0 : b.mouse_code == 0 ? 1 : 3;
        }
        benchmark::DoNotOptimize(boxes.data());
    }
    // Read back: the root covers the whole window, so the last move was in it.
    if (boxes[0].mouse_code != 0)
        state.SkipWithError("the move did not reach the root box");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_plain_boxes_update_and_dispatch)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_widget_update_and_dispatch", "BM_plain_boxes_update_and_dispatch");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The tree's weak pointers, maps and locks against a bare array: within
    // ten times, so that 2,000 widgets stay well under a millisecond a frame.
    kro_bench::print_ratio("widget update and mouse delivery / the same work over a plain array",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 10.0);
    return 0;
}
