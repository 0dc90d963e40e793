// A sequence of 50 1080p PNG pictures played uncached through the picture
// folder's upload (decode, 32-bit conversion, frame slot, texture upload),
// against the image library's load and 32-bit conversion of the same files
// alone. Both read back a pixel of every frame. Needs an X display for the
// GL context.
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <GL/glew.h>

#include "core/kro_config.h"
#include "core/kro_heapmanager.h"
#include "media/kro_cachedmediaframe.h"
#include "media/kro_cachedpicturefolder.h"
#include "media/kro_texturepool.h"

#include <FreeImage.h>

namespace {

constexpr int frames = 50, W = 1920, H = 1080;

std::string folder;

std::string frame_path(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "/take%03d.png", i + 1);
    return folder + name;
}

void make_frames()
{
    FIBITMAP *bitmap = FreeImage_Allocate(W, H, 24);
    for (int i = 0; i < frames; ++i) {
        for (int y = 0; y < H; ++y) {
            BYTE *row = FreeImage_GetScanLine(bitmap, y);
            for (int x = 0; x < W; ++x) {
                row[x * 3 + 0] = BYTE(128 + 100 * std::sin(x * 0.01 + i));
                row[x * 3 + 1] = BYTE(128 + 90 * std::cos(y * 0.013));
                row[x * 3 + 2] = BYTE((x / 8 + y / 4 + i) & 0xFF);
            }
        }
        FreeImage_Save(FIF_PNG, bitmap, frame_path(i).c_str(), PNG_Z_BEST_SPEED);
    }
    FreeImage_Unload(bitmap);
}

void BM_image_library_load_and_convert(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            FIBITMAP *loaded = FreeImage_Load(FIF_PNG, frame_path(i).c_str(), 0);
            FIBITMAP *converted = FreeImage_ConvertTo32Bits(loaded);
            benchmark::DoNotOptimize(FreeImage_GetBits(converted)[0]);
            FreeImage_Unload(converted);
            FreeImage_Unload(loaded);
        }
    }
}

// The texture's first pixel, read back through a framebuffer of its own.
unsigned first_pixel(unsigned texture)
{
    static GLuint fbo = 0;
    if (!fbo)
        glGenFramebuffers(1, &fbo);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    unsigned pixel = 0;
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &pixel);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    return pixel;
}

void BM_picture_folder_upload(benchmark::State &state)
{
    kro_bench::context();
    // The running program holds the memory pool all along, so that frame
    // blocks of one play are reused by the next.
    singleton_ref<kro_heapmanager> pool;
    for (auto _ : state) {
        state.PauseTiming();
        auto medium = std::make_unique<kro_cachedpicturefolder>();
        bool opened = false;
        // Opened off the GUI thread: nothing is asked and nothing compressed.
        std::thread([&] { opened = medium->open(frame_path(0)); }).join();
        if (!opened) {
            state.SkipWithError(medium->error_text.c_str());
            break;
        }
        // Uncached: a fresh medium, so that every frame is decoded once.
        state.ResumeTiming();
        for (int i = 0; i < frames; ++i) {
            unsigned texture = unsigned(i);
            const unsigned shown = medium->upload_frame(texture, nullptr, 0);
            benchmark::DoNotOptimize(first_pixel(shown));
        }
        state.PauseTiming();
        medium.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_image_library_load_and_convert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_picture_folder_upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    kro_bench::private_folder private_resources("kro_picturefolder_bench", true);
    if (!private_resources.ok())
        return 1;
    folder = private_resources.path() + "/take";
    std::system(("mkdir -p '" + folder + "'").c_str());
    make_frames();
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_picture_folder_upload", "BM_image_library_load_and_convert");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kro_bench::print_ratio("picture folder upload / image library load + 32-bit conversion (50 x 1080p)",
                           kro_bench::median(reporter.first_ms), kro_bench::median(reporter.second_ms), 1.25);
    return 0;
}
