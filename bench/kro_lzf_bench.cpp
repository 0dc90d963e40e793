// LZF packing and unpacking of a DXT1 frame (1920 x 1080) as the chunk files
// hold them, against a plain copy of the same bytes (the physical floor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "media/kro_cachechunk.h"
#include "media/kro_dxt.h"

namespace {

constexpr int width = 1920, height = 1080;

const std::vector<uint8_t> &dxt1_frame()
{
    static const std::vector<uint8_t> blocks = [] {
        std::mt19937 rng(5);
        std::vector<uint8_t> pixels(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t *p = &pixels[(size_t(y) * width + x) * 4];
                p[0] = uint8_t(128 + 100 * std::sin(x * 0.01 + y * 0.003) + int(rng() % 5));
                p[1] = uint8_t(128 + 90 * std::cos(y * 0.013));
                p[2] = uint8_t((x / 8 + y / 4) & 0xFF);
                p[3] = 255;
            }
        std::vector<uint8_t> out(size_t(width) * height / 2);
        dxt_compress(pixels.data(), out.data(), width, height, kro_dxt_dxt1, 1);
        return out;
    }();
    return blocks;
}

void lzf_pack(benchmark::State &state)
{
    const auto &frame = dxt1_frame();
    std::vector<uint8_t> packed(lzf_pack_bound(unsigned(frame.size())));
    unsigned n = 0;
    for (auto _ : state) {
        n = pack_frame_into(frame.data(), unsigned(frame.size()), packed.data(), unsigned(packed.size()));
        benchmark::DoNotOptimize(n);
    }
    state.counters["ratio"] = double(n) / double(frame.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void lzf_unpack(benchmark::State &state)
{
    const auto &frame = dxt1_frame();
    std::vector<uint8_t> packed;
    pack_frame(frame.data(), unsigned(frame.size()), packed);
    std::vector<uint8_t> out(frame.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(unpack_frame(packed.data(), unsigned(packed.size()), out.data(), unsigned(out.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void memcpy_floor(benchmark::State &state)
{
    const auto &frame = dxt1_frame();
    std::vector<uint8_t> out(frame.size());
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

}  // namespace

BENCHMARK(lzf_pack)->Unit(benchmark::kMillisecond);
BENCHMARK(lzf_unpack)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_floor)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
