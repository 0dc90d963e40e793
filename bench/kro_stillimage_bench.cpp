// A 4096 x 4096 PNG from open to its first texture, against the image
// library's plain load of the same file (the floor: decoding alone). The
// plain case sits exactly at the default static-texture limit (64 MiB) and
// stays uncompressed; the DXT5 case lowers the limit so the loader also
// compresses. Needs an X display for the GL context.
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <GL/glew.h>

#include "core/kro_config.h"
#include "media/kro_cached_pic.h"
#include "media/kro_texturepool.h"
#include "platform/kro_headless_gl.h"

#include <FreeImage.h>

namespace {

constexpr int edge = 4096;

const std::string &picture_file()
{
    static const std::string path = [] {
        char name[] = "/tmp/kro_stillimage_benchXXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        const std::string file = std::string(name) + ".png";
        std::remove(name);
        FIBITMAP *bitmap = FreeImage_Allocate(edge, edge, 24);
        for (int y = 0; y < edge; ++y) {
            BYTE *row = FreeImage_GetScanLine(bitmap, y);
            for (int x = 0; x < edge; ++x) {
                row[x * 3 + 0] = BYTE(128 + 100 * std::sin(x * 0.01 + y * 0.003));
                row[x * 3 + 1] = BYTE(128 + 90 * std::cos(y * 0.013));
                row[x * 3 + 2] = BYTE((x / 8 + y / 4) & 0xFF);
            }
        }
        FreeImage_Save(FIF_PNG, bitmap, file.c_str(), PNG_Z_BEST_SPEED);
        FreeImage_Unload(bitmap);
        std::atexit([] { std::remove(picture_file().c_str()); });
        return file;
    }();
    return path;
}

void image_library_load(benchmark::State &state)
{
    const std::string &file = picture_file();
    for (auto _ : state) {
        FIBITMAP *bitmap = FreeImage_Load(FIF_PNG, file.c_str(), 0);
        benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
        FreeImage_Unload(bitmap);
    }
}

void open_to_first_texture(benchmark::State &state, long long static_limit)
{
    const std::string &file = picture_file();
    kro_bench::context();
    singleton_ref<kro_config> cfg;
    cfg->set_int("/media/images/", "image_maxbytes_for_static_texture", int(static_limit));
    kro_cached_pic::forget_static_texture_limit();
    for (auto _ : state) {
        kro_cached_pic pic;
        if (!pic.open(file)) {
            state.SkipWithError(pic.error_text.c_str());
            break;
        }
        unsigned texture = 0;
        // As the frame loop sees it: the placeholder until the loader is done.
        while (texture == 0 || texture == texture_pool().placeholder_rgb()) {
            texture = 0;
            pic.upload_frame(texture, nullptr, 0);
            if (pic.load_failed())
                break;
            if (texture == texture_pool().placeholder_rgb())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        glFinish();
        state.PauseTiming();
        texture_pool().release_textures_of_class(kro_texture_lifetime::per_frame);
        state.ResumeTiming();
    }
    kro_cached_pic::forget_static_texture_limit();
}

}  // namespace

BENCHMARK(image_library_load)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(open_to_first_texture, plain, 67108864)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(open_to_first_texture, dxt5, 1000)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("open_to_first_texture/plain", "image_library_load");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Upload on top of the decode: at most half as much again.
    kro_bench::print_ratio("open to first texture / the image library's load", kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.5);
    return 0;
}
