// LZF packing and unpacking of a DXT1 frame of video (1920 x 1080) as the
// chunk files hold them, against liblzf itself on the same record (the
// reference: the chunk code is to add nothing to it) and a plain copy of the
// same bytes (the physical floor). The frame is a picture of moving video:
// ffmpeg's test pattern with film grain, through H.264 and back, DXT1-coded
// by the cache's own coder, so that the packing meets what a cached movie
// holds rather than noise or flat colour. Needs ffmpeg on the path.
#include <benchmark/benchmark.h>

#include <liblzf/lzf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kro_bench_support.h"
#include "media/kro_cachechunk.h"
#include "media/kro_dxt.h"

namespace {

constexpr int width = 1920, height = 1080;

// The RGBA pixels of the third frame of a short H.264 clip ffmpeg makes;
// empty when ffmpeg is missing or fails.
std::vector<uint8_t> video_frame()
{
    const std::string movie = "/tmp/kro_lzf_bench_" + std::to_string(getpid()) + ".mp4";
    const std::string make = "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -vf noise=alls=6:allf=t "
                             "-frames:v 3 -c:v libx264 -crf 20 -y " + movie;
    std::vector<uint8_t> pixels;
    if (std::system(make.c_str()) == 0) {
        const std::string read = "ffmpeg -v error -i " + movie +
                                 " -vf 'select=eq(n\\,2)' -frames:v 1 -f rawvideo -pix_fmt rgba -";
        if (FILE *pipe = popen(read.c_str(), "r")) {
            pixels.resize(size_t(width) * height * 4);
            if (std::fread(pixels.data(), 1, pixels.size(), pipe) != pixels.size())
                pixels.clear();
            pclose(pipe);
        }
    }
    std::remove(movie.c_str());
    return pixels;
}

const std::vector<uint8_t> &dxt1_frame()
{
    static const std::vector<uint8_t> blocks = [] {
        const std::vector<uint8_t> pixels = video_frame();
        std::vector<uint8_t> out;
        if (pixels.empty())
            return out;
        out.resize(size_t(width) * height / 2);
        dxt_compress(pixels.data(), out.data(), width, height, kro_dxt_dxt1, 1);
        return out;
    }();
    return blocks;
}

double packed_share = 0;

// Ours (the chunk code's packing) or liblzf's own call, on the same frame.
template <bool ours>
void pack(benchmark::State &state)
{
    const auto &frame = dxt1_frame();
    std::vector<uint8_t> packed(lzf_pack_bound(unsigned(frame.size())));
    unsigned n = 0;
    for (auto _ : state) {
        n = ours ? pack_frame_into(frame.data(), unsigned(frame.size()), packed.data(), unsigned(packed.size()))
                 : lzf_compress(frame.data(), unsigned(frame.size()), packed.data(), unsigned(packed.size()));
        benchmark::DoNotOptimize(n);
    }
    if (n == 0)
        state.SkipWithError("the frame did not pack");
    if (ours)
        packed_share = double(n) / double(frame.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

// Both unpack the same record; the bytes must come back as they were.
template <bool ours>
void unpack(benchmark::State &state)
{
    const auto &frame = dxt1_frame();
    std::vector<uint8_t> packed;
    pack_frame(frame.data(), unsigned(frame.size()), packed);
    std::vector<uint8_t> out(frame.size());
    unsigned n = 0;
    for (auto _ : state) {
        n = ours ? unpack_frame(packed.data(), unsigned(packed.size()), out.data(), unsigned(out.size()))
                 : lzf_decompress(packed.data(), unsigned(packed.size()), out.data(), unsigned(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (n != frame.size() || out != frame)
        state.SkipWithError("the record did not unpack to the frame");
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

BENCHMARK(pack<true>)->Name("lzf_pack")->Unit(benchmark::kMillisecond);
BENCHMARK(pack<false>)->Name("liblzf_compress")->Unit(benchmark::kMillisecond);
BENCHMARK(unpack<true>)->Name("lzf_unpack")->Unit(benchmark::kMillisecond);
BENCHMARK(unpack<false>)->Name("liblzf_decompress")->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_floor)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (dxt1_frame().empty()) {
        std::fprintf(stderr, "no frame of video: ffmpeg is missing or failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter packing("lzf_pack", "liblzf_compress");
    benchmark::RunSpecifiedBenchmarks(&packing);
    benchmark::Shutdown();
    std::printf("the DXT1 frame of video packs to %.1f %% of its %zu bytes\n", 100.0 * packed_share,
                dxt1_frame().size());
    kro_bench::print_ratio("pack / liblzf on the same record", kro_bench::median(packing.first_ms),
                           kro_bench::median(packing.second_ms), 1.05);
    kro_bench::print_ratio("unpack / liblzf on the same record",
                           kro_bench::median(packing.ms_by_name["lzf_unpack"]),
                           kro_bench::median(packing.ms_by_name["liblzf_decompress"]), 1.05);
    std::printf("unpack against a copy of the frame (the floor): %.1f times\n",
                kro_bench::median(packing.ms_by_name["lzf_unpack"]) /
                    kro_bench::median(packing.ms_by_name["memcpy_floor"]));
    return 0;
}
