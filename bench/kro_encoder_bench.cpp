// The encoder's job at the "Fast" quality against ffmpeg's hap encoder (DXT1
// with its own packing) on the same 1920 × 1080, 250-frame test movie with the
// same number of threads: frames per second, their ratio, and the bytes per
// frame of our chunk records against hap's.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <wx/init.h>

#include "core/kro_config.h"
#include "platform/kro_clock.h"
#include "platform/kro_moviereader.h"
#include "standalone_encoder/krose_compressjob.h"

namespace fs = std::filesystem;

namespace {

constexpr int frames = 250;

struct bench_host : krose_jobhost {
    explicit bench_host(int threads) : threads(threads) {}
    bool job_cancelled() override { return false; }
    void post_job_event(wxEventType, const wxString &) override {}
    int compressor_count() override { return threads; }
    void set_active_compressors(int) override {}
    int threads;
};

std::string folder;
std::string movie;
double our_fps = 0, our_bytes_per_frame = 0;

int threads() { return kro_processor_count(); }

bool make_movie()
{
    if (!movie.empty())
        return true;
    movie = folder + "/bench.mkv";
    // H.264 decodes on all processors, so that the coders rather than the
    // decoder set the pace of both encoders.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                                "-frames:v " + std::to_string(frames) +
                                " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + movie + "'";
    return std::system(command.c_str()) == 0;
}

void BM_krose_job_fast_dxt1(benchmark::State &state)
{
    if (!make_movie()) {
        state.SkipWithError("ffmpeg could not make the test movie");
        return;
    }
    singleton_ref<kro_config> cfg;
    cfg->set_string("/filecache/", "abspath", folder + "/cache/");
    bench_host host(threads());
    double seconds = 0;
    for (auto _ : state) {
        compressiontask job;
        job.file = movie;
        job.quality = 0;
        job.overwrite = true;
        const double start = kro_clock_ms();
        const std::string result = compress_job(host, job);
        const double elapsed = (kro_clock_ms() - start) / 1000.0;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        if (result != "No error") {
            state.SkipWithError(result.c_str());
            return;
        }
    }
    uintmax_t bytes = 0;
    for (const auto &entry : fs::directory_iterator(folder + "/cache/benchmkv"))
        if (entry.path().extension() == ".krc")
            bytes += entry.file_size();
    our_fps = frames * double(state.iterations()) / seconds;
    state.counters["threads"] = threads();
    state.counters["frames_per_second"] = our_fps;
    our_bytes_per_frame = double(bytes) / frames;
    state.counters["chunk_bytes_per_frame"] = our_bytes_per_frame;
}

void BM_ffmpeg_hap(benchmark::State &state)
{
    if (!make_movie()) {
        state.SkipWithError("ffmpeg could not make the test movie");
        return;
    }
    const std::string output = folder + "/hap.mov";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -threads " + std::to_string(threads()) +
                                " -i '" + movie + "' -threads " + std::to_string(threads()) +
                                " -c:v hap -format hap '" + output + "'";
    double seconds = 0;
    for (auto _ : state) {
        const double start = kro_clock_ms();
        const int status = std::system(command.c_str());
        const double elapsed = (kro_clock_ms() - start) / 1000.0;
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        if (status != 0) {
            state.SkipWithError("ffmpeg's hap encoder failed");
            return;
        }
    }
    const double hap_fps = frames * double(state.iterations()) / seconds;
    const double hap_bytes_per_frame = double(fs::file_size(output)) / frames;
    state.counters["threads"] = threads();
    state.counters["frames_per_second"] = hap_fps;
    state.counters["bytes_per_frame"] = hap_bytes_per_frame;
    if (our_fps > 0) {
        state.counters["krose_fps_over_hap_fps"] = our_fps / hap_fps;
        state.counters["krose_bytes_over_hap_bytes"] = our_bytes_per_frame / hap_bytes_per_frame;
    }
}

}  // namespace

BENCHMARK(BM_krose_job_fast_dxt1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ffmpeg_hap)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A configuration store of its own, never the build's.
    char pattern[] = "/tmp/kro_encoder_bench_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    folder = pattern;
    fs::create_directories(folder + "/resources/config");
    fs::create_directories(folder + "/cache");
    setenv("KROVENTIS_RESOURCES", (folder + "/resources").c_str(), 1);
    kro_moviereader::initialise_library();
    wxInitializer toolkit;  // the frame compressors are toolkit threads
    if (!toolkit.IsOk())
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
