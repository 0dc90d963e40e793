// The encoder's whole job at the "Fast" quality, one compressor per
// processor, on 250-frame 1920 × 1080 movies, against ffmpeg in the same run:
// its plain decode of the same file (ffmpeg -i in -f null -) and its hap
// encoder (DXT1 with its own packing). Prints each ratio with its goal, and
// the bytes per frame of our chunk records against hap's. Needs no display.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"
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
std::map<std::string, std::string> movies;  // kind → path
std::map<std::string, double> seconds_of;    // benchmark → seconds per run
std::map<std::string, double> bytes_of;      // benchmark → bytes per frame
std::map<std::string, double> cpu_of;        // benchmark → processor seconds per run

// Processor seconds (user and system) of this process or of its children.
double cpu_seconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int threads() { return kro_processor_count(); }

// "mjpeg": intra-only, decoded by the compressors; "h264": B-frames, decoded
// by FFmpeg's frame threads on the job's thread.
const std::string &movie(const std::string &kind)
{
    auto it = movies.find(kind);
    if (it != movies.end())
        return it->second;
    const std::string path = folder + "/" + kind + (kind == "mjpeg" ? ".avi" : ".mkv");
    const std::string codec = kind == "mjpeg" ? "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p"
                                              : "-c:v libx264 -preset veryfast -pix_fmt yuv420p";
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                                "-frames:v " + std::to_string(frames) + " " + codec + " '" + path + "'";
    movies[kind] = std::system(command.c_str()) == 0 ? path : "";
    return movies[kind];
}

// Runs a command per iteration, timed by the wall clock.
bool time_command(benchmark::State &state, const std::string &command, double &total, double &cpu)
{
    const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        const double start = kro_clock_ms();
        const int status = std::system(command.c_str());
        const double elapsed = (kro_clock_ms() - start) / 1000.0;
        state.SetIterationTime(elapsed);
        total += elapsed;
        if (status != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return false;
        }
    }
    cpu = (cpu_seconds(RUSAGE_CHILDREN) - cpu_start) / double(state.iterations());
    return true;
}

void BM_krose_job_fast(benchmark::State &state, const std::string &kind)
{
    const std::string &source = movie(kind);
    if (source.empty()) {
        state.SkipWithError("ffmpeg could not make the test movie");
        return;
    }
    singleton_ref<kro_config> cfg;
    cfg->set_string("/filecache/", "abspath", folder + "/cache/");
    bench_host host(threads());
    double total = 0;
    const double cpu_start = cpu_seconds(RUSAGE_SELF);
    for (auto _ : state) {
        compressiontask job;
        job.file = source;
        job.quality = 0;
        job.overwrite = true;
        const double start = kro_clock_ms();
        const std::string result = compress_job(host, job);
        const double elapsed = (kro_clock_ms() - start) / 1000.0;
        state.SetIterationTime(elapsed);
        total += elapsed;
        if (result != "No error") {
            state.SkipWithError(result.c_str());
            return;
        }
    }
    uintmax_t bytes = 0;
    const std::string cache = folder + "/cache/" + fs::path(source).stem().string() + fs::path(source).extension().string().substr(1);
    for (const auto &entry : fs::directory_iterator(cache))
        if (entry.path().extension() == ".krc")
            bytes += entry.file_size();
    seconds_of["krose_" + kind] = total / double(state.iterations());
    cpu_of["krose_" + kind] = (cpu_seconds(RUSAGE_SELF) - cpu_start) / double(state.iterations());
    bytes_of["krose_" + kind] = double(bytes) / frames;
    state.counters["threads"] = threads();
    state.counters["frames_per_second"] = frames / seconds_of["krose_" + kind];
    state.counters["chunk_bytes_per_frame"] = bytes_of["krose_" + kind];
}

void BM_ffmpeg_decode(benchmark::State &state, const std::string &kind)
{
    const std::string &source = movie(kind);
    if (source.empty()) {
        state.SkipWithError("ffmpeg could not make the test movie");
        return;
    }
    double total = 0;
    if (!time_command(state, "ffmpeg -nostdin -loglevel error -i '" + source + "' -f null -", total,
                      cpu_of["decode_" + kind]))
        return;
    seconds_of["decode_" + kind] = total / double(state.iterations());
    state.counters["frames_per_second"] = frames / seconds_of["decode_" + kind];
}

void BM_ffmpeg_hap(benchmark::State &state, const std::string &kind)
{
    const std::string &source = movie(kind);
    if (source.empty()) {
        state.SkipWithError("ffmpeg could not make the test movie");
        return;
    }
    const std::string output = folder + "/hap.mov";
    double total = 0;
    if (!time_command(state, "ffmpeg -nostdin -loglevel error -y -i '" + source + "' -c:v hap -format hap '" + output + "'",
                      total, cpu_of["hap_" + kind]))
        return;
    seconds_of["hap_" + kind] = total / double(state.iterations());
    bytes_of["hap_" + kind] = double(fs::file_size(output)) / frames;
    state.counters["frames_per_second"] = frames / seconds_of["hap_" + kind];
    state.counters["bytes_per_frame"] = bytes_of["hap_" + kind];
}

void ratio(const char *what, const std::string &a, const std::string &b, double limit)
{
    if (!seconds_of.count(a) || !seconds_of.count(b))
        return;
    kro_bench::print_ratio(what, seconds_of[a], seconds_of[b], limit);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ffmpeg_decode, mjpeg, std::string("mjpeg"))->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_krose_job_fast, mjpeg, std::string("mjpeg"))->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ffmpeg_hap, mjpeg, std::string("mjpeg"))->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ffmpeg_decode, h264, std::string("h264"))->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_krose_job_fast, h264, std::string("h264"))->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A configuration store of its own, never the build's.
    kro_bench::private_folder scratch("kro_encoder_bench");
    if (!scratch.ok())
        return 1;
    folder = scratch.path();
    fs::create_directories(folder + "/cache");
    kro_moviereader::initialise_library();
    // The frame compressors are toolkit thread objects (run by the job's own
    // threads); the toolkit's base needs no display.
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n1920 x 1080, %d frames, \"Fast\", %d compressor threads:\n", frames, threads());
    ratio("MJPEG: encoder job time / ffmpeg -i in -f null - time", "krose_mjpeg", "decode_mjpeg", 0.9);
    ratio("MJPEG: encoder job time / ffmpeg -c:v hap time", "krose_mjpeg", "hap_mjpeg", 0.6);
    ratio("H.264: encoder job time / ffmpeg -i in -f null - time", "krose_h264", "decode_h264", 1.3);
    if (bytes_of.count("krose_mjpeg") && bytes_of.count("hap_mjpeg"))
        std::printf("%-58s %6.2f\n", "MJPEG: chunk bytes per frame / hap bytes per frame",
                    bytes_of["krose_mjpeg"] / bytes_of["hap_mjpeg"]);
    // Where the time goes: processor seconds per run against wall seconds;
    // on a shared machine the wall time of the many-threaded job suffers
    // first.
    std::printf("\n%-20s %12s %14s\n", "run", "wall s", "processor s");
    for (const auto &[name, seconds] : seconds_of)
        std::printf("%-20s %12.2f %14.2f\n", name.c_str(), seconds, cpu_of.count(name) ? cpu_of[name] : 0.0);
    return 0;
}
