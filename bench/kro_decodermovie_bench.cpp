// A 1080p H.264 movie decoded by one decoder movie user into its ring stream
// texture (a sync master that moves one frame each time the picture it asked
// for has arrived, so decoding runs flat out), against ffmpeg decoding the
// same file to nothing with the same threads, in the same run. Prints the
// ratio of the frame rates with its goal. Needs a display (or Xvfb) for GL.
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include "core/kro_config.h"
#include "core/kro_heapmanager.h"
#include "core/kro_singleton.h"
#include "media/kro_decoderthreads.h"
#include "media/kro_ffmpegmedia.h"
#include "media/kro_mediauser.h"
#include "media/kro_syncmaster.h"
#include "media/kro_texturepool.h"
#include "platform/kro_clock.h"
#include "platform/kro_headless_gl.h"
#include "platform/kro_moviereader.h"


namespace {

constexpr int frames = 250;
std::string folder, movie_path;
double ours_fps = 0, ffmpeg_fps = 0;

// Moves one frame per picture received.
class stepping_master : public kro_syncmaster, public kro_media_user {
public:
    std::atomic<double> frame{0};
    double audio_volume() override { return 0; }
    double audio_skew_seconds() override { return 0; }
    void sync_position(double *position_ms, double *restart_ms, double *f) override
    {
        *f = frame.load();
        *position_ms = *f * 40;
        *restart_ms = -1;
    }
    int sync_aux() override { return 0; }
    void reset_controls() override {}
    bool chunks_needed(std::vector<long> &, int) override { return false; }
};

const std::string &movie()
{
    if (movie_path.empty()) {
        const std::string path = folder + "/h264_1080p.mp4";
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 "
                                    "-frames:v " + std::to_string(frames + 10) +
                                    " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + path + "'";
        if (std::system(command.c_str()) == 0)
            movie_path = path;
    }
    return movie_path;
}

void BM_decodermovie_to_texture(benchmark::State &state)
{
    if (movie().empty()) {
        state.SkipWithError("ffmpeg could not make the test movie");
        return;
    }
    kro_bench::context();
    double total = 0;
    for (auto _ : state) {
        kro_ffmpegmedia medium;
        if (!medium.open(movie())) {
            state.SkipWithError(medium.error_text.c_str());
            return;
        }
        stepping_master master;
        unsigned texture = 0;
        medium.upload_frame(texture, &master, 1);  // takes the spare
        t_decoder *decoder = medium.decoder_of(&master);
        const double start = kro_clock_ms();
        int received = 0;
        while (received < frames) {
            texture = unsigned(master.frame.load());
            medium.upload_frame(texture, &master, 1);
            const int written = decoder->ring().frames_written();
            if (written > received) {
                received = written;
                master.frame = received;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(1000));
            }
        }
        const double elapsed = (kro_clock_ms() - start) / 1000.0;
        state.SetIterationTime(elapsed);
        total += elapsed;
        medium.release_user(&master);
        clear_orphaned_decoders(true);
    }
    ours_fps = frames / (total / double(state.iterations()));
    state.counters["frames_per_second"] = ours_fps;
}

void BM_ffmpeg_decode(benchmark::State &state)
{
    if (movie().empty()) {
        state.SkipWithError("ffmpeg could not make the test movie");
        return;
    }
    // Auto threads in both: the reader lets the library choose as ffmpeg's
    // "-threads 0" does.
    const std::string command = "ffmpeg -nostdin -loglevel error -threads 0 -i '" + movie() + "' -frames:v " +
                                std::to_string(frames) + " -f null -";
    double total = 0;
    for (auto _ : state) {
        const double start = kro_clock_ms();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double elapsed = (kro_clock_ms() - start) / 1000.0;
        state.SetIterationTime(elapsed);
        total += elapsed;
    }
    ffmpeg_fps = frames / (total / double(state.iterations()));
    state.counters["frames_per_second"] = ffmpeg_fps;
}

}  // namespace

BENCHMARK(BM_ffmpeg_decode)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decodermovie_to_texture)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    kro_bench::private_folder scratch("kro_decodermovie_bench");
    if (!scratch.ok())
        return 1;
    folder = scratch.path();
    kro_moviereader::initialise_library();
    // Held for the whole run, as the program's shared objects hold them: the
    // pool keeps its blocks only while it lives.
    singleton_ref<kro_config> cfg;
    singleton_ref<kro_heapmanager> heap;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (ours_fps > 0 && ffmpeg_fps > 0) {
        const double r = ours_fps / ffmpeg_fps;
        std::printf("\n1920 x 1080 H.264, %d frames, library-chosen threads (%d processors):\n", frames,
                    kro_processor_count());
        // As a ratio of times a frame: at most 1 / 0.8 of ffmpeg's.
        kro_bench::print_ratio("decoder movie to texture time a frame / ffmpeg -f null time a frame", 1 / r, 1, 1.25);
    }
    return 0;
}
