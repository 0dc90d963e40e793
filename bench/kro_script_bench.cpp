// A mapping-line handler that sets a widget by its path 1000 times
// (kro.widget(path).setValue) against the same 1000 resolves and sets done in
// C++, the least a script can cost for it; the goal is a ratio of 10 or less.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "io/kro_iobase.h"
#include "widgets/kro_widget.h"
#include "widgets/kro_widgetregistry.h"
#include "widgets/kro_widgetresolver.h"


namespace {

// Both cases give their widget this name, so the script and the C++ loop look up the same path.
const char *const path = "/kro/bench/target";
// Filled by the reporter below and read by main once the run is over. Both cases are registered in
// microseconds, so the quotient needs no conversion.
double script_ns = 0, native_ns = 0;

class bench_widget : public kro_widget {
public:
    int get_type_code() override { return 23; }
};

// Holds the script engine; no lines of its own.
struct bench_device : kro_iobase {
    bench_device() : kro_iobase("benchdev", 9) {}
    std::string device_name() override { return "BenchDev"; }
    std::string event_to_text(int keyA, int keyB) override { return io_key_pair_text(keyA, keyB); }
    void text_to_event(const std::string &text, int &keyA, int &keyB) override { io_read_key_pair(text, keyA, keyB); }
};

void BM_script_set_by_path(benchmark::State &state)
{
    bench_widget target;
    target.set_name(path);
    bench_device device;
    js_run status = js_run::failed;
    // Loaded once, before the timed loop. One call of the handler sets i / 1000 for i from 0 to
    // 999, so the last value is 0.999, as on the native side.
    auto script = kro_jsscript::create(std::string("function on_trigger(x) { for (var i = 0; i < 1000; i++)\n"
                                                   "  kro.widget('") + path + "').setValue(i / 1000); }",
                                       "(JS for bench)", status);
    if (!script || status != js_run::ok) {
        state.SkipWithError("script did not load");
        return;
    }
    const double arg = 0;
    for (auto _ : state) {
        if (script->call("on_trigger", &arg, 1).status != js_run::ok) {
            state.SkipWithError("handler failed");
            return;
        }
        // Inside the timed loop, so whatever collection costs counts as the script's time.
        kro_jsengine::maybe_gc();
    }
    benchmark::DoNotOptimize(target.get_value());
}
BENCHMARK(BM_script_set_by_path)->Unit(benchmark::kMicrosecond);

void BM_native_set_by_path(benchmark::State &state)
{
    bench_widget target;
    target.set_name(path);
    // Converted once before timing, so the loop does not pay for building the wxString.
    const wxString wx_path = wxString::FromUTF8(path);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) {
            // Taken anew for each of the 1000 sets, so its cost is part of the native time.
            singleton_ref<kro_widgetresolver> resolver;
            kro_wptr<kro_widget> w = resolver->resolve_path(wx_path);
            if (w)
                w->set_value(float(i) / 1000.0f);
        }
    benchmark::DoNotOptimize(target.get_value());
}
BENCHMARK(BM_native_set_by_path)->Unit(benchmark::kMicrosecond);

// Keeps each case's CPU time by its exact name. An option that adds a suffix, as UseRealTime adds
// "/real_time", would break the match and leave the time at 0. Aggregates such as "_mean" do not
// match either, and of repeated runs the last one stays.
struct reporter : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const std::string name = r.benchmark_name();
            if (name == "BM_script_set_by_path")
                script_ns = r.GetAdjustedCPUTime();
            else if (name == "BM_native_set_by_path")
                native_ns = r.GetAdjustedCPUTime();
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_script_bench");
    if (!folder.ok())
        return 1;
    reporter report;
    kro_bench::run_with_widget_registry(argc, argv, report);
    // Valid only after the run above, which fills both times.
    kro_bench::print_ratio("script kro.widget(path).setValue / C++ resolve + set", script_ns, native_ns, 10);
    return 0;
}
