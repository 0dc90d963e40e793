// Frame pacing of the timer thread: runs the real thread for a few seconds
// per frame rate and reports how far the intervals between posted frames lie
// from the ideal interval (median, 99th percentile, maximum, in ms). The
// ratio is the 99th percentile's deviation over the ideal interval; the goal
// is a tenth of a frame or less.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/kro_timer.h"
#include "kro_bench_support.h"
#include "platform/kro_clock.h"

namespace {

// The 99th percentile's deviation over the ideal interval, by frame rate.
std::map<int, double> p99_share;

class recording_timer : public kro_timer {
public:
    explicit recording_timer(int rate) : rate(rate) { posts.reserve(1024); }
    ~recording_timer() override { stop(); }

    std::vector<int64_t> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return posts;
    }

protected:
    int read_framerate() override { return rate; }
    int read_mode() override { return 0; }
    bool frame_busy() override { return false; }
    bool ticks_held() override { return false; }
    void post_frame() override
    {
        const int64_t now = kro_clock_ns();
        std::lock_guard<std::mutex> guard(mutex);
        posts.push_back(now);
    }

private:
    int rate;
    std::mutex mutex;
    std::vector<int64_t> posts;
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    size_t index = size_t(std::ceil(p * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void BM_frame_interval_jitter(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const double ideal_ms = 1000.0 / rate;
    std::vector<double> deviation;
    for (auto _ : state) {
        recording_timer timer(rate);
        timer.start();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        timer.stop();
        std::vector<int64_t> posts = timer.take();
        for (size_t i = 1; i < posts.size(); ++i)
            deviation.push_back(std::fabs(double(posts[i] - posts[i - 1]) / 1e6 - ideal_ms));
        state.counters["frames"] = double(posts.size());
    }
    // The pacing carries fractions of a millisecond from frame to frame, so
    // at rates that do not divide 1000 up to 1 ms of deviation is by design.
    state.counters["ideal_ms"] = ideal_ms;
    state.counters["median_dev_ms"] = percentile(deviation, 0.5);
    state.counters["p99_dev_ms"] = percentile(deviation, 0.99);
    state.counters["max_dev_ms"] = percentile(deviation, 1.0);
    p99_share[rate] = percentile(deviation, 0.99) / ideal_ms;
}

}  // namespace

BENCHMARK(BM_frame_interval_jitter)->Arg(25)->Arg(30)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto &entry : p99_share)
        kro_bench::print_ratio(("p99 interval deviation / ideal interval at " + std::to_string(entry.first) + " fps")
                                   .c_str(),
                               entry.second, 1, 0.1);
    return 0;
}
