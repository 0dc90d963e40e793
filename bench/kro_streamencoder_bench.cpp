// The network stream's picture work: Kroventis_GrabberSource::deliver_next_frame
// (the latest frame handed over, converted from RGBA and encoded as an intra
// MPEG-2 picture) on 1280 x 720 frames, against ffmpeg encoding the same
// frames with mpeg2video, intra only (-g 0), one thread, at the stream's bit
// rate, in the same run. The goal is a time a picture of at most 1.2 times
// ffmpeg's. Each side proves its work by the sequence header that starts
// its last picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kro_bench_support.h"

#include "grabbers/FFMPEGEncoder.h"
#include "grabbers/Kroventis_GrabberSource.h"
#include "platform/kro_clock.h"

namespace {

// One frame is 1280 x 720 x 4 = 3,686,400 bytes, so the raw file and its copy in memory take
// 184,320,000 bytes for the fifty frames.
constexpr int width = 1280, height = 720, frames = 50;
constexpr int bit_rate = 20971520;
// Set by main before the benchmarks run; the paths of the raw frames and of ffmpeg's output are
// built from it.
std::string folder;
// Each stays 0 when its benchmark is filtered out or returns early, and main then prints no ratio.
double ours_ms = 0, ffmpeg_ms = 0;

// MPEG video's sequence header begins with the start code 00 00 01 B3. The length is tested first,
// so a shorter or empty buffer is refused without being read.
bool sequence_header(const uint8_t *p, std::size_t n)
{
    return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3;
}

// The frames both sides encode: ffmpeg's moving test picture as raw RGBA.
const std::string &raw_frames()
{
    // Filled only once ffmpeg has succeeded: later callers reuse the same file, while after a
    // failure the next caller tries again.
    static std::string path;
    if (path.empty()) {
        const std::string file = folder + "/frames.rgba";
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" +
                                    std::to_string(width) + "x" + std::to_string(height) +
                                    ":rate=25 -frames:v " + std::to_string(frames) +
                                    " -f rawvideo -pix_fmt rgba '" + file + "'";
        if (std::system(command.c_str()) == 0)
            path = file;
    }
    return path;
}

void BM_deliver_next_frame_1280x720(benchmark::State &state)
{
    if (raw_frames().empty()) {
        state.SkipWithError("ffmpeg could not make the frames");
        return;
    }
    FILE *in = std::fopen(raw_frames().c_str(), "rb");
    const std::size_t frame_bytes = std::size_t(width) * height * 4;
    // All frames are loaded before the timed loop, so reading the file does not count towards the
    // encoder's time.
    std::vector<uint8_t> pictures(frame_bytes * frames);
    const bool read = in && std::fread(pictures.data(), 1, pictures.size(), in) == pictures.size();
    if (in)
        std::fclose(in);
    if (!read) {
        state.SkipWithError("the frames could not be read");
        return;
    }
    FFMPEGEncoder encoder("mpeg2video", width, height, bit_rate);
    Kroventis_GrabberSource source(encoder);
    source.set_size(width, height);
    kro_encoded_frame frame;
    double total = 0;
    for (auto _ : state) {
        // The benchmarks are registered with manual time, so the library sees only what
        // SetIterationTime is given, in seconds, while the clock here counts milliseconds.
        const double start = kro_clock_ms();
        for (int i = 0; i < frames; ++i) {
            // The GUI thread's hand-over, then the stream thread's request.
            std::memcpy(source.input_buffer(width, height), pictures.data() + frame_bytes * std::size_t(i),
                        frame_bytes);
            // The order matters: the buffer is filled, then handed over, then requested. The same
            // frame object is passed each time, so after the loop it holds the last picture for
            // the header check.
            source.hand_over();
            source.deliver_next_frame(frame);
        }
        const double elapsed = kro_clock_ms() - start;
        state.SetIterationTime(elapsed / 1000.0);
        total += elapsed;
    }
    if (!sequence_header(frame.bytes.data(), frame.bytes.size()))
        state.SkipWithError("the last picture has no sequence header");
    // One iteration encodes all fifty frames: five iterations taking 2500 ms together give 2500 /
    // 5 / 50 = 10 ms a picture.
    ours_ms = total / double(state.iterations()) / frames;
    state.counters["ms_a_picture"] = ours_ms;
}

void BM_ffmpeg_mpeg2video_1280x720(benchmark::State &state)
{
    if (raw_frames().empty()) {
        state.SkipWithError("ffmpeg could not make the frames");
        return;
    }
    const std::string out = folder + "/ffmpeg.m2v";
    // The first -threads 1 applies to reading the input, the second to the encoder.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -threads 1 -f rawvideo -pix_fmt rgba -s " +
                                std::to_string(width) + "x" + std::to_string(height) + " -r 25 -i '" +
                                raw_frames() + "' -c:v mpeg2video -g 0 -threads 1 -b:v " + std::to_string(bit_rate) +
                                " -f mpeg2video '" + out + "'";
    double total = 0;
    for (auto _ : state) {
        // The timed span is the whole ffmpeg process, from its start through reading the raw file
        // to writing the encoded one.
        const double start = kro_clock_ms();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const double elapsed = kro_clock_ms() - start;
        state.SetIterationTime(elapsed / 1000.0);
        total += elapsed;
    }
    FILE *encoded = std::fopen(out.c_str(), "rb");
    uint8_t head[4] = {};
    // Every iteration overwrites the output file (-y), so these four bytes come from the last run.
    // A missing or shorter file fails the test as well.
    const bool proven = encoded && std::fread(head, 1, 4, encoded) == 4 && sequence_header(head, 4);
    if (encoded)
        std::fclose(encoded);
    if (!proven)
        state.SkipWithError("ffmpeg's stream has no sequence header");
    ffmpeg_ms = total / double(state.iterations()) / frames;
    state.counters["ms_a_picture"] = ffmpeg_ms;
}

}  // namespace

// Each side encodes 5 x 50 = 250 pictures in its measured iterations.
BENCHMARK(BM_ffmpeg_mpeg2video_1280x720)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deliver_next_frame_1280x720)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must outlive the benchmarks: its destructor deletes the raw frames and the encoded stream
    // when main returns.
    kro_bench::private_folder scratch("kro_streamencoder_bench");
    if (!scratch.ok())
        return 1;
    folder = scratch.path();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ours_ms > 0 && ffmpeg_ms > 0) {
        std::printf("\n1280 x 720 RGBA, %d frames, intra MPEG-2 at %d bit/s, one thread:\n", frames, bit_rate);
        kro_bench::print_ratio("deliver_next_frame time a picture / ffmpeg mpeg2video time a picture", ours_ms,
                               ffmpeg_ms, 1.2);
    }
    return 0;
}
