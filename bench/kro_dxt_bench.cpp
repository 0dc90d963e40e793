// DXT compression of a 1920 x 1080 frame: the real-time coder against
// libsquish's fastest setting (range fit), same picture, same run.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/kro_dxt.h"

namespace {

constexpr int width = 1920, height = 1080;

const std::vector<uint8_t> &picture()
{
    static const std::vector<uint8_t> pixels = [] {
        std::mt19937 rng(3);
        std::vector<uint8_t> v(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t *p = &v[(size_t(y) * width + x) * 4];
                p[0] = uint8_t(128 + 100 * std::sin(x * 0.01 + y * 0.003) + int(rng() % 7));
                p[1] = uint8_t(128 + 90 * std::cos(y * 0.013) + int(rng() % 7));
                p[2] = uint8_t((x / 8 + y / 4) & 0xFF);
                p[3] = uint8_t(200 + 50 * std::sin(x * 0.02));
            }
        return v;
    }();
    return pixels;
}

void ours(benchmark::State &state, int type)
{
    const int workers = int(state.range(0));
    const uint8_t *source = picture().data();
    std::vector<uint8_t> out(size_t(width) * height);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dxt_compress(source, out.data(), width, height, type, workers));
        benchmark::ClobberMemory();
    }
}

void squish_fastest(benchmark::State &state, int flags)
{
    const uint8_t *source = picture().data();
    std::vector<uint8_t> out(size_t(width) * height);
    for (auto _ : state) {
        squish::CompressImage(source, width, height, out.data(), flags | squish::kColourRangeFit);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK_CAPTURE(ours, dxt1, kro_dxt_dxt1)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, dxt5, kro_dxt_dxt5)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, ycocg_dxt5, kro_dxt_ycocg_dxt5)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(squish_fastest, dxt1, squish::kDxt1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(squish_fastest, dxt5, squish::kDxt5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
