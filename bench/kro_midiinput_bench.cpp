// A MIDI message from an input port to the device's pending events, through
// the input thread's 1 ms rounds, with a port table that hands out scripted
// messages. The floor is the round itself: a message waits up to one round
// before it is read. Goals: p99 at most twice the round, and a burst of 1000
// messages drained within one round of their arrival.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include "core/kro_config.h"
#include "core/kro_singleton.h"
#include "io/kro_iomidi.h"

using steady = std::chrono::steady_clock;

namespace {

constexpr double round_ms = 1.0;

struct scripted_input {
    std::mutex lock;
    std::deque<uint32_t> messages;
};

class bench_ports : public kro_midiports {
public:
    explicit bench_ports(scripted_input &input) : input(input) {}
    int initialize() override { return 0; }
    int count() override { return 1; }
    bool info(int, kro_midi_port_info &port) override
    {
        port = {"Bench", true, false};
        return true;
    }
    int open_input(int, int, stream &opened) override
    {
        opened = this;
        return 0;
    }
    int open_output(int, int, int, stream &) override { return -1; }
    int set_filter(stream, int32_t) override { return 0; }
    int poll(stream) override
    {
        std::lock_guard<std::mutex> hold(input.lock);
        return input.messages.empty() ? 0 : 1;
    }
    int read(stream, uint32_t &message, uint32_t &timestamp) override
    {
        std::lock_guard<std::mutex> hold(input.lock);
        if (input.messages.empty())
            return 0;
        message = input.messages.front();
        input.messages.pop_front();
        timestamp = 0;
        return 1;
    }
    int write_short(stream, uint32_t, uint32_t) override { return 0; }
    int close(stream) override { return 0; }
    int terminate() override { return 0; }

private:
    scripted_input &input;
};

size_t pending_count(kro_iomidi &midi)
{
    kro_criticalregion_guard guard(midi.events_lock);
    return midi.pending_events.size();
}

void take_pending(kro_iomidi &midi)
{
    kro_criticalregion_guard guard(midi.events_lock);
    midi.pending_events.clear();
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double median_ms = 0, p99_ms = 0, burst_ms = 0;

// Waits for the count of pending pairs, then gives the elapsed time.
double wait_for(kro_iomidi &midi, size_t count, steady::time_point start)
{
    while (pending_count(midi) < count)
        std::this_thread::yield();
    return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

void BM_message_to_posted_event(benchmark::State &state)
{
    scripted_input input;
    kro_iomidi midi(std::make_unique<bench_ports>(input));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the thread's start-up wait
    std::vector<double> samples;
    int value = 0;
    for (auto _ : state) {
        take_pending(midi);
        // Arrivals at random moments of the round.
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 1000));
        const steady::time_point start = steady::now();
        {
            std::lock_guard<std::mutex> hold(input.lock);
            input.messages.push_back(uint32_t(0xB0 | 7 << 8 | (value++ & 127) << 16));
        }
        const double ms = wait_for(midi, 1, start);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    median_ms = percentile(samples, 0.5);
    p99_ms = percentile(samples, 0.99);
    state.counters["median_ms"] = median_ms;
    state.counters["p99_ms"] = p99_ms;
}
BENCHMARK(BM_message_to_posted_event)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_burst_of_1000(benchmark::State &state)
{
    scripted_input input;
    kro_iomidi midi(std::make_unique<bench_ports>(input));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<double> samples;
    for (auto _ : state) {
        take_pending(midi);
        const steady::time_point start = steady::now();
        {
            // 1000 distinct key pairs: 16 channels by 63 controllers, less 8.
            std::lock_guard<std::mutex> hold(input.lock);
            for (int i = 0; i < 1000; ++i)
                input.messages.push_back(uint32_t((0xB0 | (i % 16)) | (i / 16) << 8 | 64 << 16));
        }
        const double ms = wait_for(midi, 1000, start);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    burst_ms = percentile(samples, 0.99);
    state.counters["p99_ms"] = burst_ms;
}
BENCHMARK(BM_burst_of_1000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    kro_bench::private_folder folder("kro_midi_bench");
    if (!folder.ok())
        return 1;
    {
        singleton_ref<kro_config> cfg;
        cfg->set_string_array("/io/midi/devices/", "active_midi_devices", {"Bench"});
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::printf("message to posted event: median %.3f ms, p99 %.3f ms; burst of 1000 drained in p99 %.3f ms; "
                "round %.1f ms\n",
                median_ms, p99_ms, burst_ms, round_ms);
    kro_bench::print_ratio("message to posted event p99 / round", p99_ms, round_ms, 2);
    // The burst waits up to one round to be found, then the same round reads it all.
    kro_bench::print_ratio("burst of 1000 drained p99 / round (wait + one round)", burst_ms, round_ms, 2);
    return 0;
}
