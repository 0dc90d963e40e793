// Reading a set file of 200 patches (parse, 200 patch widgets, base64 and
// JPEG decoding of their previews, upload into their textures) against the
// image library decoding the same 200 JPEG previews from memory alone, in
// the same run. The goal is a ratio of 1.5 or less. Needs an X display for
// the GL context.
#include <benchmark/benchmark.h>

#include "kro_bench_support.h"
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>

#include "core/kro_base64.h"
#include "core/kro_config.h"
#include "media/kro_texturepool.h"
#include "platform/kro_headless_gl.h"
#include "show/kro_patch.h"
#include "show/kro_set.h"
#include "widgets/kro_widgetregistry.h"

#include <FreeImage.h>

namespace fs = std::filesystem;

namespace {

constexpr int patch_count = 200;

struct fixture {
    std::string folder, set_file;
    std::vector<std::string> jpegs;  // the previews' JPEG bytes
};

fixture &data()
{
    static fixture f = [] {
        fixture made;
        char pattern[] = "/tmp/kro_setread_bench_XXXXXX";
        made.folder = mkdtemp(pattern) ? pattern : "/tmp";
        made.set_file = made.folder + "/bench.krs";
        std::string text = "<KroventisSet_V2_0><Environment><Tracks /><Render /></Environment>";
        std::vector<unsigned char> rgb(256 * 256 * 3);
        for (int k = 0; k < patch_count; ++k) {
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) {
                    unsigned char *p = &rgb[(size_t(y) * 256 + x) * 3];
                    p[0] = (unsigned char)(128 + 100 * std::sin(x * 0.05 + k));
                    p[1] = (unsigned char)(128 + 90 * std::cos(y * 0.07 - k));
                    p[2] = (unsigned char)((x + y + k * 7) & 0xff);
                }
            const std::string base64 = kro_patch::encode_preview(rgb.data());
            made.jpegs.push_back(base64_decode(base64));
            text += "<KroventisPatch_V2_0 fade_in_mode=\"\" fade_in_time=\"2000\" keep_running=\"0\" title=\"" +
                    std::to_string(k) +
                    "\"><Track><Clip movie=\"/media/clip.mov\"><InnerWidget id=\"1\" /></Clip>"
                    "<Layer clipid=\"000001\" positioninstack=\"0\" /><PreviewPic data=\"" +
                    base64 + "\" /></Track></KroventisPatch_V2_0>";
        }
        text += "</KroventisSet_V2_0>";
        if (FILE *out = std::fopen(made.set_file.c_str(), "w")) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
        return made;
    }();
    return f;
}

void BM_read_set_file(benchmark::State &state)
{
    fixture &f = data();
    kro_bench::context();
    widget_registry = new kro_widgetregistry();
    {
        kro_set set;
        for (auto _ : state) {
            if (!set.read_set_file(wxString::FromUTF8(f.set_file.c_str()))) {
                state.SkipWithError("the set file was not read");
                break;
            }
            glFinish();
            state.PauseTiming();
            set.clear();
            state.ResumeTiming();
        }
    }
    delete widget_registry;
    widget_registry = nullptr;
}
BENCHMARK(BM_read_set_file)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_decode_previews_alone(benchmark::State &state)
{
    fixture &f = data();
    for (auto _ : state) {
        for (std::string &jpeg : f.jpegs) {
            FIMEMORY *memory = FreeImage_OpenMemory(reinterpret_cast<BYTE *>(&jpeg[0]), DWORD(jpeg.size()));
            FIBITMAP *bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
            benchmark::DoNotOptimize(FreeImage_GetBits(bitmap));
            FreeImage_Unload(bitmap);
            FreeImage_CloseMemory(memory);
        }
    }
}
BENCHMARK(BM_decode_previews_alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // A configuration store and a working folder of its own, never the build's.
    kro_bench::private_folder folder("kro_setread_config", true);
    if (!folder.ok())
        return 1;
    if (chdir(folder.path().c_str()) != 0)
        return 1;

    // Held for the whole run, as the program holds it: the patches read
    // their settings from a living store.
    singleton_ref<kro_config> cfg;
    benchmark::Initialize(&argc, argv);
    kro_bench::pair_reporter reporter("BM_read_set_file", "BM_decode_previews_alone");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const std::string label = "set of " + std::to_string(patch_count) + " patches read / previews decoded alone";
    kro_bench::print_ratio(label.c_str(), kro_bench::median(reporter.first_ms),
                           kro_bench::median(reporter.second_ms), 1.5);
    std::error_code ec;
    fs::remove_all(data().folder, ec);
    return 0;
}
