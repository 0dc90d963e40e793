// The audio callback's work on one 1024-frame buffer at 48000 Hz: sixteen
// emitters mixed into two channels with their levels, the first input
// analysed into 511 spectrum bands and fed to the tempo detector. Measured
// against the buffer's own duration, 1024 / 48000 s = 21.3 ms, the most the
// callback may ever take; the goal is a ratio of 0.05 or less.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"
#include <soundtouch/BPMDetect.h>

#include "audio/kro_audioemitter.h"
#include "audio/kro_audiomanager.h"
#include "audio/kro_linksunten.h"
#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "widgets/kro_widgetregistry.h"


namespace {

constexpr unsigned long frames = kro_audiomanager::frames_per_buffer;
constexpr double rate = 48000;
constexpr double buffer_seconds = double(frames) / rate;
constexpr int emitter_count = 16;
// Blocks each emitter's ring holds when filled (it takes 64).
constexpr int blocks_per_fill = 60;

double measured_ratio = 0;

void BM_audio_callback(benchmark::State &state)
{
    singleton_ref<kro_config> cfg;
    cfg->set_bool("/audiomanager/out/", "open_audio", false);
    cfg->set_int("/generators/", "audiocontrols", 511);
    singleton_ref<kro_audiomanager> audio;
    current_sample_rate = rate;
    current_output_latency = 0;
    audio->resize_channels(2);

    std::vector<short> left(frames), right(frames), input(frames);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(-12000, 12000);
    for (unsigned long i = 0; i < frames; ++i)
        input[i] = short(8000 * std::sin(2 * M_PI * 440 * double(i) / rate) + sample(random) / 4);
    short *outputs[2] = {left.data(), right.data()};
    const short *inputs[1] = {input.data()};
    audio->process_buffer(inputs, outputs, frames);  // sizes levels and gains

    widget_registry = new kro_widgetregistry();
    auto *panel = new kro_linksunten;
    set_analyser_panel(panel);
    {
        kro_criticalregion_guard guard(analyser_lock);
        bpm_detector = new soundtouch::BPMDetect(1, int(rate));
    }

    std::vector<std::unique_ptr<kro_audioemitter>> emitters;
    std::vector<short> stereo(frames * 2 * blocks_per_fill);
    for (short &s : stereo)
        s = short(sample(random));
    const auto fill = [&] {
        for (auto &emitter : emitters)
            emitter->push_samples(2, 0, unsigned(stereo.size() * 2), stereo.data(), 0.5f);
    };
    for (int i = 0; i < emitter_count; ++i) {
        emitters.push_back(std::make_unique<kro_audioemitter>());
        emitters.back()->setup(int(rate), 2);
    }
    fill();

    double total = 0;
    int64_t blocks = 0;
    int left_in_rings = blocks_per_fill;
    for (auto _ : state) {
        if (left_in_rings == 0) {
            fill();
            left_in_rings = blocks_per_fill;
        }
        const auto start = std::chrono::steady_clock::now();
        audio->process_buffer(inputs, outputs, frames);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        total += elapsed;
        ++blocks;
        --left_in_rings;
        benchmark::DoNotOptimize(left.data());
    }
    measured_ratio = total / double(blocks) / buffer_seconds;
    state.counters["callback_over_buffer"] = measured_ratio;
    state.counters["goal"] = 0.05;

    emitters.clear();
    delete panel;  // clears the panel pointer and the tempo detector
    delete widget_registry;
    widget_registry = nullptr;
}

}  // namespace

BENCHMARK(BM_audio_callback)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // A configuration store of its own, never the build's.
    kro_bench::private_folder folder("kro_audiocallback_bench");
    if (!folder.ok())
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kro_bench::print_ratio("audio callback / buffer duration (21.3 ms)", measured_ratio, 1, 0.05);
    return 0;
}
