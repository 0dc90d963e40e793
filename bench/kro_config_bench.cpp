// Cost of the configuration getters as the frame loop and the widgets call
// them: a warm store (the key was read once before), one reference held.
// The reference is the plain form of the same lookup: a std::map of as many
// joined section-and-key strings under a std::mutex, the key joined at each
// call. Goal: a warm get_int no slower than that.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "core/kro_config.h"
#include "kro_bench_support.h"

namespace {

kro_config &store()
{
    static kro_config *cfg = [] {
        kro_config *c = Singleton<kro_config>::acquire();
        c->get_int("/performance/", "framerate", 25);
        c->get_bool("/windows/misc/", "kiosk_mode", false);
        c->get_string("/performance/", "name", "show");
        c->get_double("/audio/", "gain", 0.5);
        for (int i = 0; i < 200; ++i)  // a store that holds a realistic number of keys
            c->get_int("/widgets/w" + std::to_string(i % 20) + "/", "key" + std::to_string(i), i);
        return c;
    }();
    return *cfg;
}

void BM_get_int(benchmark::State &state)
{
    kro_config &cfg = store();
    const std::string section = "/performance/", key = "framerate";
    for (auto _ : state)
        benchmark::DoNotOptimize(cfg.get_int(section, key, 25));
}
// Several threads at once: the frame timer thread reads the store too.
BENCHMARK(BM_get_int)->Threads(1)->Threads(2)->Threads(4);

void BM_map_under_lock(benchmark::State &state)
{
    static std::mutex lock;
    static const std::map<std::string, int> values = [] {
        std::map<std::string, int> m;
        m[std::string("/performance/") + '\0' + "framerate"] = 25;
        for (int i = 0; i < 200; ++i)
            m["/widgets/w" + std::to_string(i % 20) + "/" + '\0' + "key" + std::to_string(i)] = i;
        return m;
    }();
    const std::string section = "/performance/", key = "framerate";
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = values.find(section + '\0' + key);
        benchmark::DoNotOptimize(found == values.end() ? 25 : found->second);
    }
}
BENCHMARK(BM_map_under_lock);

void BM_get_int_literals(benchmark::State &state)
{
    // Callers usually pass literals, which build two strings per call.
    kro_config &cfg = store();
    for (auto _ : state)
        benchmark::DoNotOptimize(cfg.get_int("/performance/", "framerate", 25));
}
BENCHMARK(BM_get_int_literals);

void BM_get_bool(benchmark::State &state)
{
    kro_config &cfg = store();
    const std::string section = "/windows/misc/", key = "kiosk_mode";
    for (auto _ : state)
        benchmark::DoNotOptimize(cfg.get_bool(section, key, false));
}
BENCHMARK(BM_get_bool);

void BM_get_string(benchmark::State &state)
{
    kro_config &cfg = store();
    const std::string section = "/performance/", key = "name", def = "show";
    for (auto _ : state)
        benchmark::DoNotOptimize(cfg.get_string(section, key, def));
}
BENCHMARK(BM_get_string);

void BM_get_double(benchmark::State &state)
{
    kro_config &cfg = store();
    const std::string section = "/audio/", key = "gain";
    for (auto _ : state)
        benchmark::DoNotOptimize(cfg.get_double(section, key, 0.5));
}
BENCHMARK(BM_get_double);

void BM_acquire_get_release(benchmark::State &state)
{
    // The short form: take a reference around one read.
    store();
    for (auto _ : state) {
        singleton_ref<kro_config> cfg;
        benchmark::DoNotOptimize(cfg->get_int("/performance/", "framerate", 25));
    }
}
BENCHMARK(BM_acquire_get_release);

}  // namespace

int main(int argc, char **argv)
{
    // Reads and writes stay in a folder of their own; nothing is saved.
    std::string folder = (std::filesystem::temp_directory_path() / "kro_config_bench_XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    setenv("KROVENTIS_RESOURCES", folder.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_get_int/threads:1", "BM_map_under_lock");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("warm get_int / a map under a lock", kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.0);
    Singleton<kro_config>::release();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
